// Progress output of the receiver: every line goes to the log, and to the
// screen when its level is enabled.
#ifndef VANTOREL_RECEIVER_OUTPUT_H_
#define VANTOREL_RECEIVER_OUTPUT_H_

#include <cstdio>

namespace rcv {

enum class Level {
  NORMAL,   // shown unless -q
  VERBOSE,  // shown with -v
  LOG_ONLY  // written to the log, never to the screen
};

// Writes the text in line_buffer to stream and flushes it.
void emit_line(FILE* stream);

// Formats rate_mbps into line_buffer (" %.0f kbps " below 1, " %.1f Mbps "
// below 15, else " %.0f Mbps "), writes it to stream and flushes.
void print_rate(FILE* stream, double rate_mbps);

// Formats a line into line_buffer (printf rules; a longer line is cut at
// the buffer's end), then writes it to the log and, by level, the screen.
[[gnu::format(printf, 2, 3)]] void say(Level level, const char* format, ...);

// print_rate to the log, then, by level, to the screen.
void say_rate(Level level, double rate_mbps);

// True when lines of this level go to the screen.
bool screen_enabled(Level level);

// True when the last text emit_line wrote to stream did not end its line
// (a rate or a label that the rest of the line was still to follow). Only
// log_file and screen are followed; false for any other stream.
bool line_left_open(FILE* stream);

// The last line written to the log with emit_line that held more than
// blanks and dashes, without its newline and leading blanks kept; empty
// before the first.
const char* last_log_line();

// Ends the line left open on the log and on the screen, if any, so that a
// line written next starts at the margin.
void close_open_lines();

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_OUTPUT_H_
