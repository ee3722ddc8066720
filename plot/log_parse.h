// Reading a receiver log: finding its runs and collecting, for one run, the
// rates, modes and estimates that the plot shows.
#ifndef VANTOREL_PLOT_LOG_PARSE_H_
#define VANTOREL_PLOT_LOG_PARSE_H_

#include <array>
#include <string_view>
#include <vector>

namespace plot {

// One run inside the log text: views into the caller's buffer.
struct RunSpan {
  std::string_view command;  // the echoed command line, empty if missing
  std::string_view text;     // from the run banner to the next run or the end
  int first_line = 0;        // 1-based line number of the banner in the file
};

// How the run reached its final estimate.
enum class Ending {
  NONE,           // no final estimate in the log
  QUICK,          // quick termination after the preliminary measurements
  PHASE_ONE_MODE, // a Phase I mode above the ADR
  ADR_MODE,       // one bin width around the ADR
  LOWER_BOUND,    // Phase I aborted: the ADR range is a lower bound
  COALESCENCE,    // the interrupt coalescence test
  PARTIAL         // interrupted: what the stages had so far, no estimate
};

// One local mode with its modal bell, rates in Mbps.
struct Mode {
  double low_mbps = 0.0;
  double high_mbps = 0.0;
  long count = 0;
  long bell_count = 0;
  double bell_low_mbps = 0.0;
  double bell_high_mbps = 0.0;
};

// What one run left in the log. Rates are in Mbps; rates that are not
// finite stay out of the lists (they cannot be drawn).
struct RunData {
  std::string_view banner;  // "vantorel run from ..." without the tab
  std::vector<double> preliminary_rates;
  std::vector<double> phase_one_rates;   // accepted only, no "(ignored)"
  int phase_one_ignored = 0;
  std::vector<double> phase_two_rates;   // accepted only
  int phase_two_ignored = 0;
  std::vector<double> coalescence_rates;
  std::vector<Mode> phase_one_modes;
  std::vector<Mode> phase_two_modes;
  bool has_bin_width = false;
  double bin_width_mbps = 0.0;  // the capacity resolution
  bool has_adr = false;
  double adr_mbps = 0.0;
  bool phase_one_aborted = false;
  Ending ending = Ending::NONE;
  double final_low_mbps = 0.0;
  double final_high_mbps = 0.0;
  // A quick termination the user asked for at or above the noise at which
  // the run would have gone on: its range bounds the capacity from below.
  bool quick_requested = false;
  bool has_cov = false;
  double cov = 0.0;  // coefficient of variation of the preliminary rates
  // An interrupted run: the stage it was in ("Phase II"), the rates that
  // stage had accepted of those it planned (-1 when the log does not say),
  // and the ADR so far (has_adr, adr_mbps) when it had one.
  std::string_view partial_stage;
  int partial_rates = -1;
  int partial_planned = -1;
  int partial_adr_trains = 0;
};

// The noise figure at and above which a requested quick termination gives a
// lower bound: the run would have gone on without -Q.
constexpr double QUICK_TERMINATION_COV = 0.05;

// True when the run's range bounds the capacity from below only.
bool estimate_is_lower_bound(const RunData& data);

// Where and why a log could not be read.
struct ParseError {
  int line = 0;                  // 1-based line in the file, 0 for the file
  std::array<char, 160> message{};  // NUL-terminated
};

// Splits text into its runs, oldest first: each run starts at a line
// "\tvantorel run from ...", and the line before it is the command line
// echo. Empty openings of the log (a usage error writes only "\n\n") are no
// runs. Returns false and fills err when the text holds a NUL byte or no
// run at all.
bool find_runs(std::string_view text, std::vector<RunSpan>& runs,
               ParseError& err);

// Reads one run into data (which must be fresh). Returns false and fills err
// on a line the receiver prints that does not read as it prints it, and on a
// run without a final estimate or with one that is not a finite range. An
// interrupted run is read as PARTIAL when it holds the rates of at least one
// measurement stage (preliminary, Phase I or Phase II).
bool parse_run(const RunSpan& run, RunData& data, ParseError& err);

// Short text for an ending, for titles and messages.
std::string_view ending_name(Ending ending);

}  // namespace plot

#endif  // VANTOREL_PLOT_LOG_PARSE_H_
