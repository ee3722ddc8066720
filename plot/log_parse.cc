/*
 * Turns the text of a receiver log into RunData. find_runs cuts the log into one span per run
 * banner; parse_run then walks one span through parse_line, which recognises lines by their fixed
 * wording and reads the numbers with a Cursor. ParseState carries what one line means for later
 * ones, such as the current section or a mode still waiting for its bell line. Lines that match
 * nothing are skipped, while a malformed measurement, mode or estimate line ends the parse through
 * fail. The run texts point into the caller's text, which must outlive them.
 */
#include "plot/log_parse.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "plot/rate_text.h"

namespace plot {

namespace {

// The part of the run that the lines being read belong to.
enum class Section {
  OTHER,
  PRELIMINARY,
  PHASE_ONE,
  PHASE_ONE_MODES,
  PHASE_TWO,
  PHASE_TWO_MODES,
  COALESCENCE
};

// What a run has shown so far, beyond the data itself.
struct ParseState {
  // Decides which mode list a bell line fills and whether a bare tabbed rate is coalescence data.
  // Measurement and preliminary lines do not need it, as their own wording tells where they
  // belong.
  Section section = Section::OTHER;
  bool mode_pending = false;  // a "* Mode:" line waits for its bell line
  int pending_line = 0;       // where that mode line is
  Mode pending;
  // Points into the RunData being filled. parse_line clears it at the next line that is not blank,
  // so only blank lines may stand between a bell line and the warning that takes its mode back.
  std::vector<Mode>* last_mode_list = nullptr;  // set right after a bell line
  bool seen_preliminary = false;
  bool seen_phase_one = false;
  bool seen_phase_two = false;
  bool seen_coalescence = false;
  bool seen_quick = false;
  bool seen_adr_mode = false;
  bool has_final = false;
  bool interrupted = false;  // "Measurement interrupted by ..." seen
  // The section at the first interruption line, kept apart because later markers can still move
  // section on. It names the stage when no partial results heading does.
  Section interrupted_in = Section::OTHER;
};

constexpr std::string_view BANNER = "\tvantorel run from ";

}  // namespace

[[gnu::format(printf, 3, 4)]] static bool fail(ParseError& err, int line,
                                               const char* format, ...) {
  err.line = line;
  va_list args;
  va_start(args, format);
  vsnprintf(err.message.data(), err.message.size(), format, args);
  va_end(args);
  return false;
}

// Returns the next line of text (without its newline) and advances pos.
static std::string_view next_line(std::string_view text, size_t& pos) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(pos, end - pos);
  // Without a closing newline pos lands on text.size(), which ends the callers' loops. A newline
  // at the very end does not produce an extra empty line.
  pos = end < text.size() ? end + 1 : end;
  return line;
}

// A rate that is not finite is dropped without an error and without being added to the ignored
// counts.
static void keep_rate(std::vector<double>& rates, double rate_mbps) {
  if (std::isfinite(rate_mbps)) rates.push_back(rate_mbps);
}

// Each run is first given all the text up to the end of the log, and is cut back when the next
// banner turns up. Lines ahead of the first banner, apart from its echo line, belong to no run.
// One NUL byte anywhere rejects the whole log.
bool find_runs(std::string_view text, std::vector<RunSpan>& runs,
               ParseError& err) {
  runs.clear();
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    int line = 1;
    for (size_t i = 0; i < nul; i++) line += text[i] == '\n';
    return fail(err, line, "binary data: this is not a receiver log");
  }
  size_t pos = 0;
  size_t prev_start = 0;
  std::string_view prev_line;
  int line_no = 0;
  while (pos < text.size()) {
    size_t start = pos;
    std::string_view line = next_line(text, pos);
    line_no++;
    if (line.starts_with(BANNER)) {
      // The echo line belongs to this run, not to the text of the one before.
      bool echoed = !prev_line.empty() && !prev_line.starts_with('\t');
      // With an echo line at byte 900 and the banner at byte 940, the run before ends at 900 and
      // this one starts at 940, the echo being kept only as its command. Only the line directly
      // before the banner can be an echo.
      size_t cut = echoed ? prev_start : start;
      if (!runs.empty()) {
        RunSpan& last = runs.back();
        size_t last_start = static_cast<size_t>(last.text.data() - text.data());
        last.text = text.substr(last_start, cut - last_start);
      }
      RunSpan run;
      run.command = echoed ? prev_line : std::string_view();
      run.text = text.substr(start);
      // The banner's line number in the whole log, counted from one, so that parse_run reports
      // positions in the log and not in the run.
      run.first_line = line_no;
      runs.push_back(run);
    }
    prev_start = start;
    prev_line = line;
  }
  if (runs.empty()) {
    return fail(err, 0,
                "no run banner \"vantorel run from\": this is not a receiver "
                "log");
  }
  return true;
}

