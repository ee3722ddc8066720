#include "sender/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace snd {
namespace {

TEST(TimerMode, SelectOnlyStrictlyInsideTheWindow) {
  struct Case {
    const char* name;
    double elapsed_usec;
    TimerMode mode;
  };
  constexpr Case cases[] = {
      {"returned at once", 0.0, TimerMode::SLEEP},
      {"lower bound excluded", 2500000.0, TimerMode::SLEEP},
      {"just above the lower bound", 2500001.0, TimerMode::SELECT},
      {"nominal five seconds", 5000000.0, TimerMode::SELECT},
      {"just below the upper bound", 7499999.0, TimerMode::SELECT},
      {"upper bound excluded", 7500000.0, TimerMode::SLEEP},
      {"clock stepped back", -1.0, TimerMode::SLEEP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timer_mode_for(c.elapsed_usec), c.mode);
  }
}

TEST(BoundedPause, NoSpacingHoldsTheSenderLongerThanTheLongestPause) {
  struct Case {
    const char* name;
    TimerMode mode;
    int32_t spacing_ms;
    timespec pause;
  };
  const Case cases[] = {
      {"select, as vantorel_rcv orders", TimerMode::SELECT, 500,
       {0, 500000000}},
      {"select, 1500 ms", TimerMode::SELECT, 1500, {1, 500000000}},
      {"select, a minute", TimerMode::SELECT, 60000, {60, 0}},
      {"select, the largest value", TimerMode::SELECT, 8388607, {60, 0}},
      {"sleep, 500 ms is a second", TimerMode::SLEEP, 500, {1, 0}},
      {"sleep, a minute would be 61 s", TimerMode::SLEEP, 60000, {60, 0}},
      {"sleep, the largest value", TimerMode::SLEEP, 8388607, {60, 0}},
      {"select, negative", TimerMode::SELECT, -5, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderState st;
    st.timer_mode = c.mode;
    set_train_spacing(st, c.spacing_ms);
    const timespec pause = bounded_pause(st);
    EXPECT_EQ(pause.tv_sec, c.pause.tv_sec);
    EXPECT_EQ(pause.tv_nsec, c.pause.tv_nsec);
  }
}

}  // namespace
}  // namespace snd
