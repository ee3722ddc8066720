// Phase II: long trains of the largest packets, whose trimmed mean or mode
// gives the asymptotic dispersion rate (ADR).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "common/protocol.h"
#include "receiver/output.h"
#include "receiver/phase_two.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/session_end.h"
#include "receiver/state.h"
#include "receiver/stats.h"

namespace rcv {

// Thresholds of the one-mode rule: the mode stands for the ADR only when
// the rates are tight and not far below the preliminary mean.
constexpr double ADR_MODE_MAX_COV = 0.05;
// Both thresholds are compared strictly, so a value exactly on either one falls back to the
// trimmed mean.
constexpr double ADR_MODE_MIN_MEAN_RATIO = 0.9;

TrimmedRange phase_two_trim(int32_t accepted) {
  TrimmedRange range;
  // The default counts of 0 stand for "no statistics". At 21 accepted the formula below would also
  // give 21 - 1 - 20 = 0, and with fewer it would go negative.
  if (accepted < MIN_PHASE_TWO_RATES) return range;
  // Of the accepted - 1 sorted rates, the mean leaves ten out at each end;
  // the deviation keeps one more at the high end.
  range.mean_count = accepted - 1 - 2 * PHASE_TWO_TRIM;
  // All 500 accepted give 479 and 480, ending at index 489 of 499 sorted rates. With 22 accepted
  // the mean rests on one rate, but the deviation still has two to compare.
  range.sd_count = range.mean_count + 1;
  return range;
}

TrimmedStats phase_two_statistics(std::span<const double> sorted,
                                  int32_t accepted) {
  const TrimmedRange range = phase_two_trim(accepted);
  // This must come before subspan, which is undefined when the span holds fewer than the ten rates
  // to be skipped.
  if (range.mean_count < 1) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return TrimmedStats{nan, nan};
  }
  const std::span<const double> from = sorted.subspan(range.first);
  return TrimmedStats{sample_mean(from, range.mean_count),
                      sample_std_dev(from, range.sd_count)};
}

static double mode_centre(const ModeRecord& mode) {
  return (mode.mode_low + mode.mode_high) * 0.5;
}

// Picks by the number of modes: none gives the trimmed mean, one gives its centre if the rates
// support it, and several give the centre of the one with the best figure of merit.
double estimate_adr(const ModeTable& modes, int32_t n,
                    const TrimmedStats& stats, double mean_rate) {
  if (modes.count == 0) return stats.mean;
  if (modes.count == 1) {
    // For a mean of 95, a deviation of 3.8 and a preliminary mean of 100, the ratios are 0.04 and
    // 0.95, so the mode centre is used. A NaN mean makes both tests false and is returned as it
    // is.
    const bool tight = stats.sd / stats.mean < ADR_MODE_MAX_COV;
    const bool near = stats.mean / mean_rate > ADR_MODE_MIN_MEAN_RATIO;
    return tight && near ? mode_centre(modes.modes[0]) : stats.mean;
  }
  say(Level::VERBOSE,
      "\n    WARNING: Phase II did not lead to unimodal distribution.\n"
      "        The ADR estimate may be wrong. Run again later. \n\n");
  // If no figure of merit is above 0, the first mode stays chosen.
  int32_t chosen = 0;
  double best = 0.0;
  for (int32_t i = 0; i < modes.count; ++i) {
    const ModeRecord& mode = modes.modes[i];
    const double merit = figure_of_merit(mode, n);
    say(Level::VERBOSE, "\t");
    say_rate(Level::VERBOSE, mode.mode_low);
    say(Level::VERBOSE, "to");
    say_rate(Level::VERBOSE, mode.mode_high);
    say(Level::VERBOSE, " - Figure of merit: %.2f\n", merit);
    // Strictly greater, so the earlier mode wins a tie.
    if (merit > best) {
      best = merit;
      chosen = i;
    }
  }
  return mode_centre(modes.modes[chosen]);
}

