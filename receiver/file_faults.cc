/*
 * Keeps one sticky failure flag each for the log, the ULM file and the screen. check_write and
 * close_checked find a stream's flag through the global stream pointers, and note_failure prints
 * on the first failure and stays silent after it. name_output_files has to run before the first
 * write, or a report shows an empty name.
 */
#include "receiver/file_faults.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "receiver/state.h"

namespace rcv {

struct FileFault {
  std::array<char, NAME_BYTES> name{};
  const char* what = "";
  bool failed = false;
};

static FileFault log_fault{{}, "log file", false};
static FileFault ulm_fault{{}, "ULM file", false};
static FileFault screen_fault{{}, "standard output", false};

void name_output_files(const char* log_name, const char* ulm_name) {
  if (log_name != nullptr) {
    snprintf(log_fault.name.data(), log_fault.name.size(), "%s", log_name);
  }
  if (ulm_name != nullptr) {
    snprintf(ulm_fault.name.data(), ulm_fault.name.size(), "%s", ulm_name);
  }
}

static FileFault* fault_of(FILE* stream) {
  if (stream == nullptr) return nullptr;
  // Compared with the globals as they are now, so a file must go through close_checked before its
  // pointer is cleared.
  if (stream == log_file) return &log_fault;
  if (stream == ulm_file) return &ulm_fault;
  if (stream == screen) return &screen_fault;
  return nullptr;
}

static void note_failure(FileFault& fault, int error) {
  if (fault.failed) return;
  fault.failed = true;
  if (&fault == &screen_fault) {
    fprintf(stderr, "vantorel_rcv: cannot write %s: %s\n", fault.what,
            strerror(error));
    return;
  }
  fprintf(stderr, "vantorel_rcv: cannot write %s '%s': %s\n", fault.what,
          fault.name.data(), strerror(error));
}

bool check_write(FILE* stream, bool ok) {
  if (ok) return true;
  // Saved before another call can change errno; callers must likewise check straight after the
  // failing write.
  const int error = errno;
  if (FileFault* fault = fault_of(stream)) note_failure(*fault, error);
  return false;
}

bool close_checked(FILE* stream) {
  FileFault* fault = fault_of(stream);
  // Read before fclose, after which the stream must not be touched.
  const bool had_error = ferror(stream) != 0;
  const int result = fclose(stream);
  const int error = errno;
  if (fault == nullptr) return result == 0 && !had_error;
  // The close's own error goes first because note_failure keeps the first reason; EIO is printed
  // just when nothing was reported yet.
  if (result != 0) note_failure(*fault, error);
  // A failure the writes saw but did not report (a write through a path
  // that returns no status) still counts.
  if (had_error) note_failure(*fault, EIO);
  return !fault->failed;
}

bool output_file_failed() {
  return log_fault.failed || ulm_fault.failed || screen_fault.failed;
}

void reset_file_faults() {
  log_fault.failed = false;
  ulm_fault.failed = false;
  screen_fault.failed = false;
  log_fault.name[0] = '\0';
  ulm_fault.name[0] = '\0';
}

}  // namespace rcv
