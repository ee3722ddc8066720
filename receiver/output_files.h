// Opening the run's output files: the log, and with -N the ULM record,
// before anything is written to either.
#ifndef VANTOREL_RECEIVER_OUTPUT_FILES_H_
#define VANTOREL_RECEIVER_OUTPUT_FILES_H_

#include "receiver/options.h"

namespace rcv {

// Opens the log (and with -N the ULM file) as the options say and writes
// "\n\n" to the log. A file that cannot be opened is reported on stderr
// with its name and ends the process with status 255.
void open_files(const ReceiverOptions& options);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_OUTPUT_FILES_H_