// Reads "<rate> to <rate>" as the final banner and the mode lines print it.
static void read_range(Cursor& cur, double& low, double& high) {
  low = read_rate(cur);
  skip_blanks(cur);
  expect_text(cur, "to");
  high = read_rate(cur);
}

// Reads ":<rate> (<d> usec)[ (ignored)]" after the measurement number.
// Returns true when the rate was accepted by the receiver.
static bool read_measurement(Cursor& cur, double& rate) {
  expect_text(cur, ":");
  rate = read_rate(cur);
  skip_blanks(cur);
  expect_text(cur, "(");
  read_long(cur);
  expect_text(cur, " usec)");
  // The 10 removed is the length of the suffix. A malformed line also returns true here, so the
  // caller has to test cur.ok before it uses the result.
  if (cur.ok && cur.rest.starts_with(" (ignored)")) {
    cur.rest.remove_prefix(10);
    return false;
  }
  return true;
}

static bool parse_measurement(std::string_view line, int line_no,
                              RunData& data, ParseError& err) {
  Cursor cur{line};
  expect_text(cur, "\tMeasurement-");
  read_long(cur);
  // The words after the number tell the phases apart, not the section: "Measurement-7 out of 500"
  // is Phase II, while "Measurement-7" followed directly by the colon is Phase I.
  bool phase_two = cur.ok && cur.rest.starts_with(" out of ");
  if (phase_two) {
    expect_text(cur, " out of ");
    read_long(cur);
  }
  double rate = 0.0;
  bool accepted = read_measurement(cur, rate);
  if (!cur.ok) {
    return fail(err, line_no, "malformed Phase %s measurement line",
                phase_two ? "II" : "I");
  }
  if (phase_two) {
    if (accepted) keep_rate(data.phase_two_rates, rate);
    data.phase_two_ignored += !accepted;
  } else {
    if (accepted) keep_rate(data.phase_one_rates, rate);
    data.phase_one_ignored += !accepted;
  }
  return true;
}

static bool parse_mode_line(std::string_view line, int line_no,
                            ParseState& st, ParseError& err) {
  Cursor cur{line};
  Mode mode;
  expect_text(cur, "\t* Mode:");
  read_range(cur, mode.low_mbps, mode.high_mbps);
  skip_blanks(cur);
  expect_text(cur, "- ");
  mode.count = read_long(cur);
  expect_text(cur, " measurements");
  if (!cur.ok) return fail(err, line_no, "malformed mode line");
  // The mode is only parked here. It reaches a list of the run once its bell line has been read,
  // and the line number is kept so that a missing bell line is reported at the mode line.
  st.pending = mode;
  st.mode_pending = true;
  st.pending_line = line_no;
  return true;
}

static bool parse_bell_line(std::string_view line, int line_no,
                            ParseState& st, RunData& data, ParseError& err) {
  if (!st.mode_pending) {
    return fail(err, line_no, "modal bell line without its mode line");
  }
  Cursor cur{line};
  expect_text(cur, "\t  Modal bell:");
  st.pending.bell_count = read_long(cur);
  expect_text(cur, " measurements - low :");
  st.pending.bell_low_mbps = read_rate(cur);
  skip_blanks(cur);
  expect_text(cur, "- high :");
  st.pending.bell_high_mbps = read_rate(cur);
  if (!cur.ok) return fail(err, line_no, "malformed modal bell line");
  // Only the two local mode sections have a list. A complete pair of lines anywhere else is an
  // error, because nothing would tell which phase the mode belongs to.
  std::vector<Mode>* list = nullptr;
  if (st.section == Section::PHASE_ONE_MODES) list = &data.phase_one_modes;
  if (st.section == Section::PHASE_TWO_MODES) list = &data.phase_two_modes;
  if (list == nullptr) {
    return fail(err, line_no, "mode outside a search for local modes");
  }
  list->push_back(st.pending);
  st.mode_pending = false;
  st.last_mode_list = list;
  return true;
}

