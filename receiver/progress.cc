#include "receiver/progress.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "receiver/output.h"
#include "receiver/state.h"
#include "receiver/train.h"

namespace rcv {

// Erases the terminal line the cursor is on and returns to its start.
static constexpr const char* ERASE_LINE = "\r\033[K";

struct Progress {
  bool enabled = false;
  bool shown = false;        // a progress line is on the terminal now
  bool erased = false;       // erased for screen output, to be redrawn
  Stage stage = Stage::CALIBRATION;
  int32_t planned = 0;
  int32_t done = 0;
  double stage_start = 0.0;  // monotonic seconds
  double rtt_ms = 0.0;
  int32_t spacing_ms = 0;    // the stage's pause after each train
  // Seconds per good train as measured in the last stage that had one,
  // and the pause it was measured at: later stages scale it.
  double measured_sec = 0.0;
  int32_t measured_spacing_ms = 0;
};

static Progress progress;

static double now_sec() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

static void put_stderr(const char* text) {
  // One write per line, so that the terminal never shows half of it.
  const size_t length = strlen(text);
  if (write(STDERR_FILENO, text, length) < 0) progress.enabled = false;
}

void progress_enable(bool enabled) { progress.enabled = enabled; }

double expected_train_seconds(double rtt_ms, int32_t spacing_ms) {
  return (static_cast<double>(spacing_ms) + rtt_ms) / 1000.0;
}

RunDuration expected_run_duration(double rtt_ms, int32_t spacing_ms) {
  const double train = expected_train_seconds(rtt_ms, spacing_ms);
  const double long_train = expected_train_seconds(rtt_ms, 2 * spacing_ms);
  RunDuration duration;
  duration.quick_sec = (CALIBRATION_TRAINS + PRELIMINARY_TRAINS) * train;
  // Each phase starts after a one-second sleep.
  duration.full_sec = duration.quick_sec + 2.0 + PHASE_ONE_TRAINS * train +
                      PHASE_TWO_TRAINS_PLANNED * long_train;
  return duration;
}

void format_duration(double seconds, std::span<char> text) {
  if (text.empty()) return;
  if (!(seconds >= 0.0)) seconds = 0.0;
  const long whole = static_cast<long>(seconds + 0.5);
  if (whole < 60) {
    snprintf(text.data(), text.size(), "%ld s", whole);
  } else if (whole < 3600) {
    snprintf(text.data(), text.size(), "%ld min %02ld s", whole / 60,
             whole % 60);
  } else {
    snprintf(text.data(), text.size(), "%ld h %02ld min", whole / 3600,
             (whole % 3600) / 60);
  }
}

static const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::CALIBRATION:
      return "Calibration";
    case Stage::PRELIMINARY:
      return "Preliminary measurements";
    case Stage::PHASE_ONE:
      return "Phase I";
    case Stage::PHASE_TWO:
      return "Phase II";
    case Stage::COALESCENCE:
      return "Interrupt coalescence test";
  }
  return "";
}

void format_progress(Stage stage, int32_t done, int32_t planned,
                     double elapsed_sec, double left_sec,
                     std::span<char> text) {
  std::array<char, 32> elapsed{};
  std::array<char, 32> left{};
  format_duration(elapsed_sec, elapsed);
  format_duration(left_sec, left);
  snprintf(text.data(), text.size(),
           "%s: %d/%d trains, %s elapsed, about %s left", stage_name(stage),
           done, planned, elapsed.data(), left.data());
}

// Seconds a good train of the current stage is expected to take.
static double seconds_per_train() {
  const double elapsed = now_sec() - progress.stage_start;
  if (progress.done > 0) return elapsed / progress.done;
  if (progress.measured_sec > 0.0 && progress.measured_spacing_ms > 0) {
    return progress.measured_sec * progress.spacing_ms /
           progress.measured_spacing_ms;
  }
  return expected_train_seconds(progress.rtt_ms, progress.spacing_ms);
}

// True when the screen shares the terminal and is in the middle of a line,
// which a progress line would wipe out.
static bool screen_line_open() {
  return line_left_open(screen) && isatty(fileno(screen)) != 0;
}

static void draw() {
  if (!progress.enabled) return;
  if (screen_line_open()) {
    progress.erased = true;
    return;
  }
  const int32_t left_trains =
      progress.planned > progress.done ? progress.planned - progress.done : 0;
  std::array<char, 160> line{};
  format_progress(progress.stage, progress.done, progress.planned,
                  now_sec() - progress.stage_start,
                  left_trains * seconds_per_train(), line);
  std::array<char, 176> out{};
  snprintf(out.data(), out.size(), "%s%s", ERASE_LINE, line.data());
  put_stderr(out.data());
  progress.shown = true;
}

void progress_run_starts(double rtt_ms, int32_t spacing_ms, bool quick) {
  progress.rtt_ms = rtt_ms;
  progress.spacing_ms = spacing_ms;
  if (!progress.enabled) return;
  const RunDuration duration = expected_run_duration(rtt_ms, spacing_ms);
  std::array<char, 32> quick_text{};
  std::array<char, 32> full_text{};
  format_duration(duration.quick_sec, quick_text);
  format_duration(duration.full_sec, full_text);
  std::array<char, 200> line{};
  if (quick) {
    snprintf(line.data(), line.size(),
             "%sThis run takes about %s (quick termination).\n", ERASE_LINE,
             quick_text.data());
  } else {
    snprintf(line.data(), line.size(),
             "%sThis run takes about %s if the measurement noise is low, "
             "otherwise about %s.\n",
             ERASE_LINE, quick_text.data(), full_text.data());
  }
  put_stderr(line.data());
  progress.shown = false;
}

void progress_stage(Stage stage, int32_t planned, int32_t spacing_ms) {
  if (progress.done > 0 && progress.spacing_ms > 0) {
    progress.measured_sec =
        (now_sec() - progress.stage_start) / progress.done;
    progress.measured_spacing_ms = progress.spacing_ms;
  }
  progress.stage = stage;
  progress.planned = planned;
  progress.done = 0;
  progress.spacing_ms = spacing_ms;
  progress.stage_start = now_sec();
  draw();
}

void progress_train(int result) {
  // The stages count only good trains, except the coalescence test, whose
  // ten trains count whatever became of them.
  if (result != TRAIN_GOOD && progress.stage != Stage::COALESCENCE) return;
  ++progress.done;
  draw();
}

void progress_erase() {
  if (progress.enabled && progress.shown) put_stderr(ERASE_LINE);
  progress.shown = false;
}

void progress_done() {
  if (progress.enabled && progress.shown) put_stderr(ERASE_LINE);
  progress.shown = false;
  progress.erased = false;
  progress.enabled = false;
}

void progress_before_screen_output(FILE* stream) {
  if (!progress.shown || stream != screen) return;
  if (isatty(fileno(stream)) == 0) return;
  put_stderr(ERASE_LINE);
  progress.shown = false;
  progress.erased = true;
}

void progress_after_screen_output(FILE* stream, bool line_ended) {
  if (!progress.erased || stream != screen || !line_ended) return;
  progress.erased = false;
  draw();
}

}  // namespace rcv
