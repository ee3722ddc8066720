/*
 * Reads numbers and fixed text off the front of a log line, each success shortening the cursor's
 * rest. The number readers work on a copy and store it back only when the whole read succeeds, and
 * once ok is cleared they return 0 at once.
 */
#include "plot/rate_text.h"

#include <charconv>
#include <system_error>

namespace plot {

void expect_text(Cursor& cur, std::string_view text) {
  if (!cur.ok || !cur.rest.starts_with(text)) {
    cur.ok = false;
    return;
  }
  cur.rest.remove_prefix(text.size());
}

void skip_blanks(Cursor& cur) {
  size_t n = 0;
  while (n < cur.rest.size() && cur.rest[n] == ' ') n++;
  cur.rest.remove_prefix(n);
}

double read_rate(Cursor& cur) {
  if (!cur.ok) return 0.0;
  Cursor probe = cur;
  skip_blanks(probe);
  double value = 0.0;
  const char* begin = probe.rest.data();
  const char* end = begin + probe.rest.size();
  // from_chars takes no leading '+', which the printer never writes.
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr == begin) {
    cur.ok = false;
    return 0.0;
  }
  probe.rest.remove_prefix(static_cast<size_t>(ptr - begin));
  double scale = 1.0;
  if (probe.rest.starts_with(" Mbps")) {
    scale = 1.0;
  } else if (probe.rest.starts_with(" kbps")) {
    // " 500 kbps " gives 500 * 0.001 = 0.5 Mbps.
    scale = 0.001;
  } else {
    cur.ok = false;
    return 0.0;
  }
  // Both units are five characters long with their leading blank, so one length serves either.
  probe.rest.remove_prefix(5);
  // Takes one blank at most, since a second belongs to the next printed rate.
  if (probe.rest.starts_with(" ")) probe.rest.remove_prefix(1);
  cur = probe;
  return value * scale;
}

long read_long(Cursor& cur) {
  if (!cur.ok) return 0;
  Cursor probe = cur;
  skip_blanks(probe);
  long value = 0;
  const char* begin = probe.rest.data();
  auto [ptr, ec] = std::from_chars(begin, begin + probe.rest.size(), value);
  if (ec != std::errc() || ptr == begin) {
    cur.ok = false;
    return 0;
  }
  probe.rest.remove_prefix(static_cast<size_t>(ptr - begin));
  cur = probe;
  return value;
}

// The cursor is passed by value, so the caller's position and ok stay untouched.
bool rate_follows(Cursor cur) {
  read_rate(cur);
  return cur.ok;
}

}  // namespace plot
