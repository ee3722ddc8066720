// Progress of a run for a person watching it: one line on stderr that the
// next update overwrites, shown only when stderr is a terminal and -q was
// not given. Nothing here reaches the log or stdout.
#ifndef VANTOREL_RECEIVER_PROGRESS_H_
#define VANTOREL_RECEIVER_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace rcv {

enum class Stage {
  CALIBRATION,  // train length discovery and the coalescence check
  PRELIMINARY,  // trains of 2 to 10 packets
  PHASE_ONE,    // packet pairs of growing size
  PHASE_TWO,    // trains of maximum length
  COALESCENCE,  // the long trains of the interrupt coalescence test
};

// Good trains discovery and the coalescence check take at most.
constexpr int32_t CALIBRATION_TRAINS = 18;
// Good trains of the preliminary measurements when the path allows trains
// of 10 packets.
constexpr int32_t PRELIMINARY_TRAINS = 63;
constexpr int32_t PHASE_ONE_TRAINS = 1000;
constexpr int32_t PHASE_TWO_TRAINS_PLANNED = 500;
constexpr int32_t COALESCENCE_TRAINS_PLANNED = 10;

// Turns progress on or off for the whole run; off until called. main
// passes whether stderr is a terminal and normal output is on.
void progress_enable(bool enabled);

// Seconds one train is expected to take when the sender pauses spacing_ms
// after it: the pause and one round trip.
double expected_train_seconds(double rtt_ms, int32_t spacing_ms);

// Expected seconds from the round-trip time to the result, for a run that
// ends after the preliminary measurements (quick) and for a full one.
struct RunDuration {
  double quick_sec = 0.0;
  double full_sec = 0.0;
};
RunDuration expected_run_duration(double rtt_ms, int32_t spacing_ms);

// Formats seconds as "45 s", "2 min 05 s" or "1 h 05 min" into text.
void format_duration(double seconds, std::span<char> text);

// The progress line of a stage: its name, trains done of planned, the
// stage's elapsed time and the time it still needs.
void format_progress(Stage stage, int32_t done, int32_t planned,
                     double elapsed_sec, double left_sec, std::span<char> text);

// The run's expected duration, once, when its trains are about to start.
void progress_run_starts(double rtt_ms, int32_t spacing_ms, bool quick);

// A stage begins: planned good trains, each followed by a pause of
// spacing_ms at the sender.
void progress_stage(Stage stage, int32_t planned, int32_t spacing_ms);

// One train has been received with this recv_train result. Redraws the
// line.
void progress_train(int result);

// Erases the line until the next update, so that a message can go to
// stderr on a line of its own.
void progress_erase();

// Erases the line for good (the end of the run).
void progress_done();

// Called before text goes to stream: when stream is the screen on a
// terminal, the progress line is erased first, so the two never share a
// line.
void progress_before_screen_output(FILE* stream);

// Called after text went to stream: once the screen's line is complete
// (line_ended), a line erased for it is drawn again below it.
void progress_after_screen_output(FILE* stream, bool line_ended);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_PROGRESS_H_
