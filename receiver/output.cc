#include "receiver/output.h"

#include <cstdarg>
#include <array>
#include <cstring>

#include "receiver/file_faults.h"
#include "receiver/progress.h"
#include "receiver/state.h"

namespace rcv {

// Whether the log and the screen are in the middle of a line: a run that
// ends early must not glue its last words to a half-written line.
// Each names the stream whose line is open (null: none), so a stream
// opened later never inherits another's state.
static FILE* log_open = nullptr;
static FILE* screen_open = nullptr;

// The log line being written, and the last one completed that had more
// than blanks: a run that fails says why in it.
static std::array<char, 256> current_line{};
static std::array<char, 256> last_line{};

static void follow_log_line(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    const size_t used = strlen(current_line.data());
    if (*c != '\n') {
      if (used + 1 < current_line.size()) {
        current_line[used] = *c;
        current_line[used + 1] = '\0';
      }
      continue;
    }
    if (strspn(current_line.data(), " \t-") != used) last_line = current_line;
    current_line[0] = '\0';
  }
}

static void note_line_end(FILE* stream, const char* text) {
  const size_t length = strlen(text);
  if (length == 0) return;
  FILE* open = text[length - 1] != '\n' ? stream : nullptr;
  if (stream == log_file) {
    log_open = open;
    follow_log_line(text);
  }
  if (stream == screen) screen_open = open;
}

const char* last_log_line() { return last_line.data(); }

void emit_line(FILE* stream) {
  if (stream == nullptr) return;
  progress_before_screen_output(stream);
  // Both calls run even when the first fails, as before; a failure of the
  // log is reported and changes the run's exit status.
  const bool put = fputs(line_buffer.data(), stream) != EOF;
  const bool flushed = fflush(stream) == 0;
  check_write(stream, put && flushed);
  note_line_end(stream, line_buffer.data());
  progress_after_screen_output(stream, !line_left_open(stream));
}

bool line_left_open(FILE* stream) {
  if (stream == nullptr) return false;
  if (stream == log_file) return log_open == stream;
  if (stream == screen) return screen_open == stream;
  return false;
}

void close_open_lines() {
  if (line_left_open(log_file)) {
    fputs("\n", log_file);
    fflush(log_file);
    log_open = nullptr;
  }
  if (line_left_open(screen)) {
    fputs("\n", screen);
    fflush(screen);
    screen_open = nullptr;
  }
}

void print_rate(FILE* stream, double rate_mbps) {
  if (rate_mbps < 1.0) {
    snprintf(line_buffer.data(), line_buffer.size(), " %.0f kbps ",
             rate_mbps * 1000.0);
  } else if (rate_mbps < 15.0) {
    snprintf(line_buffer.data(), line_buffer.size(), " %.1f Mbps ", rate_mbps);
  } else {
    snprintf(line_buffer.data(), line_buffer.size(), " %.0f Mbps ", rate_mbps);
  }
  emit_line(stream);
}

bool screen_enabled(Level level) {
  switch (level) {
    case Level::NORMAL:
      return normal_output;
    case Level::VERBOSE:
      return verbose_output;
    case Level::LOG_ONLY:
      return false;
  }
  return false;
}

void say(Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(line_buffer.data(), line_buffer.size(), format, args);
  va_end(args);
  emit_line(log_file);
  if (screen_enabled(level)) emit_line(screen);
}

void say_rate(Level level, double rate_mbps) {
  print_rate(log_file, rate_mbps);
  if (screen_enabled(level)) print_rate(screen, rate_mbps);
}

}  // namespace rcv
