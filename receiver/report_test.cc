/*
 * Compares the banners, the ULM line and the host name results with exact text where the input is
 * fixed. print_final_estimate works through shared variables, so its tests point log_file, screen
 * and ulm_file at Capture streams and restore the defaults with reset_output afterwards.
 * write_ulm_record takes its time and names as arguments and is compared whole; the record made
 * through print_final_estimate depends on the clock and the machine's name, so there only its
 * layout and fixed tail are checked.
 */
#include "receiver/report.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/test_util.h"
#include "receiver/state.h"

namespace rcv {
namespace {

using proto::test::Capture;

// Puts the shared output state back for the tests that follow.
void reset_output() {
  log_file = nullptr;
  ulm_file = nullptr;
  screen = stdout;
  normal_output = true;
  sender_name.fill('\0');
}

TEST(PrintFinalEstimate, BannersOnLogAndScreen) {
  struct Case {
    const char* name;
    double low;
    double high;
    bool normal;
    const char* log;
    const char* screen;
  };
  // The double spaces are expected: each rate brings a space on either side, and the text around
  // it adds its own. The screen banner also has one more space before its newline than the log's,
  // and no blank lines around it.
  constexpr Case cases[] = {
      {"kbps below 1 Mbps", 0.5, 0.8, true,
       "\n\n-------------------------------------------------\n"
       "Final capacity estimate :  500 kbps  to  800 kbps \n"
       "-------------------------------------------------\n\n",
       "-------------------------------------------------\n"
       "Final capacity estimate :  500 kbps  to  800 kbps  \n"
       "-------------------------------------------------\n"},
      {"14.96 keeps a decimal, 15 has none", 14.96, 15.0, true,
       "\n\n-------------------------------------------------\n"
       "Final capacity estimate :  15.0 Mbps  to  15 Mbps \n"
       "-------------------------------------------------\n\n",
       "-------------------------------------------------\n"
       "Final capacity estimate :  15.0 Mbps  to  15 Mbps  \n"
       "-------------------------------------------------\n"},
      {"-q writes the log banner only", 94.3, 96.1, false,
       "\n\n-------------------------------------------------\n"
       "Final capacity estimate :  94 Mbps  to  96 Mbps \n"
       "-------------------------------------------------\n\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New captures for each case keep the text of one case out of the next comparison.
    Capture log;
    Capture shown;
    log_file = log.stream;
    screen = shown.stream;
    normal_output = c.normal;
    print_final_estimate(c.low, c.high);
    EXPECT_EQ(log.close(), c.log);
    EXPECT_EQ(shown.close(), c.screen);
    // Without -N there is no ULM file to write to or close.
    EXPECT_EQ(ulm_file, nullptr);
  }
  // Once is enough, as every case sets the streams and normal_output itself. It must still happen,
  // or log_file and screen would go on pointing at captures that no longer exist.
  reset_output();
}

TEST(WriteUlmRecord, WholeLine) {
  struct Case {
    const char* name;
    int year, month, day, hour, minute, second;  // calendar month 1-12
    int64_t usec;
    const char* local_host;
    double low, high;
    const char* expected;
  };
  // The row with 9.999999 seconds shows that the leading zero depends on the whole seconds alone.
  // The rates 943.64 and 951.66 show rounding to one decimal, down to 943.6 and up to 951.7.
  constexpr Case cases[] = {
      {"single digits padded", 2024, 3, 2, 9, 3, 7, 5, "probe-host", 94.3, 96.1,
       "DATE=20240302090307.000005 HOST=probe-host PROG=vantorel LVL=Usage "
       "VANTOREL.SNDR=far.example VANTOREL.CAPL=94.3Mbps "
       "VANTOREL.CAPH=96.1Mbps\n"},
      {"9.999999 seconds", 2024, 9, 9, 0, 0, 9, 999999, "h", 1.0, 2.0,
       "DATE=20240909000009.999999 HOST=h PROG=vantorel LVL=Usage "
       "VANTOREL.SNDR=far.example VANTOREL.CAPL=1.0Mbps "
       "VANTOREL.CAPH=2.0Mbps\n"},
      {"two-digit fields not padded", 2023, 10, 10, 10, 10, 10, 500000, "h",
       943.64, 951.66,
       "DATE=20231010101010.500000 HOST=h PROG=vantorel LVL=Usage "
       "VANTOREL.SNDR=far.example VANTOREL.CAPL=943.6Mbps "
       "VANTOREL.CAPH=951.7Mbps\n"},
      {"last second of the year", 1999, 12, 31, 23, 59, 59, 999999, "h", 0.5,
       0.8,
       "DATE=19991231235959.999999 HOST=h PROG=vantorel LVL=Usage "
       "VANTOREL.SNDR=far.example VANTOREL.CAPL=0.5Mbps "
       "VANTOREL.CAPH=0.8Mbps\n"},
      {"empty local name", 2024, 3, 2, 9, 3, 7, 5, "", 94.3, 96.1,
       "DATE=20240302090307.000005 HOST=NO_NAME PROG=vantorel LVL=Usage "
       "VANTOREL.SNDR=far.example VANTOREL.CAPL=94.3Mbps "
       "VANTOREL.CAPH=96.1Mbps\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so 2024 and 3 are stored as 124 and 2;
    // write_ulm_record adds the offsets back.
    utc.tm_year = c.year - 1900;
    utc.tm_mon = c.month - 1;
    utc.tm_mday = c.day;
    utc.tm_hour = c.hour;
    utc.tm_min = c.minute;
    utc.tm_sec = c.second;
    Capture record;
    write_ulm_record(record.stream, utc, c.usec, c.local_host, "far.example",
                     c.low, c.high);
    EXPECT_EQ(record.close(), c.expected);
  }
}

TEST(OfficialHostName, LookupsAndFallbacks) {
  struct Case {
    const char* name;
    const char* host;
    size_t room;
    const char* expected;
  };
  // If localhost cannot be looked up, the result is still "localhost", because the input itself is
  // the fallback. A room of 4 leaves three letters and the terminating NUL.
  constexpr Case cases[] = {
      {"name found", "localhost", 64, "localhost"},
      {"dotted address", "127.0.0.1", 64, "127.0.0.1"},
      {"empty name stays empty", "", 64, ""},
      {"cut to the room given", "localhost", 4, "loc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<char, 64> official;
    // The filler makes a missing NUL visible: the text would run on into the x's and differ from
    // the expected one.
    official.fill('x');
    official_host_name(c.host, std::span<char>(official).first(c.room));
    EXPECT_STREQ(official.data(), c.expected);
  }
}

TEST(PrintFinalEstimate, AppendsTheUlmRecordAndClosesTheFile) {
  Capture log;
  Capture record;
  log_file = log.stream;
  screen = log.stream;
  // Skips the screen banner, so the log capture assigned to screen receives only the log's text.
  normal_output = false;
  // The sender's name is part of the expected tail, so it has to be one whose official name is
  // known beforehand.
  snprintf(sender_name.data(), sender_name.size(), "%s", "localhost");
  ulm_file = record.stream;
  print_final_estimate(94.3, 96.1);
  EXPECT_EQ(ulm_file, nullptr);
  // print_final_estimate has closed it; the text stays readable.
  record.stream = nullptr;
  const std::string line = record.close();
  // Restored before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the shared state changed for later tests.
  reset_output();

  // DATE=YYYYMMDDhhmmss.uuuuuu, from the clock.
  ASSERT_GE(line.size(), 32u);
  EXPECT_EQ(line.compare(0, 5, "DATE="), 0) << line;
  // "DATE=" fills positions 0 to 4, the fourteen digits of date and time 5 to 18, the point 19 and
  // the microseconds 20 to 25, so " HOST=" starts at 26.
  for (size_t i = 5; i < 26; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(i == 19 ? line[i] == '.' : isdigit(line[i]) != 0) << line;
  }
  EXPECT_EQ(line.compare(26, 6, " HOST="), 0) << line;
  // Matched from the end of the line, since the local host name before it varies in length from
  // machine to machine.
  const std::string tail =
      " PROG=vantorel LVL=Usage VANTOREL.SNDR=localhost "
      "VANTOREL.CAPL=94.3Mbps VANTOREL.CAPH=96.1Mbps\n";
  // Guards the subtraction below: sizes are unsigned, and a line shorter than the tail would wrap
  // to a huge offset.
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  // The first newline is also the last character, so exactly one line was written.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace rcv
