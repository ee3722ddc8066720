#include "sender/timer.h"

#include <sys/select.h>

#include <algorithm>
#include <cmath>

#include "common/protocol.h"

namespace snd {

constexpr int CALIBRATION_WAITS = 10;
constexpr long CALIBRATION_WAIT_USEC = 500000;
constexpr double SELECT_MODE_MIN_USEC = 2500000.0;
constexpr double SELECT_MODE_MAX_USEC = 7500000.0;

TimerMode timer_mode_for(double elapsed_usec) {
  if (elapsed_usec > SELECT_MODE_MIN_USEC &&
      elapsed_usec < SELECT_MODE_MAX_USEC)
    return TimerMode::SELECT;
  return TimerMode::SLEEP;
}

TimerMode calibrate_timer() {
  // The results are not examined: a select() that returns at once shortens
  // the total and so selects sleep mode, which is the safe choice.
  const proto::Timestamp start = proto::time_of_day();
  for (int i = 0; i < CALIBRATION_WAITS; ++i) {
    timeval timeout{0, CALIBRATION_WAIT_USEC};  // select may rewrite it
    select(0, nullptr, nullptr, nullptr, &timeout);
  }
  const proto::Timestamp end = proto::time_of_day();
  return timer_mode_for(proto::time_diff_usec(start, end));
}

timeval select_pause_for(int32_t spacing_ms) {
  if (spacing_ms < 0) return timeval{0, 0};
  return timeval{spacing_ms / 1000, (spacing_ms % 1000) * 1000L};
}

int32_t set_train_spacing(SenderState& st, int32_t spacing_ms) {
  st.spacing_ms = spacing_ms;
  if (st.timer_mode == TimerMode::SLEEP) {
    // The smallest whole number of seconds strictly above the spacing; a
    // negative spacing must not turn into a huge unsigned sleep.
    st.sleep_sec =
        spacing_ms < 0
            ? 0
            : static_cast<int32_t>(std::floor(spacing_ms / 1000.0)) + 1;
    return st.sleep_sec * 1000;
  }
  st.pending_pause = select_pause_for(spacing_ms);
  return std::max(spacing_ms, 0);
}

timespec bounded_pause(const SenderState& st) {
  timespec pause{};
  if (st.timer_mode == TimerMode::SLEEP) {
    pause.tv_sec = std::max(st.sleep_sec, 0);
  } else {
    pause.tv_sec = std::max<time_t>(st.pending_pause.tv_sec, 0);
    pause.tv_nsec =
        std::clamp<long>(st.pending_pause.tv_usec, 0, 999999) * 1000L;
  }
  if (pause.tv_sec >= MAX_PAUSE_MS / 1000) {
    pause.tv_sec = MAX_PAUSE_MS / 1000;
    pause.tv_nsec = 0;
  }
  return pause;
}

}  // namespace snd
