/*
 * Checks the JSON form of a RunRecord and the counters and output behind it. Most tests take the
 * record built by finished_quick_run, change a few fields, pass it with a sender name, exit status
 * and duration to run_record_json, and parse the text back, so invalid JSON fails as well as a
 * wrong value. The last two tests work through shared state instead: the global run_record that
 * record_order and record_transmission update, and the destination that open_run_record sets
 * before write_run_record uses it.
 */
#include "receiver/run_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "common/protocol.h"
#include "common/version.h"

namespace rcv {
namespace {

using nlohmann::json;

// Builds the record of a quick run that ended with an estimate. The end time, ADR, stage and
// reason are left at their defaults, which the tests rely on or fill in themselves. The noise
// figure is a parameter because it can decide whether the estimate is only a lower bound.
RunRecord finished_quick_run(double cov) {
  RunRecord r;
  r.start.tv_sec = 1798714180;  // 2026-12-31T10:49:40Z
  // A small count that must print as .000005: without zero padding to six digits it would read as
  // half a second.
  r.start.tv_usec = 5;
  snprintf(r.sender_address.data(), r.sender_address.size(), "2001:db8::5");
  snprintf(r.local_address.data(), r.local_address.size(), "2001:db8::9");
  r.method = Method::QUICK_REQUESTED;
  r.low_mbps = 97.5;
  r.high_mbps = 102.5;
  r.resolution_mbps = 5.0;
  r.cov = cov;
  r.rtt_ms = 0.4;
  r.probe_packet_bytes = 1500;
  r.probe_bytes = 123000;
  return r;
}

TEST(RunRecordJson, AnEstimateParsesWithEveryField) {
  // The duration is an argument of its own and is not worked out from the record, whose end time
  // is still unset here.
  const json j = json::parse(
      run_record_json(finished_quick_run(0.01), "snd.example", 0, 44.25));
  EXPECT_EQ(j["status"], "estimate");
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_EQ(j["sender"]["name"], "snd.example");
  EXPECT_EQ(j["sender"]["address"], "2001:db8::5");
  EXPECT_EQ(j["receiver"]["address"], "2001:db8::9");
  EXPECT_EQ(j["start_time"], "2026-12-31T10:49:40.000005Z");
  EXPECT_DOUBLE_EQ(j["duration_s"].get<double>(), 44.25);
  EXPECT_EQ(j["method"], "quick_termination_requested");
  EXPECT_EQ(j["lower_bound"], false);
  EXPECT_DOUBLE_EQ(j["low_mbps"].get<double>(), 97.5);
  EXPECT_DOUBLE_EQ(j["high_mbps"].get<double>(), 102.5);
  EXPECT_DOUBLE_EQ(j["resolution_mbps"].get<double>(), 5.0);
  EXPECT_DOUBLE_EQ(j["coefficient_of_variation"].get<double>(), 0.01);
  // Not measured in a quick run: null, not a made-up number.
  EXPECT_TRUE(j["adr_mbps"].is_null());
  EXPECT_DOUBLE_EQ(j["rtt_ms"].get<double>(), 0.4);
  EXPECT_EQ(j["probe_packet_bytes"], 1500);
  EXPECT_EQ(j["probe_bytes"], 123000);
  EXPECT_FALSE(j.contains("reason"));
  EXPECT_EQ(j["version"], proto::VERSION);
  // The ports are written out as numbers, so changing the protocol's constants fails here instead
  // of passing unnoticed.
  EXPECT_EQ(j["tcp_port"], 48699);
  EXPECT_EQ(j["udp_port"], 48698);
  EXPECT_EQ(j["sender_is_local"], false);
  EXPECT_EQ(j["stage_reached"], "done");
  // The end is noted when the record is written; until then it is unknown.
  EXPECT_TRUE(j["end_time"].is_null());
}

TEST(RunRecordJson, TheEndTimeHasTheStartTimesForm) {
  RunRecord r = finished_quick_run(0.01);
  // 3661 s is 1 h 1 min 1 s, which moves the hour, the minute and the second: 10:49:40 becomes
  // 11:50:41.
  r.end.tv_sec = r.start.tv_sec + 3661;
  // The largest microsecond value. Rounding in place of exact digits would carry into the next
  // second and give 11:50:42.
  r.end.tv_usec = 999999;
  const json j = json::parse(run_record_json(r, "s", 0, 3661.999994));
  EXPECT_EQ(j["end_time"], "2026-12-31T11:50:41.999999Z");
}

// The exit status and the noted stage go in together. The first and fourth rows differ only in the
// status, 0 against 255, and that alone turns "done" into "preliminary".
TEST(RunRecordJson, TheStageReachedIsTheLastEnteredOrDone) {
  struct Case {
    const char* name;
    int exit_status;
    Method method;
    const char* stage;    // the last stage the run entered
    const char* reached;  // what the record says
  };
  constexpr Case cases[] = {
      // An estimate ends the run, from whichever stage gave it.
      {"quick estimate", 0, Method::QUICK_REQUESTED, "preliminary", "done"},
      {"full estimate", 0, Method::PHASE_ONE_MODE, "selection", "done"},
      {"coalescence estimate", 0, Method::COALESCENCE_TEST, "coalescence_test",
       "done"},
      // A stage noted its estimate, but the run failed after it (the log
      // could not be written): not done.
      {"failed after the estimate", 255, Method::QUICK_REQUESTED, "preliminary",
       "preliminary"},
      {"failed in Phase II", 255, Method::NONE, "phase_two", "phase_two"},
      {"interrupted in calibration", 130, Method::NONE, "calibration",
       "calibration"},
      {"no connection", 255, Method::NONE, "setup", "setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = finished_quick_run(0.01);
    r.method = c.method;
    r.stage = c.stage;
    const json j = json::parse(run_record_json(r, "s", c.exit_status, 1.0));
    EXPECT_EQ(j["stage_reached"], c.reached);
  }
}

TEST(RunRecordJson, TheLocalSenderIsKnownOnceConnected) {
  RunRecord r = finished_quick_run(0.01);
  r.sender_is_local = true;
  EXPECT_EQ(json::parse(run_record_json(r, "s", 0, 1.0))["sender_is_local"],
            true);
  // An empty address stands for a run that never connected. The flag is still true at this point,
  // so null shows that it is not reported without an address to back it.
  r.sender_address[0] = '\0';
  EXPECT_TRUE(json::parse(run_record_json(r, "s", 255, 1.0))["sender_is_local"]
                  .is_null());
}

// Without a time budget or load limit the plan is null, but the train counts and the average load
// are still reported. With them set, the plan must repeat the settings and tell whether the
// estimate came from a shortened phase.
TEST(RunRecordJson, PlanOnlyWithABudgetTrainsAndLoadAlways) {
  RunRecord r = finished_quick_run(0.01);
  // The order is calibration, preliminary, Phase I, Phase II, as the four checks below show. A
  // stage with no trains reports 0, not null.
  r.plan_trains = {18, 63, 0, 0};
  r.capacity_low_mbps = 50.0;
  r.probe_bytes = 6250000;  // 50 Mbit in 10 s: 10 % of 50 Mbit/s
  const json fixed = json::parse(run_record_json(r, "s", 0, 10.0));
  EXPECT_TRUE(fixed["plan"].is_null());
  EXPECT_EQ(fixed["trains"]["calibration"], 18);
  EXPECT_EQ(fixed["trains"]["preliminary"], 63);
  EXPECT_EQ(fixed["trains"]["phase_one"], 0);
  EXPECT_EQ(fixed["trains"]["phase_two"], 0);
  // 6250000 bytes are 50 Mbit; over the 10 s passed in that is 5 Mbit/s, a tenth of the 50 Mbit/s
  // capacity.
  EXPECT_DOUBLE_EQ(fixed["average_load_percent"].get<double>(), 10.0);

  struct Case {
    const char* name;
    Method method;
    bool one_short;
    bool two_short;
    int exit_status;
    bool from_shortened;
  };
  const Case cases[] = {
      {"mode of a shortened Phase I", Method::PHASE_ONE_MODE, true, false, 0,
       true},
      {"mode of Phase I, Phase II shortened", Method::PHASE_ONE_MODE, false,
       true, 0, false},
      {"ADR of a shortened Phase II", Method::ADR_MODE, true, true, 0, true},
      {"lower bound of a shortened Phase II", Method::ADR_LOWER_BOUND, false,
       true, 0, true},
      {"quick estimate: no phase", Method::QUICK_LOW_NOISE, false, false, 0,
       false},
      {"failed run: no estimate", Method::ADR_MODE, true, true, 255, false},
  };
  // The same record is reused, so each pass must set every field that varies between rows. The
  // capacity of 50 set above carries over and is checked in the plan.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.method = c.method;
    r.time_budget_s = 60.0;
    r.max_load_percent = 5.0;
    r.plan_pause_ms = {240, 53, 8, 118};
    r.planned_s = 59.5;
    r.shortened_phase_one = c.one_short;
    r.shortened_phase_two = c.two_short;
    const json j = json::parse(run_record_json(r, "s", c.exit_status, 41.0));
    const json& plan = j["plan"];
    ASSERT_TRUE(plan.is_object());
    EXPECT_DOUBLE_EQ(plan["time_budget_s"].get<double>(), 60.0);
    EXPECT_DOUBLE_EQ(plan["max_load_percent"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(plan["capacity_low_mbps"].get<double>(), 50.0);
    EXPECT_EQ(plan["pause_ms"]["calibration"], 240);
    EXPECT_EQ(plan["pause_ms"]["phase_two"], 118);
    EXPECT_DOUBLE_EQ(plan["time_planned_s"].get<double>(), 59.5);
    // The time taken is the duration argument, 41 s, while the planned time comes from the record.
    EXPECT_DOUBLE_EQ(plan["time_taken_s"].get<double>(), 41.0);
    EXPECT_EQ(plan["sender_pauses_whole_seconds"], false);
    // Each flag that is set adds one stage, so two give 2. The cast makes the sum unsigned like
    // size(). The failed run still lists both of its shortened stages.
    EXPECT_EQ(plan["shortened_stages"].size(),
              static_cast<size_t>(c.one_short) + c.two_short);
    EXPECT_EQ(plan["estimate_from_shortened_stage"], c.from_shortened);
  }
}

TEST(RunRecordJson, LowerBoundsAreSaidSo) {
  struct Case {
    const char* name;
    Method method;
    double cov;
    bool lower_bound;
  };
  constexpr Case cases[] = {
      {"-Q on a quiet path", Method::QUICK_REQUESTED, 0.049, false},
      {"-Q at the threshold", Method::QUICK_REQUESTED, 0.05, true},
      {"-Q on a noisy path", Method::QUICK_REQUESTED, 0.3, true},
      {"-Q with no noise figure", Method::QUICK_REQUESTED, NAN, false},
      {"low noise ended the run", Method::QUICK_LOW_NOISE, 0.01, false},
      {"Phase I aborted", Method::ADR_LOWER_BOUND, 0.3, true},
      {"Phase I mode", Method::PHASE_ONE_MODE, 0.3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = finished_quick_run(c.cov);
    r.method = c.method;
    const json j = json::parse(run_record_json(r, "s", 0, 1.0));
    EXPECT_EQ(j["lower_bound"], c.lower_bound);
  }
}

TEST(RunRecordJson, FailuresCarryTheirReasonAndStatus) {
  struct Case {
    const char* name;
    int exit_status;
    const char* status;
  };
  // The interrupted rows use 128 plus the signal number: SIGHUP 1 gives 129, SIGINT 2 gives 130
  // and SIGTERM 15 gives 143.
  constexpr Case cases[] = {
      {"error", 255, "failed"},
      {"SIGINT", 130, "interrupted"},
      {"SIGTERM", 143, "interrupted"},
      {"SIGHUP", 129, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = finished_quick_run(0.01);
    // A bare quote would end the JSON string early and a raw newline is not allowed inside one, so
    // the parse succeeds only if both are escaped.
    snprintf(r.reason.data(), r.reason.size(), "why \"quoted\"\n");
    const json j = json::parse(run_record_json(r, "s", c.exit_status, 3.0));
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["exit_status"], c.exit_status);
    EXPECT_EQ(j["reason"], "why \"quoted\"\n");
    // A failed run has no estimate, whatever the stages noted before.
    EXPECT_TRUE(j["method"].is_null());
    EXPECT_TRUE(j["low_mbps"].is_null());
    EXPECT_EQ(j["lower_bound"], false);
  }
}

TEST(RunRecordJson, BytesThatAreNotUtf8DoNotCostTheRecord) {
  RunRecord r = finished_quick_run(0.01);
  // The byte 0xff occurs nowhere in valid UTF-8, and the parser rejects such text. The name must
  // still be a string, but what replaces the bad byte is left open.
  const json j = json::parse(run_record_json(r, "bad\xff" "name", 0, 1.0));
  EXPECT_TRUE(j["sender"]["name"].is_string());
  // Nothing measured yet: every number is null and no address is known.
  const json empty = json::parse(run_record_json(RunRecord{}, "", 255, NAN));
  EXPECT_TRUE(empty["sender"]["name"].is_null());
  EXPECT_TRUE(empty["sender"]["address"].is_null());
  // JSON has no NaN, so an unknown duration has to be written as null for the record to parse.
  EXPECT_TRUE(empty["duration_s"].is_null());
  EXPECT_TRUE(empty["rtt_ms"].is_null());
  // No probe was ever sized: not a probe of 0 bytes.
  EXPECT_TRUE(empty["probe_packet_bytes"].is_null());
  // A total can truly be zero, so unlike the packet size it is a number even when nothing was
  // sent.
  EXPECT_EQ(empty["probe_bytes"], 0);
}

TEST(RunRecord, ProbeBytesFollowTheOrders) {
  // The counters live in the global record, so it is saved here and put back at the end to keep
  // this test from affecting others.
  RunRecord saved = run_record;
  run_record = RunRecord{};
  // The order carries one less than the number of packets: 9 stands for 10, and the later 1 for 2.
  record_order(proto::make_ctrl_word(proto::SET_TRAIN_LEN, 9));
  record_order(proto::make_ctrl_word(proto::SET_PACKET_SIZE, 1472));
  record_transmission();  // 10 packets of 1500 bytes
  record_order(proto::make_ctrl_word(proto::SET_TRAIN_LEN, 1));
  // The packet size ordered earlier still applies, as only the length has changed. The total is 10
  // + 2 packets of 1500 bytes, or 18000.
  record_transmission();  // 2 more
  EXPECT_EQ(run_record.probe_bytes, 12 * 1500);
  run_record = saved;
}

// EXPECT_EXIT runs its block in a child process, so neither the exit nor the opened output touches
// the test program. Status 7 means write_run_record returned false, and the text is matched
// against standard error.
TEST(RunRecordDeathTest, ARecordThatCannotBeWrittenIsAFailure) {
  // /dev/full takes the open and fails the write, the flush or the close.
  EXPECT_EXIT(
      {
        open_run_record("/dev/full");
        exit(write_run_record(0) ? 0 : 7);
      },
      testing::ExitedWithCode(7),
      "vantorel_rcv: cannot write JSON file '/dev/full': No space left on "
      "device\n");
  EXPECT_EXIT(
      {
        if (freopen("/dev/full", "w", stdout) == nullptr) exit(3);
        open_run_record("-");
        exit(write_run_record(0) ? 0 : 7);
      },
      testing::ExitedWithCode(7),
      "cannot write the JSON record to standard output: No space left");
}

}  // namespace
}  // namespace rcv
