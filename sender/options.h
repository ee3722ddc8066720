// The sender's command line.
#ifndef VANTOREL_SENDER_OPTIONS_H_
#define VANTOREL_SENDER_OPTIONS_H_

#include "sender/state.h"

namespace snd {

// Parses argv with the option string "ivhHqo:" into the output flags,
// iterative and log_name of st. Prints the options text for -h/-H, the
// option parser's diagnostics, and a message for an -o name longer than
// NAME_BYTES - 1, all on stderr. Returns false when a usage error was
// counted; st may then be partly set. Restarts the option parser, so it can
// be called more than once in a process.
bool parse_options(int argc, char** argv, SenderState& st);

// parse_options, and on a usage error the usage line on stderr and exit 255.
void parse_command_line(int argc, char** argv, SenderState& st);

}  // namespace snd

#endif  // VANTOREL_SENDER_OPTIONS_H_
