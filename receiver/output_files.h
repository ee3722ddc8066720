// Opening the run's output files: the log, and with -N the ULM record,
// before anything is written to either; and the way every output file of
// the run is opened.
#ifndef VANTOREL_RECEIVER_OUTPUT_FILES_H_
#define VANTOREL_RECEIVER_OUTPUT_FILES_H_

#include <cstdio>

#include "receiver/options.h"

namespace rcv {

// Opens the log (and with -N the ULM file) as the options say and writes
// "\n\n" to the log. A file that cannot be opened is reported on stderr
// with its name and ends the process with status 255; so is a JSON record
// (--json) that names the log's or the ULM record's file, before either is
// opened.
void open_files(const ReceiverOptions& options);

// Opens name for writing, truncated (append false) or appended, created if
// need be, without ever blocking: a FIFO that no process reads is refused
// at once, as is anything but a regular file, a character device (a
// terminal, /dev/null) or a pipe that is read. follow false refuses a
// symbolic link. Failures are reported on stderr as "cannot open <what>
// '<name>': <reason>" and end the process with status 255.
FILE* open_output_file(const char* name, bool append, bool follow,
                       const char* what);

// True when the two open streams write to one file (by device and inode),
// character devices aside: they keep no content that two writers mix.
bool same_output_file(FILE* a, FILE* b);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_OUTPUT_FILES_H_