// Receives the good Phase II trains, storing the accepted rates.
static void measure_trains(const PathCalibration& calibration,
                           const PreliminaryResult& preliminary,
                           int32_t planned, PhaseTwoRates& rates,
                           TrainSession& session, RunPlan& plan) {
  const int32_t n = calibration.max_train_length;
  // As in Phase I, the rate counts n - 1 packets and the threshold scales with it, while the run
  // plan is charged for n + 1. Length and size stay the same for the whole phase, so all of these
  // are computed once.
  const int32_t bits =
      (n - 1) * (calibration.max_packet_size + calibration.header_bytes) * 8;
  const double threshold_usec = (n - 1) * calibration.min_dispersion;
  const double train_bits =
      static_cast<double>(n + 1) * calibration.packet_bits;
  for (int32_t good = 1; good <= planned; ++good) {
    const GoodTrain train = receive_good_train(session, n, bits, threshold_usec);
    plan_train_done(plan, PlanStage::PHASE_TWO, train_bits,
                    session.sender_pause_usec, session.spacing_ms,
                    plan_clock_s());
    say(Level::VERBOSE, "\tMeasurement-%4d out of %3d:", good, planned);
    say_rate(Level::VERBOSE, train.rate_mbps);
    say(Level::VERBOSE, " (%.0f usec)", train.dispersion_usec);
    bool may_stop = false;
    // The first test rejects unusable trains, the second keeps the write inside the array. Only a
    // stored rate is passed to phase_two_may_stop, so the phase cannot end on an ignored train.
    if (train.accepted && rates.count < PHASE_TWO_TRAINS) {
      rates.rates[rates.count++] = train.rate_mbps;
      may_stop =
          phase_two_may_stop(plan, train.rate_mbps, preliminary.bin_width);
    } else {
      say(Level::VERBOSE, " (ignored)");
    }
    say(Level::VERBOSE, "\n");
    // The break waits until the measurement's output line is finished. The flag is set here
    // because run_phase_two only knew the planned number of trains, not that the phase would end
    // before it.
    if (may_stop) {
      run_record.shortened_phase_two = true;
      break;
    }
  }
}

double run_phase_two(const PathCalibration& calibration,
                     const PreliminaryResult& preliminary,
                     TrainSession& session, PhaseTwoRates& rates,
                     ModeTable& modes, RunPlan& plan) {
  sleep(1);
  const int32_t planned = phase_two_trains(plan);
  const int32_t pause_ms = phase_two_pause_ms(plan);
  // Must be set before measure_trains, which may still turn it to true; setting it afterwards
  // would wipe out an early stop.
  run_record.shortened_phase_two = planned < PHASE_TWO_TRAINS;
  say(Level::NORMAL,
      "\n\n-- Phase II: Estimate Asymptotic Dispersion Rate (ADR) -- \n\n");
  // Long trains need a longer pause for the path's queues to drain.
  send_train_order(session, proto::SET_TRAIN_SPACING, pause_ms);
  send_train_order(session, proto::SET_TRAIN_LEN,
                   calibration.max_train_length);
  send_train_order(session, proto::SET_PACKET_SIZE,
                   calibration.max_packet_size);
  say(Level::NORMAL,
      "\t-- Number of trains: %d - Train length: %d - Packet size: %dB\n",
      planned, calibration.max_train_length,
      calibration.max_packet_size + calibration.header_bytes);
  skip_train_id(session);
  progress_stage(Stage::PHASE_TWO, planned, pause_ms);
  plan_stage_begins(plan, plan_clock_s());

  // Resetting the counts is enough to empty both tables; older rates may remain in the arrays
  // beyond rates.count.
  rates.count = 0;
  modes.count = 0;
  measure_trains(calibration, preliminary, planned, rates, session, plan);

  const int32_t sorted_count = std::max(rates.count - 1, 0);
  sort_ascending(std::span<const double>(rates.rates), rates.sorted,
                 sorted_count);
  std::array<int16_t, PHASE_TWO_TRAINS> available{};
  collect_modes(rates.sorted, sorted_count, preliminary.bin_width, available,
                modes, "\n-- Local modes : In Phase II --\n", Level::VERBOSE);

  // Checked before the statistics, which would be NaN below this count. The -1 reaches the calling
  // shell as 255, since only the low eight bits of an exit status are kept.
  if (rates.count < MIN_PHASE_TWO_RATES) {
    say(Level::NORMAL,
        "\n--> Too few Phase II measurements (%d) to estimate the ADR.\n",
        rates.count);
    terminate_session(-1);
  }
  // Takes the number of accepted rates and subtracts the one itself, whereas estimate_adr below
  // takes the number of sorted rates. Passing sorted_count here would trim one rate too many.
  const TrimmedStats stats = phase_two_statistics(rates.sorted, rates.count);
  const double adr =
      estimate_adr(modes, sorted_count, stats, preliminary.mean_rate);
  run_record.adr_mbps = adr;
  say(Level::VERBOSE, "--> Asymptotic Dispersion Rate (ADR) estimate:");
  say_rate(Level::VERBOSE, adr);
  say(Level::VERBOSE, "\n");
  return adr;
}

}  // namespace rcv
