#include "sender/state.h"

#include <cstdarg>

namespace snd {

void say(const SenderState& st, LineKind kind, const char* format, ...) {
  bool to_screen = false;
  bool to_log = false;
  switch (kind) {
    case LineKind::NORMAL:
      to_screen = st.normal_output;
      to_log = true;
      break;
    case LineKind::VERBOSE:
      to_screen = st.verbose_output;
      to_log = st.verbose_output;
      break;
    case LineKind::DEBUG:
      to_screen = true;
      break;
  }
  if (st.log_file == nullptr) to_log = false;
  if (!to_screen && !to_log) return;

  // One formatting for both destinations keeps the texts identical.
  std::array<char, 1024> line{};
  va_list args;
  va_start(args, format);
  vsnprintf(line.data(), line.size(), format, args);
  va_end(args);

  if (to_screen) fputs(line.data(), st.screen);
  if (to_log) {
    fputs(line.data(), st.log_file);
    fflush(st.log_file);
  }
}

void flush_screen(const SenderState& st) { fflush(st.screen); }

}  // namespace snd
