#include "receiver/partial_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "receiver/output_capture_test_util.h"
#include "receiver/run_record.h"

namespace rcv {
namespace {

using nlohmann::json;

// The records a run holds when an interrupt comes, filled as the phases
// leave them. The tests keep them static: the mode table alone is large.
struct Measured {
  RateSamples phase_one;
  ModeTable modes;
  PhaseTwoRates phase_two;
};

PartialSources after_preliminary(Measured& m) {
  PartialSources s;
  s.stage = PartialStage::PHASE_ONE;
  s.preliminary.mean_rate = 95.25;
  s.preliminary.bin_width = 0.4;
  s.cov = 0.125;
  s.phase_one_rates = &m.phase_one;
  return s;
}

// Phase I done with two modes, Phase II under way with rates rates of
// 84 Mbps each.
PartialSources in_phase_two(Measured& m, int32_t rates) {
  PartialSources s = after_preliminary(m);
  m.phase_one.count = 1000;
  m.modes.count = 2;
  m.modes.modes[0].mode_low = 99.4;
  m.modes.modes[0].mode_high = 99.8;
  m.modes.modes[0].mode_count = 134;
  m.modes.modes[1].mode_low = 22.0;
  m.modes.modes[1].mode_high = 22.4;
  m.modes.modes[1].mode_count = 25;
  s.phase_one_modes = &m.modes;
  for (int32_t i = 0; i < rates; ++i) m.phase_two.rates[i] = 84.0;
  m.phase_two.count = rates;
  s.phase_two_rates = &m.phase_two;
  s.stage = PartialStage::PHASE_TWO;
  return s;
}

class PartialResultsTest : public OutputCapture {};

TEST_F(PartialResultsTest, EachStageKeepsWhatItHad) {
  static Measured m;
  struct Case {
    const char* name;
    PartialSources sources;
    PartialStage stage;
    int32_t stage_rates;
    int32_t planned;
    size_t modes;
    bool adr;  // an ADR so far is given
  };
  m = Measured();
  m.phase_one.count = 17;
  const PartialSources in_phase_one = after_preliminary(m);
  static Measured m2;
  const PartialSources many = in_phase_two(m2, 56);
  static Measured m3;
  // One rate short of what the trimmed mean needs.
  const PartialSources few = in_phase_two(m3, MIN_PHASE_TWO_RATES - 1);
  static Measured m4;
  PartialSources aborted = in_phase_two(m4, 40);
  aborted.phase_one_aborted = true;
  const Case cases[] = {
      {"before any result", PartialSources(), PartialStage::NONE, 0, 0, 0,
       false},
      {"in Phase I", in_phase_one, PartialStage::PHASE_ONE, 17, 1000, 0, false},
      {"in Phase II", many, PartialStage::PHASE_TWO, 56, 500, 2, true},
      {"too few Phase II rates", few, PartialStage::PHASE_TWO, 21, 500, 2,
       false},
      // An aborted Phase I has no modes to offer, whatever its table holds.
      {"Phase I aborted", aborted, PartialStage::PHASE_TWO, 40, 500, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PartialResults p = summarise_partial(c.sources);
    EXPECT_EQ(p.stage, c.stage);
    EXPECT_EQ(p.stage_rates, c.stage_rates);
    EXPECT_EQ(p.stage_planned, c.planned);
    EXPECT_EQ(p.phase_one_modes.size(), c.modes);
    EXPECT_EQ(std::isfinite(p.adr_mbps), c.adr);
    if (c.stage != PartialStage::NONE) {
      EXPECT_DOUBLE_EQ(p.resolution_mbps, 0.4);
      EXPECT_DOUBLE_EQ(p.mean_mbps, 95.25);
    } else {
      EXPECT_TRUE(std::isnan(p.resolution_mbps));
    }
  }
}

TEST_F(PartialResultsTest, AdrSoFarIsTheTrimmedMeanOfTheRatesSoFar) {
  static Measured m;
  // Eleven strays far out on each side: the trim takes ten at each end, so
  // one of each stays and their mean is still the middle.
  PartialSources s = in_phase_two(m, 0);
  int32_t n = 0;
  for (int i = 0; i < 11; ++i) m.phase_two.rates[n++] = 1.0;
  for (int i = 0; i < 30; ++i) m.phase_two.rates[n++] = 90.0;
  for (int i = 0; i < 11; ++i) m.phase_two.rates[n++] = 179.0;
  m.phase_two.rates[n++] = 90.0;  // the last rate is never sorted in
  m.phase_two.count = n;
  const PartialResults p = summarise_partial(s);
  EXPECT_NEAR(p.adr_mbps, 90.0, 1e-9);
  EXPECT_EQ(p.adr_trains, n);
}

TEST_F(PartialResultsTest, LogLinesSayPartialAndKeepTheDecimals) {
  static Measured m;
  say_partial_results(summarise_partial(in_phase_two(m, 56)));
  const std::string log = logged();
  EXPECT_NE(log.find("Partial results (interrupted in Phase II, 56 of 500 "
                     "trains): not a capacity estimate\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tPreliminary: resolution 0.40 Mbps - mean 95.25 Mbps "
                     "- coefficient of variation 0.125\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tPhase I mode: 99.40 Mbps to 99.80 Mbps - 134 "
                     "measurements\n\tPhase I mode: 22.00 Mbps to 22.40 Mbps "
                     "- 25 measurements\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tADR so far: 84.00 Mbps from 56 trains\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Final capacity estimate"), std::string::npos);
  // Normal level: the person who pressed Ctrl-C sees the same lines.
  EXPECT_EQ(shown(), log);
}

TEST_F(PartialResultsTest, NothingToSayBeforeTheFirstResult) {
  say_partial_results(summarise_partial(PartialSources()));
  EXPECT_EQ(logged(), "");
}

TEST(PartialResultsJson, InterruptedRecordHoldsThePartialFiguresApart) {
  static Measured m;
  RunRecord r;
  r.partial = summarise_partial(in_phase_two(m, 56));
  const json j = json::parse(run_record_json(r, "snd", 130, 600.0));
  EXPECT_EQ(j["status"], "interrupted");
  // Never an estimate: the estimate's own keys stay empty.
  EXPECT_TRUE(j["method"].is_null());
  EXPECT_TRUE(j["low_mbps"].is_null());
  EXPECT_TRUE(j["adr_mbps"].is_null());
  const json& p = j["partial"];
  EXPECT_EQ(p["stage"], "phase_two");
  EXPECT_EQ(p["stage_rates"], 56);
  EXPECT_EQ(p["stage_trains_planned"], 500);
  EXPECT_DOUBLE_EQ(p["resolution_mbps"].get<double>(), 0.4);
  EXPECT_DOUBLE_EQ(p["mean_mbps"].get<double>(), 95.25);
  EXPECT_DOUBLE_EQ(p["coefficient_of_variation"].get<double>(), 0.125);
  EXPECT_EQ(p["phase_one_completed"], true);
  EXPECT_EQ(p["phase_one_aborted"], false);
  ASSERT_EQ(p["phase_one_modes"].size(), 2u);
  EXPECT_DOUBLE_EQ(p["phase_one_modes"][0]["low_mbps"].get<double>(), 99.4);
  EXPECT_DOUBLE_EQ(p["phase_one_modes"][0]["high_mbps"].get<double>(), 99.8);
  EXPECT_EQ(p["phase_one_modes"][0]["count"], 134);
  EXPECT_DOUBLE_EQ(p["adr_mbps"].get<double>(), 84.0);
  EXPECT_EQ(p["adr_trains"], 56);
}

TEST(PartialResultsJson, NoPartialKeyWithoutPartialFigures) {
  static Measured m;
  struct Case {
    const char* name;
    PartialStage stage;
    int exit_status;
  };
  const Case cases[] = {
      {"interrupted before a result", PartialStage::NONE, 130},
      {"an estimate", PartialStage::PHASE_TWO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRecord r;
    r.method = Method::ADR_MODE;
    r.partial = summarise_partial(in_phase_two(m, 56));
    r.partial.stage = c.stage;
    const json j = json::parse(run_record_json(r, "snd", c.exit_status, 1.0));
    EXPECT_FALSE(j.contains("partial")) << j.dump();
  }
}

}  // namespace
}  // namespace rcv
