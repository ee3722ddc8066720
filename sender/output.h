// What vantorel_snd writes for the user: the log file named by -o, and the
// kinds of line that go to the screen and the log.
#ifndef VANTOREL_SENDER_OUTPUT_H_
#define VANTOREL_SENDER_OUTPUT_H_

#include "sender/state.h"

namespace snd {

enum class LineKind {
  NORMAL,   // screen unless -q; log always
  VERBOSE,  // screen and log, only with -v
  DEBUG     // screen always, never the log
};

// With a log name, opens it with mode "w" and writes "\n\n". A file that
// cannot be opened is reported as "<name>: <reason>" on stderr and ends the
// program with status 255.
void open_log(SenderState& st);

// Formats one line (printf rules) and writes it to the screen and the log by
// its kind. The log is flushed after every line so that it is complete
// whenever the process ends; the screen is flushed only by flush_screen.
[[gnu::format(printf, 3, 4)]] void say(const SenderState& st, LineKind kind,
                                       const char* format, ...);

// The operator's notes: where the sender listens, who connected, why a
// run ended. They go to stderr, and only when stderr is a terminal and -q
// was not given, so the screen and log texts that scripts read stay as
// they are. Off until enable_notices.
void enable_notices(const SenderState& st);

// Formats one note (printf rules, no newline needed) and writes it as
// "vantorel_snd: NOTE\n" when notes are on.
[[gnu::format(printf, 1, 2)]] void notice(const char* format, ...);

// Flushes the screen stream.
void flush_screen(const SenderState& st);

// Checks a write or flush of st.log_file: the first failure is reported
// on stderr with the log's name and errno's text, and remembered.
// Returns ok.
bool check_log_write(const SenderState& st, bool ok);

// True once a write of the log has failed: the run then ends the program
// with status 255 when it is over.
bool log_write_failed();

// Closes st.log_file, if open, checking the close. Returns false when the
// log failed at any time.
bool close_log(SenderState& st);

}  // namespace snd

#endif  // VANTOREL_SENDER_OUTPUT_H_