// Lines that only move the parser to another part of the run.
static bool parse_marker(std::string_view line, ParseState& st,
                         RunData& data) {
  if (line.starts_with("--Preliminary measurements")) {
    st.section = Section::PRELIMINARY;
    st.seen_preliminary = true;
  } else if (line.starts_with("-- Phase I: ")) {
    st.section = Section::PHASE_ONE;
    st.seen_phase_one = true;
  } else if (line.starts_with("-- Local modes : In Phase II ")) {
    st.section = Section::PHASE_TWO_MODES;
  } else if (line.starts_with("-- Local modes : In Phase I ")) {
    st.section = Section::PHASE_ONE_MODES;
  } else if (line.starts_with("-- Phase II: ")) {
    st.section = Section::PHASE_TWO;
    st.seen_phase_two = true;
  } else if (line.starts_with("Test with Interrupt Coalesence")) {
    st.section = Section::COALESCENCE;
    st.seen_coalescence = true;
  } else if (line.starts_with("\tAborting Phase I measurements..")) {
    data.phase_one_aborted = true;
  } else if (line.starts_with("`Quick Termination' - ")) {
    st.seen_quick = true;
  } else if (line.starts_with(" - Requested Quick Termination")) {
    // Sets both flags: seen_quick selects the ending, while quick_requested is what
    // estimate_is_lower_bound asks for in addition.
    st.seen_quick = true;
    data.quick_requested = true;
  } else if (line.starts_with("Measurement interrupted by ")) {
    if (!st.interrupted) st.interrupted_in = st.section;
    st.interrupted = true;
  } else if (line.ends_with(" - ADR mode")) {
    st.seen_adr_mode = true;
  } else {
    return false;
  }
  return true;
}

// "Partial results (interrupted in Phase II, 56 of 500 trains): ..."
static bool parse_partial_heading(std::string_view line, int line_no,
                                  RunData& data, ParseError& err) {
  // 32 is the length of the prefix that parse_line has already matched. For "Phase II, 56 of 500
  // trains)" the comma is at 8, so the stage is "Phase II", with 56 rates out of 500 planned.
  std::string_view rest = line.substr(32);
  const size_t comma = rest.find(", ");
  if (comma == std::string_view::npos || comma == 0 || comma > 40) {
    return fail(err, line_no, "malformed partial results heading");
  }
  data.partial_stage = rest.substr(0, comma);
  Cursor cur{rest.substr(comma + 1)};
  const long rates = read_long(cur);
  expect_text(cur, " of ");
  const long planned = read_long(cur);
  expect_text(cur, " trains)");
  // The upper bounds also make the casts to int below lossless, since a long can be wider than an
  // int.
  if (!cur.ok || rates < 0 || planned < 0 || rates > 1000000 ||
      planned > 1000000) {
    return fail(err, line_no, "malformed partial results heading");
  }
  data.partial_rates = static_cast<int>(rates);
  data.partial_planned = static_cast<int>(planned);
  return true;
}

