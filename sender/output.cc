/*
 * Sends the sender's text to the screen, the log and, for operator notes, stderr. say picks the
 * destinations by kind and formats once; log writes pass their result to check_log_write, which
 * keeps the first failure in log_failed for the life of the process. open_log has to come before
 * the first line meant for the log, and close_log gives the final verdict on it.
 */
#include "sender/output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/failure.h"

namespace snd {

// Set by the first failed write of the log; the main thread alone writes.
static bool log_failed = false;

void open_log(SenderState& st) {
  if (st.log_name[0] == '\0') return;
  st.log_file = fopen(st.log_name.data(), "w");
  if (st.log_file == nullptr) proto::fail_call(st.log_name.data());
  const bool put = fputs("\n\n", st.log_file) != EOF;
  // stdio buffers the text, so a full disk may show only at the flush. The flush stands first in
  // the condition so that it runs even after a failed fputs.
  check_log_write(st, fflush(st.log_file) == 0 && put);
}

bool check_log_write(const SenderState& st, bool ok) {
  if (ok || log_failed) return ok;
  // Saved before fprintf can change it; callers must come here straight after the failing call.
  const int error = errno;
  log_failed = true;
  fprintf(stderr, "vantorel_snd: cannot write log file '%s': %s\n",
          st.log_name.data(), strerror(error));
  return false;
}

bool log_write_failed() { return log_failed; }

// Set once at start-up; the main thread alone writes notes.
static bool notices_on = false;

void enable_notices(const SenderState& st) {
  notices_on = st.normal_output && isatty(STDERR_FILENO) != 0;
}

void notice(const char* format, ...) {
  if (!notices_on) return;
  std::array<char, 512> text{};
  va_list args;
  va_start(args, format);
  vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  // The waiting line on stdout has no newline of its own yet.
  fflush(stdout);
  fprintf(stderr, "vantorel_snd: %s\n", text.data());
}

bool close_log(SenderState& st) {
  if (st.log_file == nullptr) return !log_failed;
  // Read while the stream is still open. The errno of that earlier error may be gone by now, so
  // EIO stands in for it below.
  const bool had_error = ferror(st.log_file) != 0;
  const bool closed = fclose(st.log_file) == 0;
  st.log_file = nullptr;
  if (!closed) check_log_write(st, false);
  if (had_error && !log_failed) {
    errno = EIO;
    check_log_write(st, false);
  }
  return !log_failed;
}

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
  // Text past 1023 characters is cut, a closing newline included.
  vsnprintf(line.data(), line.size(), format, args);
  va_end(args);

  if (to_screen) fputs(line.data(), st.screen);
  if (to_log) {
    const bool put = fputs(line.data(), st.log_file) != EOF;
    check_log_write(st, fflush(st.log_file) == 0 && put);
  }
}

void flush_screen(const SenderState& st) { fflush(st.screen); }

}  // namespace snd
