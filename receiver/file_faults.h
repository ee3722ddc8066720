// Failed writes of the log and the ULM record. A result that could not be
// written must not end the run as a success: the first failure of each
// file is reported on stderr at once, with the file's name and the reason,
// and terminate_session turns a run's status 0 into 255 once the control
// exchange is over.
#ifndef VANTOREL_RECEIVER_FILE_FAULTS_H_
#define VANTOREL_RECEIVER_FILE_FAULTS_H_

#include <cstdio>

namespace rcv {

// Remembers the names under which log_file and ulm_file were opened, for
// the reports. Both are copied; either may be null.
void name_output_files(const char* log_name, const char* ulm_name);

// Checks the result of a write or flush of stream: when ok is false and
// stream is log_file, ulm_file or the screen (standard output), reports
// that stream's first failure with errno's text. Any other stream is left
// alone. Returns ok.
bool check_write(FILE* stream, bool ok);

// Closes stream (log_file or ulm_file) and checks the close, which writes
// what is still buffered. Returns false when the file failed at any time.
bool close_checked(FILE* stream);

// True when a write or close of the log or the ULM file, or a write of
// the screen, has failed.
bool output_file_failed();

// Forgets every failure and name (for tests).
void reset_file_faults();

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_FILE_FAULTS_H_