// The order of the first tests matters. Blank lines and the kurtosis warning are handled before
// the check for a pending mode, so a blank line may separate a mode line from its bell line, but
// any other line there is an error.
static bool parse_line(std::string_view line, int line_no, ParseState& st,
                       RunData& data, ParseError& err) {
  std::vector<Mode>* just_stored = st.last_mode_list;
  st.last_mode_list = nullptr;
  if (line.empty()) {
    st.last_mode_list = just_stored;  // the warning comes after a blank line
    return true;
  }
  if (line.starts_with("Warning!!! bell_kurtosis == -99999")) {
    // The mode was printed, but the receiver did not keep it.
    if (just_stored != nullptr) just_stored->pop_back();
    return true;
  }
  if (st.mode_pending && !line.starts_with("\t  Modal bell:")) {
    return fail(err, st.pending_line, "mode line without its modal bell line");
  }
  if (line.starts_with("Final capacity estimate : ")) {
    // The number given to substr is the length of the prefix just tested, here 26. The branches
    // below do the same with 46, 25, 29 and 16, so a changed prefix needs its number changed with
    // it.
    Cursor cur{line.substr(26)};
    read_range(cur, data.final_low_mbps, data.final_high_mbps);
    if (!cur.ok) return fail(err, line_no, "malformed final estimate");
    st.has_final = true;
    return true;
  }
  if (line.starts_with("--> Asymptotic Dispersion Rate (ADR) estimate:")) {
    Cursor cur{line.substr(46)};
    data.adr_mbps = read_rate(cur);
    if (!cur.ok) return fail(err, line_no, "malformed ADR estimate");
    data.has_adr = true;
    return true;
  }
  if (line.starts_with("\t--> Capacity Resolution:")) {
    Cursor cur{line.substr(25)};
    data.bin_width_mbps = read_rate(cur);
    if (!cur.ok) return fail(err, line_no, "malformed capacity resolution");
    data.has_bin_width = true;
    return true;
  }
  if (line.starts_with("--> Coefficient of variation:")) {
    Cursor cur{line.substr(29)};
    skip_blanks(cur);
    double cov = 0.0;
    const char* begin = cur.rest.data();
    // Parsing stops at the first character that cannot continue the number, so text after it is
    // accepted. The bounds are explicit because a string_view need not end in a NUL.
    auto [ptr, ec] = std::from_chars(begin, begin + cur.rest.size(), cov);
    if (ec != std::errc() || ptr == begin) {
      return fail(err, line_no, "malformed coefficient of variation");
    }
    data.cov = cov;
    data.has_cov = true;
    return true;
  }
  if (line.starts_with("Partial results (interrupted in ")) {
    return parse_partial_heading(line, line_no, data, err);
  }
  if (line.starts_with("\tPreliminary: resolution ")) {
    // Finer than the resolution line the stage printed: keep it.
    Cursor cur{line.substr(25)};
    const double width = read_rate(cur);
    if (!cur.ok) return fail(err, line_no, "malformed partial resolution");
    data.bin_width_mbps = width;
    data.has_bin_width = true;
    return true;
  }
  if (constexpr std::string_view so_far = "\tADR so far: ";
      line.starts_with(so_far)) {
    Cursor cur{line.substr(so_far.size())};
    // With "none" has_adr keeps whatever an earlier line gave it.
    if (cur.rest.starts_with("none")) return true;
    data.adr_mbps = read_rate(cur);
    skip_blanks(cur);
    expect_text(cur, "from");
    data.partial_adr_trains = static_cast<int>(read_long(cur));
    if (!cur.ok) return fail(err, line_no, "malformed ADR so far");
    data.has_adr = true;
    return true;
  }
  if (line.starts_with("\tMeasurement-")) {
    return parse_measurement(line, line_no, data, err);
  }
  if (line.starts_with("  Train length: ")) {
    Cursor cur{line.substr(16)};
    read_long(cur);
    expect_text(cur, " ->");
    skip_blanks(cur);
    // Takes as many rates as the line holds, none included, and stops as soon as cur.ok is false,
    // which then fails the line.
    while (cur.ok && !cur.rest.empty()) {
      keep_rate(data.preliminary_rates, read_rate(cur));
      skip_blanks(cur);
    }
    if (!cur.ok) return fail(err, line_no, "malformed preliminary line");
    return true;
  }
  if (line.starts_with("\t* Mode:")) return parse_mode_line(line, line_no, st, err);
  if (line.starts_with("\t  Modal bell:")) {
    return parse_bell_line(line, line_no, st, data, err);
  }
  if (parse_marker(line, st, data)) return true;
  // Coalescence rates have no wording of their own, so this comes after all other tests and relies
  // on the section. A tabbed line that does not start with a rate is skipped without an error.
  if (st.section == Section::COALESCENCE && line.starts_with('\t')) {
    Cursor cur{line.substr(1)};
    if (rate_follows(cur)) keep_rate(data.coalescence_rates, read_rate(cur));
  }
  return true;
}

