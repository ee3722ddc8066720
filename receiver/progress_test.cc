/*
 * Checks the parts of the progress display that only compute or format: durations, the run
 * estimate and the text of a stage line. None of them reads the clock or the shared progress
 * state, so exact results can be expected without a terminal.
 */
#include "receiver/progress.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rcv {
namespace {

std::string duration_text(double seconds) {
  std::array<char, 32> text{};
  format_duration(seconds, text);
  return text.data();
}

TEST(FormatDuration, SecondsMinutesHours) {
  struct Case {
    const char* name;
    double seconds;
    const char* expected;
  };
  // The last two rows meet the same test in format_duration: NaN fails every comparison, so
  // !(seconds >= 0.0) turns it into 0 just like a negative value.
  constexpr Case cases[] = {
      {"zero", 0.0, "0 s"},
      {"rounds to the nearest second", 44.6, "45 s"},
      {"a minute", 60.0, "1 min 00 s"},
      {"seconds keep two digits", 125.0, "2 min 05 s"},
      {"an hour", 3600.0, "1 h 00 min"},
      {"hours and minutes", 3900.0, "1 h 05 min"},
      {"nothing negative", -3.0, "0 s"},
      {"not a number", __builtin_nan(""), "0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(duration_text(c.seconds), c.expected);
  }
}

TEST(ExpectedRunDuration, QuickAndFullRunsOfAShortPath) {
  // 0.5 s pauses: 81 trains to the quick estimate; 1000 more in Phase I,
  // 500 at twice the pause in Phase II and the two one-second sleeps.
  const RunDuration d = expected_run_duration(0.0, 500);
  EXPECT_DOUBLE_EQ(d.quick_sec, 40.5);
  EXPECT_DOUBLE_EQ(d.full_sec, 40.5 + 2.0 + 500.0 + 500.0);
  // Each train also waits one round trip.
  EXPECT_DOUBLE_EQ(expected_train_seconds(100.0, 500), 0.6);
}

TEST(FormatProgress, StageTrainsAndTimes) {
  std::array<char, 160> text{};
  format_progress(Stage::PHASE_ONE, 250, 1000, 125.0, 375.0, text);
  EXPECT_STREQ(text.data(),
               "Phase I: 250/1000 trains, 2 min 05 s elapsed, about 6 min "
               "15 s left");
  // Half a second rounds up: 31.5 + 0.5 is cut to 32.
  format_progress(Stage::PRELIMINARY, 0, 63, 0.0, 31.5, text);
  EXPECT_STREQ(text.data(),
               "Preliminary measurements: 0/63 trains, 0 s elapsed, about "
               "32 s left");
}

}  // namespace
}  // namespace rcv
