// Phase I: packet pairs (or short trains) of growing packet sizes, whose
// local modes are the possible capacities.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "common/protocol.h"
#include "receiver/output.h"
#include "receiver/phase_one.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/state.h"
#include "receiver/stats.h"

namespace rcv {

PhaseOnePlan plan_phase_one(const PathCalibration& calibration) {
  PhaseOnePlan plan;
  plan.train_length = std::min(2, calibration.max_train_length);
  plan.packet_size = calibration.min_packet_size;
  // The division truncates and the + 1 makes up for it, so the increment is at least 1 even when
  // smallest and largest packet are equal. From 572 to 1472 it is 900 / 40 + 1 = 23, and the 40th
  // step, 39 increments on, uses 1469 bytes.
  plan.size_increment =
      (calibration.max_packet_size - calibration.min_packet_size) /
          PHASE_ONE_STEPS +
      1;
  // Below 12 a quarter would be at most 2, the length of a pair, so the limit is held at 2 and no
  // lengthening is possible. 12 gives 3 and 48 gives 12.
  plan.length_limit = calibration.max_train_length < 12
                          ? 2
                          : calibration.max_train_length / 4;
  return plan;
}

// Multiplying first matters: step / PHASE_ONE_STEPS alone would be 0 for every step. Step 1 gives
// 100 / 40 = 2 and the last, 39, gives 97, so 100 is not printed.
int32_t phase_one_percent(int32_t step) {
  return step * 100 / PHASE_ONE_STEPS;
}

StepVerdict advance_phase_one(const PhaseOnePlan& plan,
                              int32_t max_packet_size, int32_t ignored,
                              PhaseOneStep& step, int32_t trains) {
  // Sizes are capped at the largest packet, so later steps may repeat it. The boost further down
  // is added to this already increased size and capped again: 572 becomes 595, then 870.
  int32_t next =
      std::min(step.packet_size + plan.size_increment, max_packet_size);
  // Compares ignored / trains with 6 / 25 by cross-multiplying, which avoids rounding when a step
  // has fewer trains. Of 10 trains, 2 ignored pass (50 <= 60) and 3 do not (75 > 60).
  if (ignored * PHASE_ONE_TRAINS_PER_STEP <= MAX_IGNORED_PER_STEP * trains) {
    step.packet_size = next;
    return StepVerdict::NEXT;
  }
  // Longer trains and bigger packets stretch the dispersion past what the
  // receiving host can resolve; once the trains may not grow any more, the
  // short-train measurements cannot be trusted at all.
  next = std::min(next + IGNORED_SIZE_BOOST, max_packet_size);
  // Tested before step is written, so an abort leaves it as it was. Trains can reach length_limit
  // but not pass it.
  if (step.train_length >= plan.length_limit) return StepVerdict::ABORT;
  step.train_length += 1;
  step.packet_size = next;
  return StepVerdict::ADJUSTED;
}

// Receives the good trains of one step, storing the accepted rates.
// Returns how many of them were ignored.
static int32_t measure_step(const PathCalibration& calibration,
                            const PhaseOneStep& step, int32_t trains,
                            RateSamples& samples, TrainSession& session,
                            RunPlan& run_plan) {
  const int32_t n = step.train_length;
  // The rate counts n - 1 packets, one for each gap between the n packets of a train, and the
  // dispersion threshold below scales with the same n - 1. A pair of 572-byte packets with 28
  // header bytes gives 4800 bits.
  const int32_t bits =
      (n - 1) * (step.packet_size + calibration.header_bytes) * 8;
  const double threshold_usec = (n - 1) * calibration.min_dispersion;
  int32_t ignored = 0;
  // The run plan is charged for n + 1 packets, not the n - 1 behind the rate. step_pause_ms in
  // run_phase_one uses the same expression, so change both together.
  const double train_bits =
      static_cast<double>(n + 1) * (step.packet_size + calibration.header_bytes) *
      8.0;
  // Ignored trains use up a turn as well: a step takes exactly this many good trains, however few
  // rates it stores.
  for (int32_t good = 1; good <= trains; ++good) {
    const GoodTrain train = receive_good_train(session, n, bits, threshold_usec);
    plan_train_done(run_plan, PlanStage::PHASE_ONE, train_bits,
                    session.sender_pause_usec, session.spacing_ms,
                    plan_clock_s());
    say(Level::VERBOSE, "\tMeasurement-%d:", good);
    say_rate(Level::VERBOSE, train.rate_mbps);
    say(Level::VERBOSE, " (%.0f usec)", train.dispersion_usec);
    // The count check keeps the write inside the array. A rate that no longer fits is counted as
    // ignored, just like a rejected one, and so weighs on the step's verdict.
    if (train.accepted && samples.count < MAX_RATE_SAMPLES) {
      samples.rates[samples.count++] = train.rate_mbps;
    } else {
      ++ignored;
      say(Level::VERBOSE, " (ignored)");
    }
    say(Level::VERBOSE, "\n");
  }
  return ignored;
}

void run_phase_one(const PathCalibration& calibration,
                   const PreliminaryResult& preliminary, RateSamples& samples,
                   TrainSession& session, PhaseOneResult& result,
                   RunPlan& run_plan) {
  say(Level::NORMAL, "\n\n-- Phase I: Detect possible capacity modes -- \n\n");
  sleep(1);

  const PhaseOnePlan plan = plan_phase_one(calibration);
  PhaseOneStep step{plan.train_length, plan.packet_size};
  const bool timed = plan_timed(run_plan);
  const int32_t trains = phase_one_trains_per_step(run_plan);
  run_record.shortened_phase_one = trains < PHASE_ONE_TRAINS_PER_STEP;
  // A planned run's pause follows each step's train bits.
  auto step_pause_ms = [&]() {
    // step is captured by reference, so each call uses the length and size that advance_phase_one
    // last left there.
    return phase_one_pause_ms(
        run_plan, static_cast<double>(step.train_length + 1) *
                      (step.packet_size + calibration.header_bytes) * 8.0);
  };
  // Discovery may have doubled the sender's pause; Phase I wants the pause
  // as first computed.
  const int32_t first_pause_ms =
      timed ? step_pause_ms() : calibration.train_spacing_ms;
  send_train_order(session, proto::SET_TRAIN_SPACING, first_pause_ms);
  progress_stage(Stage::PHASE_ONE, PHASE_ONE_STEPS * trains, first_pause_ms);
  plan_stage_begins(run_plan, plan_clock_s());
  // Cleared before the first train, so the early return on ABORT leaves completed false and the
  // mode table empty, as the header promises.
  samples.count = 0;
  result.completed = false;
  result.sorted_count = 0;
  result.modes.count = 0;

  for (int32_t index = 0; index < PHASE_ONE_STEPS; ++index) {
    // In a timed run the pause depends on the step's size, so it is worked out again before each
    // train order and sent only when it differs from the session's current one.
    if (timed) {
      const int32_t pause_ms = step_pause_ms();
      if (pause_ms != session.spacing_ms) {
        send_train_order(session, proto::SET_TRAIN_SPACING, pause_ms);
      }
    }
    order_train(session, step.train_length, step.packet_size);
    say(Level::NORMAL,
        "\t-> Train length: %2d - Packet size: %4dB -> %2d%% completed\n",
        step.train_length, step.packet_size + calibration.header_bytes,
        phase_one_percent(index));
    const int32_t ignored =
        measure_step(calibration, step, trains, samples, session, run_plan);
    if (verbose_output && screen != nullptr) {
      fputs("\n", screen);
      fflush(screen);
    }
    switch (advance_phase_one(plan, calibration.max_packet_size, ignored,
                              step, trains)) {
      case StepVerdict::NEXT:
        break;
      case StepVerdict::ADJUSTED:
        say(Level::VERBOSE,
            "\n\tToo many ignored measurements..\n\tAdjust train length: %d "
            "packets\n\tAdjust packet size: %d bytes\n\n",
            step.train_length, step.packet_size + calibration.header_bytes);
        break;
      case StepVerdict::ABORT:
        say(Level::NORMAL,
            "\n\tAborting Phase I measurements..\n\tToo many ignored "
            "measurements\n\tPhase II will report lower bound on path "
            "capacity.\n");
        return;
    }
  }

  result.completed = true;
  // With no accepted rate, count - 1 would be -1; the max turns that into an empty search.
  result.sorted_count = std::max(samples.count - 1, 0);
  sort_ascending(std::span<const double>(samples.rates), samples.sorted,
                 result.sorted_count);
  std::array<int16_t, MAX_RATE_SAMPLES> available{};
  collect_modes(samples.sorted, result.sorted_count, preliminary.bin_width,
                available, result.modes, "\n\n-- Local modes : In Phase I --\n",
                Level::NORMAL);
}

}  // namespace rcv
