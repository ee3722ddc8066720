#include "receiver/mode_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "receiver/mode_table_test_util.h"
#include "receiver/output.h"
#include "receiver/state.h"

namespace rcv {
namespace {

TEST(FigureOfMerit, ModeShareTimesBellKurtosis) {
  const double merit = figure_of_merit(mode(100, 100, 60, 144.83), 999);
  std::array<char, 32> text{};
  snprintf(text.data(), text.size(), "%.2f", merit);
  EXPECT_STREQ(text.data(), "8.70");
}

TEST(StoreMode, ReportsFullAfterStoringTheLastRecord) {
  ModeTable table;
  EXPECT_FALSE(store_mode(table, mode(1, 2, 16, 3.0)));
  table.count = MAX_NO_MODES - 1;
  EXPECT_TRUE(store_mode(table, mode(5, 6, 20, 4.0)));
  EXPECT_EQ(table.count, MAX_NO_MODES);
  EXPECT_EQ(table.modes[MAX_NO_MODES - 1].mode_low, 5.0);
  // A full table is never written past its end.
  EXPECT_TRUE(store_mode(table, mode(7, 8, 20, 4.0)));
  EXPECT_EQ(table.count, MAX_NO_MODES);
}

// 51 rates around 100 with a few at 110: one mode at 100 with a bin of
// 0.5; the five rates at 110 are too few to be one.
static std::vector<double> clustered_rates() {
  std::vector<double> rates;
  const std::array<std::pair<double, int>, 7> groups = {
      {{97.0, 2}, {98.0, 4}, {99.0, 8}, {100.0, 20}, {101.0, 9}, {102.0, 3},
       {110.0, 5}}};
  for (const auto& [rate, times] : groups) rates.insert(rates.end(), times, rate);
  return rates;
}

TEST_F(PhasesOutput, CollectModesStoresReportedModesOnly) {
  const std::vector<double> rates = clustered_rates();
  std::array<int16_t, 60> available{};
  ModeTable table;
  collect_modes(rates, static_cast<int32_t>(rates.size()), 0.5, available,
                table, "\n-- header --\n", Level::VERBOSE);
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(table.modes[0].mode_low, 100.0);
  EXPECT_EQ(table.modes[0].mode_high, 100.0);
  EXPECT_EQ(table.modes[0].mode_count, 20);
  const std::string log = logged();
  EXPECT_EQ(log.rfind("\n-- header --\n\t* Mode:", 0), 0u) << log;
  EXPECT_EQ(log.back(), '\n');
  // The closing line is verbose: the screen ends with the mode lines.
  EXPECT_EQ(shown(), log.substr(0, log.size() - 1));
}

TEST_F(PhasesOutput, CollectModesWithTooFewRatesWritesHeaderAndClosing) {
  const std::vector<double> rates(15, 100.0);
  std::array<int16_t, 15> available{};
  ModeTable table;
  collect_modes(rates, 15, 1.0, available, table, "H", Level::NORMAL);
  EXPECT_EQ(table.count, 0);
  EXPECT_EQ(logged(), "H\n");
  EXPECT_EQ(shown(), "H\n");
  // No rates at all: nothing is searched.
  collect_modes(rates, 0, 1.0, available, table, "H", Level::NORMAL);
  EXPECT_EQ(table.count, 0);
}

TEST_F(PhasesOutput, CollectModesEndsTheRunWhenTheTableFills) {
  int ctrl[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ctrl), 0);
  const std::vector<double> rates = clustered_rates();
  std::array<int16_t, 60> available{};
  static ModeTable table;
  table.count = MAX_NO_MODES - 1;
  sock_tcp = ctrl[0];
  EXPECT_EXIT(collect_modes(rates, static_cast<int32_t>(rates.size()), 0.5,
                            available, table, "", Level::NORMAL),
              testing::ExitedWithCode(255), "Increase MAX_NO_MODES constant");
  sock_tcp = -1;
  // The run ended through the orderly goodbye: CONTINUE_ROUND, TERMINATE.
  std::array<uint8_t, 16> sent{};
  EXPECT_EQ(recv(ctrl[1], sent.data(), sent.size(), MSG_DONTWAIT), 16);
  EXPECT_EQ(sent[3], 8);
  EXPECT_EQ(sent[11], 3);
  close(ctrl[0]);
  close(ctrl[1]);
}

}  // namespace
}  // namespace rcv
