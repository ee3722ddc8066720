#include "receiver/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/protocol.h"
#include "receiver/calibration.h"
#include "receiver/output.h"
#include "receiver/phase_one.h"
#include "receiver/phase_two.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/state.h"

namespace rcv {

// The largest pause whose double still fits the 24-bit control value.
constexpr int32_t MAX_PLANNED_PAUSE_MS = proto::MAX_CTRL_VALUE / 2;
// The path rests this many round trips between two trains; the exchange
// of notice, answer and request gives one of them.
constexpr double REST_RTTS = 1.25;
// A pause shorter than the train's own time at the bottleneck would let
// the notice overtake the train's last packets on a path with more than
// one queue, and would make discovery take a train slowed by cross traffic
// for one too long for its pause: twice that time, at the capacity's lower
// bound.
constexpr double DRAIN_MARGIN = 2.0;
// Share of the lowest discovery rate the plan counts on before a long
// train was kept.
constexpr double SHORT_TRAIN_RATE_SHARE = 0.5;
// Trains needed at the least by the stages before the phases: discovery
// with the coalescence check, and the preliminary trains.
constexpr int32_t MIN_EARLY_TRAINS = CALIBRATION_TRAINS + PRELIMINARY_TRAINS;
// A pause kept this much longer than ordered, and close to a second,
// comes from a sender that sleeps in whole seconds.
constexpr double SLEEP_EXCESS_MS = 250.0;
constexpr double SLEEP_MIN_MS = 900.0;
// Only the first trains whose pause is measured decide that.
constexpr int32_t SLEEP_CHECK_TRAINS = 5;
// Good trains of a stage before its cycle time stands for the overhead.
constexpr int32_t OVERHEAD_MIN_TRAINS = 5;

static int stage_index(PlanStage stage) { return static_cast<int>(stage); }

double plan_clock_s() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

bool plan_timed(const RunPlan& plan) { return plan.time_budget_s > 0.0; }

int32_t sender_pause_ms(const PlanPath& path, int32_t pause_ms) {
  if (!path.sender_sleeps) return pause_ms;
  // Such a sender sleeps the whole seconds strictly above the pause.
  const int32_t seconds = std::max(pause_ms, 0) / 1000 + 1;
  return seconds > MAX_PLANNED_PAUSE_MS / 1000 ? MAX_PLANNED_PAUSE_MS
                                               : 1000 * seconds;
}

// Milliseconds a train of train_bits takes at rate_mbps.
static double train_ms(double train_bits, double rate_mbps) {
  return train_bits / rate_mbps / 1000.0;
}

int32_t load_pause_ms(const PlanPath& path, double train_bits) {
  const double rate = path.capacity_low_mbps;
  double pause = MIN_PLANNED_PAUSE_MS;
  if (rate > 0.0) {
    // load = bits / cycle, and a cycle is at least the pause and the round
    // trip: leaving the train time and the overhead out can only
    // overstate the load.
    const double share = path.max_load_percent / 100.0;
    pause = std::max(pause, train_ms(train_bits, rate * share) - path.rtt_ms);
    pause = std::max(pause, DRAIN_MARGIN * train_ms(train_bits, rate));
  }
  pause = std::max(pause, (REST_RTTS - 1.0) * path.rtt_ms);
  const double capped =
      std::min(std::ceil(pause), static_cast<double>(MAX_PLANNED_PAUSE_MS));
  // A sender that sleeps keeps more than this; the plan counts what it
  // keeps, and orders what the load needs.
  return static_cast<int32_t>(capped);
}

double stage_seconds(const PlanPath& path, double train_bits, int32_t pause_ms,
                     int32_t count) {
  double cycle_ms =
      path.rtt_ms + path.overhead_ms + sender_pause_ms(path, pause_ms);
  if (path.capacity_low_mbps > 0.0) {
    cycle_ms += train_ms(train_bits, path.capacity_low_mbps);
  }
  return count * cycle_ms / 1000.0;
}

PhasePlan plan_phases(const PlanPath& path, const PhaseTrains& trains,
                      double seconds_left) {
  PhasePlan plan;
  plan.phase_one_pause_ms = load_pause_ms(path, trains.phase_one_bits);
  plan.phase_two_pause_ms = load_pause_ms(path, trains.phase_two_bits);
  const double step_s =
      PHASE_ONE_STEPS *
      stage_seconds(path, trains.phase_one_bits, plan.phase_one_pause_ms, 1);
  const double train_two_s =
      stage_seconds(path, trains.phase_two_bits, plan.phase_two_pause_ms, 1);
  const double available = seconds_left - PHASE_SLEEPS_S;
  const double full =
      PHASE_ONE_TRAINS_PER_STEP * step_s + PHASE_TWO_TRAINS * train_two_s;
  int32_t per_step = PHASE_ONE_TRAINS_PER_STEP;
  int32_t two = PHASE_TWO_TRAINS;
  if (full > available) {
    plan.shortened = true;
    // Both phases lose the same share of their trains, down to their
    // minimums; what one cannot give up goes to the other.
    const double share = available > 0.0 ? available / full : 0.0;
    per_step = std::clamp(
        static_cast<int32_t>(std::floor(share * PHASE_ONE_TRAINS_PER_STEP)),
        MIN_PHASE_ONE_TRAINS_PER_STEP, PHASE_ONE_TRAINS_PER_STEP);
    two = std::clamp(static_cast<int32_t>(std::floor(share * PHASE_TWO_TRAINS)),
                     MIN_PHASE_TWO_TRAINS, PHASE_TWO_TRAINS);
    if (per_step == MIN_PHASE_ONE_TRAINS_PER_STEP && train_two_s > 0.0) {
      const double left = available - per_step * step_s;
      two = std::clamp(static_cast<int32_t>(std::floor(left / train_two_s)),
                       MIN_PHASE_TWO_TRAINS, PHASE_TWO_TRAINS);
    } else if (two == MIN_PHASE_TWO_TRAINS && step_s > 0.0) {
      const double left = available - two * train_two_s;
      per_step =
          std::clamp(static_cast<int32_t>(std::floor(left / step_s)),
                     MIN_PHASE_ONE_TRAINS_PER_STEP, PHASE_ONE_TRAINS_PER_STEP);
    }
  }
  plan.phase_one_per_step = per_step;
  plan.phase_two_trains = two;
  plan.planned_s = per_step * step_s + two * train_two_s + PHASE_SLEEPS_S;
  plan.fits = plan.planned_s <= seconds_left;
  return plan;
}

// A line for the user that is not part of the measurement's output: on
// stderr, and in the log.
[[gnu::format(printf, 1, 2)]] static void tell(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(line_buffer.data(), line_buffer.size(), format, args);
  va_end(args);
  emit_line(log_file);
  progress_erase();
  fputs(line_buffer.data(), stderr);
  fflush(stderr);
}

void plan_start(RunPlan& plan, double time_budget_s, double max_load_percent,
                double rtt_ms, double start_s) {
  plan.time_budget_s = time_budget_s;
  plan.max_load_percent = max_load_percent;
  plan.path.max_load_percent = max_load_percent;
  plan.path.rtt_ms = rtt_ms;
  plan.default_spacing_ms = train_spacing_for_rtt(rtt_ms);
  plan.start_s = start_s;
  run_record.time_budget_s = time_budget_s;
  run_record.max_load_percent = max_load_percent;
  if (!plan_timed(plan)) return;
  // The round trip alone may rule the budget out before any rate is known:
  // every train costs one, and the fewest trains a run needs are known.
  const int32_t fewest = MIN_EARLY_TRAINS +
                         PHASE_ONE_STEPS * MIN_PHASE_ONE_TRAINS_PER_STEP +
                         MIN_PHASE_TWO_TRAINS;
  const double needed_s =
      stage_seconds(plan.path, 0.0, MIN_PLANNED_PAUSE_MS, fewest) +
      PHASE_SLEEPS_S;
  if (needed_s > time_budget_s) {
    tell(
        "vantorel_rcv: a run within %.0f s is too short for a round-trip "
        "time of %.1f ms; this run will take about %.0f s\n",
        time_budget_s, rtt_ms, std::ceil(needed_s));
    plan.told_too_short = true;
  }
}

void plan_stage_begins(RunPlan& plan, double now_s) {
  plan.stage_start_s = now_s;
  plan.stage_trains = 0;
}

static void note_pause(RunPlan& plan, PlanStage stage, int32_t pause_ms) {
  plan.pause_ms[stage_index(stage)] = pause_ms;
  run_record.plan_pause_ms[stage_index(stage)] = pause_ms;
}

int32_t discovery_pause_ms(const RunPlan& plan, int32_t n,
                           int32_t packet_bits) {
  if (!plan_timed(plan) || plan.discovery_low_mbps <= 0.0) {
    return plan.default_spacing_ms;
  }
  PlanPath path = plan.path;
  path.capacity_low_mbps =
      plan.discovery_long_kept
          ? plan.discovery_low_mbps
          : SHORT_TRAIN_RATE_SHARE * plan.discovery_low_mbps;
  return load_pause_ms(path, static_cast<double>(n + 1) * packet_bits);
}

int32_t preliminary_pause_ms(const RunPlan& plan, int32_t n,
                             int32_t packet_bits) {
  return discovery_pause_ms(plan, n, packet_bits);
}

void plan_after_preliminary(RunPlan& plan, double capacity_low_mbps,
                            const PhaseTrains& trains, double now_s) {
  run_record.capacity_low_mbps = capacity_low_mbps;
  if (!plan_timed(plan)) return;
  // Without a usable bound the load cannot be reckoned: the phases keep
  // the default run's pauses and counts.
  if (!(capacity_low_mbps > 0.0) || !std::isfinite(capacity_low_mbps)) {
    plan.phases = PhasePlan{};
    plan.phases.phase_one_pause_ms = plan.default_spacing_ms;
    plan.phases.phase_two_pause_ms = 2 * plan.default_spacing_ms;
    return;
  }
  plan.path.capacity_low_mbps = capacity_low_mbps;
  const double elapsed = now_s - plan.start_s;
  plan.phases = plan_phases(plan.path, trains, plan.time_budget_s - elapsed);
  plan.planned_s = elapsed + plan.phases.planned_s;
  run_record.planned_s = plan.planned_s;
  if (plan.phases.fits || plan.told_too_short) return;
  plan.told_too_short = true;
  if (plan.path.sender_sleeps) {
    tell(
        "vantorel_rcv: a run within %.0f s needs a sender that pauses less "
        "than whole seconds; this run will take about %.0f s\n",
        plan.time_budget_s, std::ceil(plan.planned_s));
    return;
  }
  char rate[32];
  if (capacity_low_mbps < 1.0) {
    snprintf(rate, sizeof rate, "%.0f kbit/s", capacity_low_mbps * 1000.0);
  } else if (capacity_low_mbps < 15.0) {
    snprintf(rate, sizeof rate, "%.1f Mbit/s", capacity_low_mbps);
  } else {
    snprintf(rate, sizeof rate, "%.0f Mbit/s", capacity_low_mbps);
  }
  tell(
      "vantorel_rcv: a run within %.0f s needs more than %g%% of a %s "
      "path; this run will take about %.0f s\n",
      plan.time_budget_s, plan.max_load_percent, rate,
      std::ceil(plan.planned_s));
}

int32_t phase_one_pause_ms(const RunPlan& plan, double step_bits) {
  if (!plan_timed(plan) || !(plan.path.capacity_low_mbps > 0.0)) {
    return plan.default_spacing_ms;
  }
  return load_pause_ms(plan.path, step_bits);
}

int32_t phase_two_pause_ms(const RunPlan& plan) {
  if (!plan_timed(plan)) return 2 * plan.default_spacing_ms;
  return plan.phases.phase_two_pause_ms;
}

int32_t phase_one_trains_per_step(const RunPlan& plan) {
  return plan_timed(plan) ? plan.phases.phase_one_per_step
                          : PHASE_ONE_TRAINS_PER_STEP;
}

int32_t phase_two_trains(const RunPlan& plan) {
  return plan_timed(plan) ? plan.phases.phase_two_trains : PHASE_TWO_TRAINS;
}

void plan_train_done(RunPlan& plan, PlanStage stage, double train_bits,
                     double pause_usec, int32_t ordered_ms, double now_s) {
  ++plan.trains[stage_index(stage)];
  run_record.plan_trains[stage_index(stage)] = plan.trains[stage_index(stage)];
  ++plan.stage_trains;
  if (!plan_timed(plan)) return;
  note_pause(plan, stage, ordered_ms);
  if (pause_usec >= 0.0 && plan.pauses_measured < SLEEP_CHECK_TRAINS &&
      !plan.path.sender_sleeps) {
    ++plan.pauses_measured;
    const double kept_ms = pause_usec / 1000.0;
    if (kept_ms >= ordered_ms + SLEEP_EXCESS_MS && kept_ms >= SLEEP_MIN_MS) {
      plan.path.sender_sleeps = true;
      run_record.sender_sleeps = true;
      if (!plan.told_sleeping) {
        plan.told_sleeping = true;
        tell(
            "vantorel_rcv: the sender pauses %.0f ms where %d ms were "
            "ordered (whole seconds); the run is planned with its real "
            "pause\n",
            kept_ms, ordered_ms);
      }
    }
  }
  if (plan.stage_trains >= OVERHEAD_MIN_TRAINS) {
    const double cycle_ms =
        (now_s - plan.stage_start_s) * 1000.0 / plan.stage_trains;
    double overhead =
        cycle_ms - plan.path.rtt_ms - sender_pause_ms(plan.path, ordered_ms);
    if (plan.path.capacity_low_mbps > 0.0) {
      overhead -= train_ms(train_bits, plan.path.capacity_low_mbps);
    }
    plan.path.overhead_ms = std::max(overhead, 0.1);
  }
}

void plan_discovery_rate(RunPlan& plan, double rate_mbps, int32_t n) {
  if (!(rate_mbps > 0.0) || !std::isfinite(rate_mbps)) return;
  if (n >= PLAN_LONG_TRAIN) plan.discovery_long_kept = true;
  if (plan.discovery_low_mbps <= 0.0 || rate_mbps < plan.discovery_low_mbps) {
    plan.discovery_low_mbps = rate_mbps;
  }
}

bool phase_two_may_stop(RunPlan& plan, double rate_mbps, double bin_width) {
  plan.phase_two_sum += rate_mbps;
  plan.phase_two_sum_sq += rate_mbps * rate_mbps;
  const int32_t n = ++plan.phase_two_accepted;
  if (!plan_timed(plan) || !plan.phases.shortened || n < MIN_PHASE_TWO_TRAINS) {
    return false;
  }
  const double mean = plan.phase_two_sum / n;
  const double variance =
      std::max(plan.phase_two_sum_sq / n - mean * mean, 0.0) * n / (n - 1);
  const double standard_error = std::sqrt(variance / n);
  return standard_error <= PHASE_TWO_STOP_SHARE_OF_BIN * bin_width;
}

double average_load_percent(double probe_bytes, double seconds,
                            double capacity_low_mbps) {
  if (!(probe_bytes > 0.0) || !(seconds > 0.0) || !(capacity_low_mbps > 0.0)) {
    return NAN;
  }
  return 100.0 * probe_bytes * 8.0 / seconds / (capacity_low_mbps * 1e6);
}

}  // namespace rcv
