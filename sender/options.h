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

// What --help and --version ask for: the program prints it on stdout and
// exits 0 instead of starting.
enum class InfoRequest { NONE, LONG_HELP, VERSION };

// parse_options, which stops at a --help or --version and says so in info
// (NONE otherwise).
bool parse_options(int argc, char** argv, SenderState& st, InfoRequest& info);

// Every option, long and short, with what it does, on stdout.
void print_long_help();

// "vantorel_snd VERSION" on stdout.
void print_version();

// parse_options; --help and --version print their text on stdout and exit
// 0; a usage error prints the usage line on stderr and exits 255.
void parse_command_line(int argc, char** argv, SenderState& st);

}  // namespace snd

#endif  // VANTOREL_SENDER_OPTIONS_H_
