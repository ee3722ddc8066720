// What a run did and how it ended, kept for the JSON record of the run
// (--json). The stages note their results here as they go; the record is
// written once, when the process ends.
#ifndef VANTOREL_RECEIVER_RUN_RECORD_H_
#define VANTOREL_RECEIVER_RUN_RECORD_H_

#include <sys/time.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "receiver/partial_results.h"

namespace rcv {

// How the estimate was reached.
enum class Method {
  NONE,                 // no estimate (the run failed or was interrupted)
  QUICK_REQUESTED,      // -Q: mean of the preliminary rates
  QUICK_LOW_NOISE,      // preliminary rates quiet enough to stop there
  PHASE_ONE_MODE,       // a Phase I mode above the ADR
  ADR_MODE,             // the ADR plus or minus half a bin
  ADR_LOWER_BOUND,      // Phase I aborted: the ADR range bounds from below
  COALESCENCE_TEST,     // bursts of the interrupt coalescence test
};

struct RunRecord {
  timeval start{};                        // time of day at start-up
  timeval end{};                          // when the record was written
  std::array<char, 64> sender_address{};  // numeric, of the control peer
  std::array<char, 64> local_address{};   // numeric, our end of it
  Method method = Method::NONE;
  double low_mbps = NAN;
  double high_mbps = NAN;
  double resolution_mbps = NAN;  // bin width of the preliminary rates
  double cov = NAN;              // their coefficient of variation
  double adr_mbps = NAN;
  double rtt_ms = NAN;
  int32_t probe_packet_bytes = 0;  // largest probe, with IP and UDP headers;
                                   // 0 until calibration sets it
  int32_t header_bytes = 28;       // IP and UDP headers of the path's family
  int64_t probe_bytes = 0;         // probe traffic the sender was asked for
  int32_t train_len = 0;           // the sender's settings as last ordered
  int32_t packet_size = 0;
  std::array<char, 256> reason{};  // why the run failed, when it did
  // The last stage the run entered: "setup" until the control connection
  // stands, then "rtt", "calibration", "coalescence_test", "preliminary",
  // "phase_one", "phase_two", "selection". A static text.
  const char* stage = "setup";
  bool sender_is_local = false;  // the sender is this host
  // What an interrupted run had measured; stage NONE otherwise.
  PartialResults partial;
  // Good trains of calibration, preliminary, Phase I and Phase II.
  std::array<int32_t, 4> plan_trains{};
  // Lower bound of the capacity the load is reckoned against, Mbps.
  double capacity_low_mbps = NAN;
  // The plan of a run with a time budget (--time); 0 budget: none.
  double time_budget_s = 0.0;
  double max_load_percent = NAN;
  std::array<int32_t, 4> plan_pause_ms{};  // last pause ordered per stage
  double planned_s = NAN;                  // the run's expected seconds
  bool sender_sleeps = false;              // its pause is whole seconds
  bool shortened_phase_one = false;        // fewer trains per step
  bool shortened_phase_two = false;        // fewer trains
};

extern RunRecord run_record;

// Where the record goes: a file name, "-" for stdout after the normal
// output, or empty for nowhere. Opens the file at once (truncating it),
// after the log, as every output file is opened; a file that cannot be
// opened, or that is the log's or the ULM record's, is reported and ends
// the process with 255.
// Arms an exit handler so that a run that ends on an error still leaves
// its record.
void open_run_record(const char* destination);

// Notes an order the receiver sends (train length and packet size) and
// each transmission of a train the sender makes for it.
void record_order(uint32_t word);
void record_transmission();

// Notes why the run is failing, unless a reason is already noted.
void record_failure(const char* reason);

// Notes that the run enters a stage (a static text, as for
// RunRecord::stage).
void record_stage(const char* stage);

// The quick estimate's note: a lower bound when -Q stopped a run whose
// noise was at or above the quick-termination threshold, where the run
// would otherwise have gone on (dispersion under cross traffic reads low).
bool quick_estimate_is_lower_bound(Method method, double cov);

// The record as JSON text (one object and a newline), at exit_status,
// duration_sec after the start. Pure: reads only its arguments.
std::string run_record_json(const RunRecord& record, const char* sender_text,
                            int exit_status, double duration_sec);

// Writes the record to its destination, once; later calls do nothing.
// Every write, the flush and the close are checked: a failure is reported
// on stderr with the file's name and the reason, and the result is false
// (the caller then ends with status 255). True when written, or when
// there is nothing to write.
bool write_run_record(int exit_status);

// Renders ahead, for SIGINT, SIGTERM and SIGHUP, the record a run
// interrupted now would leave (the stages' figures so far, the duration up
// to now). Called by the main thread where a run may wait long: before
// the echoes and before every train.
void prepare_signal_records();

// For the handler of a second signal, which ends the process at once:
// writes the record last prepared for signal_number unless a record was
// written already. Async-signal-safe: no allocation, no stdio.
void write_prepared_record(int signal_number);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_RUN_RECORD_H_
