#include "plot/rate_text.h"

#include <cmath>

#include <gtest/gtest.h>

namespace plot {
namespace {

struct RateCase {
  const char* name;
  const char* text;
  bool ok;
  double mbps;
  const char* rest;  // what the read leaves
};

constexpr RateCase RATE_CASES[] = {
    // The three forms of the receiver's rate printer.
    {"kbps below 1 Mbps", " 500 kbps ", true, 0.5, ""},
    {"one decimal below 15", " 9.5 Mbps ", true, 9.5, ""},
    {"whole Mbps from 15", " 15 Mbps ", true, 15.0, ""},
    // Rates printed back to back share no blank: each read takes its own.
    {"adjacent rates", " 95 Mbps  96 Mbps ", true, 95.0, " 96 Mbps "},
    {"followed by to", " 99 Mbps to 101 Mbps ", true, 99.0, "to 101 Mbps "},
    {"end of line without blank", " 40 Mbps", true, 40.0, ""},
    {"zero kbps", " 0 kbps ", true, 0.0, ""},
    // Unit errors and stray text are no rate.
    {"no unit", " 95 ", false, 0.0, " 95 "},
    {"unknown unit", " 1 Gbps ", false, 0.0, " 1 Gbps "},
    {"unit without blank", " 95Mbps ", false, 0.0, " 95Mbps "},
    {"no number", " Mbps ", false, 0.0, " Mbps "},
    {"empty", "", false, 0.0, ""},
};

TEST(ReadRate, ReadsThePrintedForms) {
  for (const RateCase& c : RATE_CASES) {
    SCOPED_TRACE(c.name);
    Cursor cur{c.text};
    double r = read_rate(cur);
    EXPECT_EQ(cur.ok, c.ok);
    EXPECT_DOUBLE_EQ(r, c.mbps);
    EXPECT_EQ(cur.rest, c.rest);
  }
}

TEST(ReadRate, NotANumberIsReadAsSuch) {
  // The printer gives NaN its last form; the caller decides to drop it.
  Cursor cur{" -nan Mbps "};
  EXPECT_TRUE(std::isnan(read_rate(cur)));
  EXPECT_TRUE(cur.ok);
  Cursor inf{" inf Mbps "};
  EXPECT_TRUE(std::isinf(read_rate(inf)));
}

TEST(ReadRate, FailedReadPoisonsTheChain) {
  Cursor cur{" x Mbps  to  5 Mbps "};
  read_rate(cur);
  skip_blanks(cur);
  expect_text(cur, "to");
  double r = read_rate(cur);
  EXPECT_FALSE(cur.ok);
  EXPECT_EQ(r, 0.0);
}

TEST(ReadLong, DigitsAndOverflow) {
  Cursor cur{"  42 measurements"};
  EXPECT_EQ(read_long(cur), 42);
  EXPECT_EQ(cur.rest, " measurements");
  Cursor neg{"-3 usec)"};
  EXPECT_EQ(read_long(neg), -3);
  Cursor big{"99999999999999999999999"};
  read_long(big);
  EXPECT_FALSE(big.ok);
  Cursor none{"abc"};
  read_long(none);
  EXPECT_FALSE(none.ok);
}

}  // namespace
}  // namespace plot
