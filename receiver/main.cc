// vantorel_rcv: the measuring end. Connects to vantorel_snd, requests probe
// trains and estimates the capacity of the path from their dispersion.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "receiver/banner.h"
#include "receiver/calibration.h"
#include "receiver/interrupt.h"
#include "receiver/options.h"
#include "receiver/output_files.h"
#include "receiver/phases.h"
#include "receiver/plan.h"
#include "receiver/preliminary.h"
#include "receiver/progress.h"
#include "receiver/run_record.h"
#include "receiver/rtt.h"
#include "receiver/run.h"
#include "receiver/sender_address.h"
#include "receiver/sockets.h"
#include "receiver/state.h"

int main(int argc, char** argv) {
  // A reader of stdout or of a piped log that has gone away is a failed
  // write, reported and ending the run with 255 after the goodbyes, not a
  // death that leaves the sender and the JSON record without an ending.
  signal(SIGPIPE, SIG_IGN);
  rcv::ReceiverOptions options;
  switch (rcv::parse_options(argc, argv, options)) {
    case rcv::ParseResult::HELP:
      rcv::print_help();
      return -1;
    case rcv::ParseResult::LONG_HELP:
      rcv::print_long_help();
      return 0;
    case rcv::ParseResult::VERSION:
      rcv::print_version();
      return 0;
    case rcv::ParseResult::TOO_LONG:
      return -1;
    case rcv::ParseResult::OK:
      break;
  }
  rcv::normal_output = options.normal_output;
  rcv::verbose_output = options.verbose_output;
  rcv::sender_name = options.sender_name;
  // With the record on stdout, stdout holds that one document and every
  // line of text goes to stderr.
  if (strcmp(options.json_name.data(), "-") == 0) rcv::screen = stderr;

  rcv::open_files(options);
  if (options.option_errors != 0 || !options.sender_given) {
    if (!options.sender_given && !options.sender_value_missing) {
      fputs("Need to specify sender's hostname!\n", stderr);
    }
    rcv::print_usage_line();
    return -1;
  }
  rcv::open_run_record(options.json_name.data());
  // A time budget counts from here: the lookup, the connection and the
  // round trips are part of the run the user waits for.
  const double start_s = rcv::plan_clock_s();
  rcv::SenderAddresses sender;
  if (!rcv::resolve_sender(options.sender_name.data(), sender)) {
    fprintf(stderr, "%s: unknown host\n", options.sender_name.data());
    char reason[320];
    snprintf(reason, sizeof reason, "%s: unknown host",
             options.sender_name.data());
    rcv::record_failure(reason);
    return -1;
  }
  rcv::echo_command_line(argc, argv);
  rcv::print_run_banner();
  rcv::open_sockets(sender);
  // From here on the sender can be told that the run ends, and a person at
  // a terminal can be shown how far it has come.
  rcv::install_interrupt_handlers();
  rcv::progress_enable(options.normal_output && isatty(STDERR_FILENO) != 0);

  // The run's records: they live here for the whole run and travel to the
  // stages as arguments. Every stage below may end the process itself.
  rcv::PathCalibration calibration;
  rcv::RateSamples samples;
  rcv::TrainSession session;
  rcv::RunPlan plan;
  rcv::record_stage("rtt");
  rcv::first_echo_wait_ms =
      static_cast<int>(options.first_echo_wait_s * 1000.0);
  const double rtt_ms = rcv::measure_rtt();
  rcv::plan_start(plan, options.time_budget_s, options.max_load_percent,
                  rtt_ms, start_s);
  // The fixed schedule's duration means nothing to a planned run, which
  // says so itself when it cannot keep its budget.
  if (!rcv::plan_timed(plan)) {
    rcv::progress_run_starts(rtt_ms, rcv::train_spacing_for_rtt(rtt_ms),
                             options.quick_termination);
  }
  rcv::record_stage("calibration");
  rcv::run_calibration(rtt_ms, calibration, samples, session, plan);
  rcv::record_stage("preliminary");
  const rcv::PreliminaryResult preliminary =
      rcv::run_preliminary(calibration, options.quick_termination,
                           options.full_run, samples, session, plan);
  rcv::run_phases(calibration, preliminary, samples, session, plan);
}
