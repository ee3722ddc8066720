/*
 * Measures packet trains of growing length, reduces their rates to a capacity resolution, and then
 * either prints a final estimate and ends the run or goes on to plan the two phases. The rates
 * gather in RateSamples, which is appended to and not reset here, so rates stored earlier take
 * part too. preliminary_window sets the indexes for both the statistics and the lower bound, so
 * the two agree on what is trimmed. preliminary_statistics has to run before
 * preliminary_capacity_low, because it fills the sorted array the latter reads.
 */
#include "receiver/preliminary.h"

#include <algorithm>
#include <span>

#include "common/protocol.h"
#include "receiver/arrival_time.h"
#include "receiver/output.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/report.h"
#include "receiver/session_end.h"
#include "receiver/state.h"
#include "receiver/stats.h"

namespace rcv {

PreliminaryWindow preliminary_window(int32_t stored_count) {
  PreliminaryWindow window;
  // The all-zero window is the signal for too few rates: callers test sorted_count < 1 before they
  // index anything.
  if (stored_count < MIN_PRELIMINARY_RATES) return window;
  // The last stored rate never takes part, here as in both phases.
  const int32_t n = stored_count - 1;
  window.sorted_count = n;
  if (stored_count < PRELIMINARY_TRIM_FROM) {
    window.stats_first = 0;
    window.stats_count = n;
    window.range_low = 0;
    window.range_high = n - 1;
  } else {
    // The mean and deviation drop a fixed five rates at each end, while the range drops a tenth.
    // With 50 stored rates n is 49 and tenth is 4: the statistics cover sorted indexes 5 to 43,
    // the range 4 to 44.
    const int32_t tenth = n / 10;
    window.stats_first = 5;
    window.stats_count = n - 10;
    window.range_low = tenth;
    window.range_high = n - 1 - tenth;
  }
  return window;
}

double bin_width_for_range(double range_mbps) {
  const double width =
      range_mbps < 1.0 ? range_mbps * 0.25 : range_mbps * 0.125;
  // Only a width of exactly zero is replaced, as it would make range_around collapse to a single
  // point; a tiny nonzero range keeps its tiny width.
  return width == 0.0 ? FALLBACK_BIN_WIDTH_MBPS : width;
}

PreliminaryResult preliminary_statistics(RateSamples& samples) {
  PreliminaryResult result;
  const PreliminaryWindow window = preliminary_window(samples.count);
  if (window.sorted_count < 1) return result;
  const std::span<const double> stored(samples.rates);
  const std::span<double> sorted(samples.sorted);
  // Sorting goes into a separate array, so samples.rates keeps its order of arrival and its count.
  sort_ascending(stored, sorted, window.sorted_count);
  const std::span<const double> used =
      std::span<const double>(sorted).subspan(window.stats_first,
                                              window.stats_count);
  result.mean_rate = sample_mean(used, window.stats_count);
  result.std_dev = sample_std_dev(used, window.stats_count);
  result.bin_width =
      bin_width_for_range(sorted[window.range_high] - sorted[window.range_low]);
  return result;
}

bool quick_termination_due(double cov, bool requested) {
  return requested || cov < QUICK_TERMINATION_COV;
}

bool run_ends_early(double cov, bool quick_requested, bool full_run) {
  if (quick_requested) return true;
  // The request was handled above, so false is passed and the noise alone decides.
  return !full_run && quick_termination_due(cov, false);
}

double preliminary_capacity_low(const RateSamples& samples) {
  const PreliminaryWindow window = preliminary_window(samples.count);
  // With too few rates the bound is 0.0, for which the plan keeps its default schedule.
  if (window.sorted_count < 1) return 0.0;
  return samples.sorted[window.range_low];
}

PhaseTrains phase_trains(const PathCalibration& calibration) {
  PhaseTrains trains;
  // Phase I: pairs (three packets with packet 0) of the average size.
  const double average_size =
      0.5 * (calibration.min_packet_size + calibration.max_packet_size) +
      calibration.header_bytes;
  trains.phase_one_bits = 3.0 * average_size * 8.0;
  // The extra one is packet 0: a longest train of 48 with 12000 bits per packet puts 49 * 12000 =
  // 588000 bits on the path.
  trains.phase_two_bits =
      static_cast<double>(calibration.max_train_length + 1) *
      calibration.packet_bits;
  return trains;
}

const char* quick_termination_reason(bool requested) {
  return requested ? " - Requested Quick Termination"
                   : "`Quick Termination' - Sufficiently low measurement noise";
}

CapacityRange range_around(double centre_mbps, double bin_width_mbps) {
  return CapacityRange{centre_mbps - 0.5 * bin_width_mbps,
                       centre_mbps + 0.5 * bin_width_mbps};
}

// Seven good trains of length n; keeps the rates whose dispersion the
// receiving host can resolve.
static void measure_length(const PathCalibration& calibration, int32_t n,
                           RateSamples& samples, TrainSession& session,
                           RunPlan& plan) {
  // Dispersion runs from packet 1 to packet n, so n - 1 packets' bits pass in that time: 108000
  // for n = 10 at 12000 bits each. The threshold scales with the same n - 1 gaps.
  const int32_t bits = (n - 1) * calibration.packet_bits;
  const double threshold_usec = (n - 1) * calibration.min_dispersion;
  for (int32_t good = 0; good < PRELIMINARY_TRAINS_PER_LENGTH; ++good) {
    const GoodTrain train = receive_good_train(session, n, bits, threshold_usec);
    say_rate(Level::VERBOSE, train.rate_mbps);
    // The load counts n + 1 packets, since packet 0 is sent as well although it is left out of the
    // rate.
    plan_train_done(plan, PlanStage::PRELIMINARY,
                    static_cast<double>(n + 1) * calibration.packet_bits,
                    session.sender_pause_usec, session.spacing_ms,
                    plan_clock_s());
    // A rate that is not accepted, or finds the array full, is dropped, yet its train still counts
    // towards the seven.
    if (train.accepted && samples.count < MAX_RATE_SAMPLES) {
      samples.rates[samples.count++] = train.rate_mbps;
    }
  }
}

PreliminaryResult run_preliminary(const PathCalibration& calibration,
                                  bool quick_termination, bool full_run,
                                  RateSamples& samples, TrainSession& session,
                                  RunPlan& plan) {
  say(Level::VERBOSE,
      "\n--Preliminary measurements with increasing packet train lengths--\n");
  send_train_order(session, proto::SET_PACKET_SIZE,
                   calibration.max_packet_size);
  const int32_t upper =
      std::min(calibration.max_train_length, PRELIMINARY_MAX_LENGTH);
  const bool timed = plan_timed(plan);
  // Lengths 2 to 10 make 9 * 7 = 63 trains. The max keeps the total from going negative when upper
  // is below 1, where the loop does not run either.
  progress_stage(Stage::PRELIMINARY,
                 PRELIMINARY_TRAINS_PER_LENGTH * std::max(upper - 1, 0),
                 timed ? preliminary_pause_ms(plan, upper,
                                              calibration.packet_bits)
                       : calibration.train_spacing_ms);
  plan_stage_begins(plan, plan_clock_s());
  for (int32_t n = 2; n <= upper; ++n) {
    say(Level::VERBOSE, "  Train length: %d -> ", n);
    // A planned run's pause follows each length's bits.
    if (timed) {
      const int32_t pause_ms =
          preliminary_pause_ms(plan, n, calibration.packet_bits);
      // The sender gets a new spacing order only when the pause differs from the session's current
      // one, and before the train of that length is ordered.
      if (pause_ms != session.spacing_ms) {
        send_train_order(session, proto::SET_TRAIN_SPACING, pause_ms);
      }
    }
    order_train(session, n);
    measure_length(calibration, n, samples, session, plan);
    say(Level::VERBOSE, "\n");
  }

  if (samples.count < MIN_PRELIMINARY_RATES) {
    say(Level::NORMAL,
        "\n--> Too few usable measurements (%d) to estimate the capacity "
        "resolution.\n",
        samples.count);
    terminate_session(-1);
  }
  const PreliminaryResult result = preliminary_statistics(samples);
  say(Level::NORMAL, "\n\t--> Capacity Resolution: ");
  say_rate(Level::NORMAL, result.bin_width);
  say(Level::NORMAL, "\n");

  // With two stored rates only one is used and the deviation is NaN, so cov is NaN too and fails
  // the noise test; the run then ends only on request. A deviation of 3 around a mean of 100 gives
  // 0.03, which counts as low noise.
  const double cov = result.std_dev / result.mean_rate;
  // The record is filled before the early exit below, so a run that ends there has these values as
  // well.
  run_record.resolution_mbps = result.bin_width;
  run_record.cov = cov;
  const double capacity_low = preliminary_capacity_low(samples);
  run_record.capacity_low_mbps = capacity_low;
  if (run_ends_early(cov, quick_termination, full_run)) {
    say(Level::NORMAL, "%s", quick_termination_reason(quick_termination));
    say(Level::NORMAL, "\n\n--> Coefficient of variation: %.3f \n", cov);
    const CapacityRange range = range_around(result.mean_rate, result.bin_width);
    run_record.method = quick_termination ? Method::QUICK_REQUESTED
                                          : Method::QUICK_LOW_NOISE;
    print_final_estimate(range.low, range.high);
    if (quick_estimate_is_lower_bound(run_record.method, cov)) {
      progress_erase();
      fprintf(stderr,
              "vantorel_rcv: noise above the quick-termination threshold "
              "(coefficient of variation %.3f, threshold %.3f): this quick "
              "estimate is a lower bound; run without -Q for a full "
              "measurement\n",
              cov, QUICK_TERMINATION_COV);
    }
    terminate_session(0);
  }
  plan_after_preliminary(plan, capacity_low, phase_trains(calibration),
                         plan_clock_s());
  return result;
}

}  // namespace rcv
