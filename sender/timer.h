// The pause after each train: how it is made (the timer mode that start-up
// calibration picks) and how long it is (the receiver's train spacing in
// that mode, bounded).
#ifndef VANTOREL_SENDER_TIMER_H_
#define VANTOREL_SENDER_TIMER_H_

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "sender/state.h"

namespace snd {

// The timer mode for ten 0.5 s select() waits that took elapsed_usec:
// select mode strictly inside (2.5 s, 7.5 s), sleep mode otherwise.
TimerMode timer_mode_for(double elapsed_usec);

// Times ten 0.5 s select() waits (about five seconds) and returns the mode.
TimerMode calibrate_timer();

// The pause a spacing in milliseconds gives in select mode; a negative
// spacing gives none.
timeval select_pause_for(int32_t spacing_ms);

// Stores a new train spacing and derives the pause after each train from it
// by st's timer mode. Returns the pause in milliseconds, as the verbose
// line shows it (0 for a negative spacing, which gives no pause).
int32_t set_train_spacing(SenderState& st, int32_t spacing_ms);

// Longest pause after a train, whatever spacing the receiver orders:
// vantorel_rcv orders 1.25 round-trip times (doubled once at most), and a
// round trip above 30 s breaks its control connection, so it never needs
// more; a hostile receiver must not hold the sender for hours.
constexpr int32_t MAX_PAUSE_MS = 60000;

// The pause after the next train by st's timer mode, at most MAX_PAUSE_MS.
timespec bounded_pause(const SenderState& st);

}  // namespace snd

#endif  // VANTOREL_SENDER_TIMER_H_