// The stage a section belongs to, as the partial results heading names it.
static std::string_view section_title(Section section) {
  switch (section) {
    case Section::PRELIMINARY:
      return "the preliminary measurements";
    case Section::PHASE_ONE:
    case Section::PHASE_ONE_MODES:
      return "Phase I";
    case Section::PHASE_TWO:
    case Section::PHASE_TWO_MODES:
      return "Phase II";
    case Section::COALESCENCE:
      return "the interrupt coalescence test";
    case Section::OTHER:
      // No marker sets the section back to OTHER, so this title means that none had been seen when
      // the interruption came.
      break;
  }
  return "the path calibration";
}

// A run can show several of these signs, and the first match wins. An aborted Phase I, for
// example, gives LOWER_BOUND even if an ADR mode line was also seen.
static Ending ending_of(const ParseState& st, const RunData& data) {
  if (st.seen_coalescence) return Ending::COALESCENCE;
  if (st.seen_quick) return Ending::QUICK;
  if (data.phase_one_aborted) return Ending::LOWER_BOUND;
  if (st.seen_adr_mode) return Ending::ADR_MODE;
  if (st.seen_phase_two) return Ending::PHASE_ONE_MODE;
  return Ending::NONE;
}

// The text must start with the banner line, as find_runs leaves it. Rates and modes are appended
// and flags are only ever set, so data should be fresh for each run. After a false return it may
// hold part of the run.
bool parse_run(const RunSpan& run, RunData& data, ParseError& err) {
  ParseState st;
  size_t pos = 0;
  int line_no = run.first_line;
  std::string_view banner = next_line(run.text, pos);
  data.banner = banner.substr(1);
  while (pos < run.text.size()) {
    line_no++;
    if (!parse_line(next_line(run.text, pos), line_no, st, data, err)) {
      return false;
    }
  }
  if (st.mode_pending) {
    return fail(err, st.pending_line, "mode line without its modal bell line");
  }
  if (!st.has_final) {
    const bool rates = !data.preliminary_rates.empty() ||
                       !data.phase_one_rates.empty() ||
                       !data.phase_two_rates.empty();
    // Without a final estimate the run still counts if it was interrupted and has at least one
    // preliminary or phase rate; coalescence rates do not count here. A stage named by the partial
    // results heading takes precedence over the one worked out from the section.
    if (st.interrupted && rates) {
      if (data.partial_stage.empty()) {
        data.partial_stage = section_title(st.interrupted_in);
      }
      data.ending = Ending::PARTIAL;
      return true;
    }
    return fail(err, run.first_line,
                st.interrupted
                    ? "the run was interrupted before any rate was measured"
                    : "the run has no final capacity estimate (it ended "
                      "early)");
  }
  // Elsewhere a rate that is not finite is just left out, but a run cannot do without either end
  // of its final range.
  if (!std::isfinite(data.final_low_mbps) ||
      !std::isfinite(data.final_high_mbps)) {
    return fail(err, run.first_line,
                "the final capacity estimate is not a number");
  }
  data.ending = ending_of(st, data);
  if (data.ending == Ending::NONE) {
    return fail(err, run.first_line,
                "final capacity estimate without any measurement stage");
  }
  return true;
}

bool estimate_is_lower_bound(const RunData& data) {
  if (data.ending == Ending::LOWER_BOUND) return true;
  // Quick termination alone is not enough: it must have been requested, and the variation must be
  // known and reach the limit. A cov that is NaN fails the comparison and gives false.
  return data.ending == Ending::QUICK && data.quick_requested &&
         data.has_cov && data.cov >= QUICK_TERMINATION_COV;
}

std::string_view ending_name(Ending ending) {
  // There is no default label, so a compiler can warn when a new Ending lacks a name. The return
  // after the switch serves values outside the enum.
  switch (ending) {
    case Ending::NONE:
      return "no estimate";
    case Ending::QUICK:
      return "quick termination";
    case Ending::PHASE_ONE_MODE:
      return "Phase I mode";
    case Ending::ADR_MODE:
      return "ADR mode";
    case Ending::LOWER_BOUND:
      return "lower bound, Phase I aborted";
    case Ending::COALESCENCE:
      return "interrupt coalescence test";
    case Ending::PARTIAL:
      return "partial run, no estimate";
  }
  return "unknown";
}

}  // namespace plot
