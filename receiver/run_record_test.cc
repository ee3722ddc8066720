#include "receiver/run_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "common/protocol.h"

namespace rcv {
namespace {

using nlohmann::json;

RunRecord finished_quick_run(double cov) {
  RunRecord r;
  r.start.tv_sec = 1798714180;  // 2026-12-31T10:49:40Z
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
  constexpr Case cases[] = {
      {"error", 255, "failed"},
      {"SIGINT", 130, "interrupted"},
      {"SIGTERM", 143, "interrupted"},
      {"SIGHUP", 129, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r = finished_quick_run(0.01);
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
  const json j = json::parse(run_record_json(r, "bad\xff" "name", 0, 1.0));
  EXPECT_TRUE(j["sender"]["name"].is_string());
  // Nothing measured yet: every number is null and no address is known.
  const json empty = json::parse(run_record_json(RunRecord{}, "", 255, NAN));
  EXPECT_TRUE(empty["sender"]["name"].is_null());
  EXPECT_TRUE(empty["sender"]["address"].is_null());
  EXPECT_TRUE(empty["duration_s"].is_null());
  EXPECT_TRUE(empty["rtt_ms"].is_null());
}

TEST(RunRecord, ProbeBytesFollowTheOrders) {
  RunRecord saved = run_record;
  run_record = RunRecord{};
  record_order(proto::make_ctrl_word(proto::SET_TRAIN_LEN, 9));
  record_order(proto::make_ctrl_word(proto::SET_PACKET_SIZE, 1472));
  record_transmission();  // 10 packets of 1500 bytes
  record_order(proto::make_ctrl_word(proto::SET_TRAIN_LEN, 1));
  record_transmission();  // 2 more
  EXPECT_EQ(run_record.probe_bytes, 12 * 1500);
  run_record = saved;
}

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
