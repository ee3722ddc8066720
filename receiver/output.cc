#include "receiver/output.h"

#include <cstdarg>
#include <cstring>

#include "receiver/state.h"

namespace rcv {

void emit_line(FILE* stream) {
  if (stream == nullptr) return;
  fputs(line_buffer.data(), stream);
  fflush(stream);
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
