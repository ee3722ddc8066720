// Reading the numbers that the receiver prints into its log: rates in the
// three forms of its rate printer, and the plain integers around them.
#ifndef VANTOREL_PLOT_RATE_TEXT_H_
#define VANTOREL_PLOT_RATE_TEXT_H_

#include <string_view>

namespace plot {

// The unread rest of one log line. A failed read clears ok and leaves rest
// unchanged, so a chain of reads can be checked once at its end.
struct Cursor {
  std::string_view rest;
  bool ok = true;
};

// Consumes text if rest starts with it; otherwise clears ok.
void expect_text(Cursor& cur, std::string_view text);

// Consumes leading blanks.
void skip_blanks(Cursor& cur);

// Reads one rate as the receiver prints it (" 500 kbps ", " 9.5 Mbps ",
// " 95 Mbps "): blanks, a number, one blank, the unit, and one trailing
// blank if present. Returns the rate in Mbps (kbps are divided by 1000);
// NaN and infinities are returned as read. Returns 0 and clears ok when the
// text is no rate.
double read_rate(Cursor& cur);

// Reads a decimal integer after optional blanks (an optional minus sign,
// then digits). Returns 0 and clears ok when there are no digits or the
// value does not fit.
long read_long(Cursor& cur);

// True when rest, after blanks, starts with something read_rate accepts.
bool rate_follows(Cursor cur);

}  // namespace plot

#endif  // VANTOREL_PLOT_RATE_TEXT_H_
