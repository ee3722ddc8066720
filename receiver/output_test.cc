/*
 * Checks the text that reaches the log and the screen by pointing the shared streams at memory
 * buffers. Rates are formatted into a stream of their own, while the level and open-line tests set
 * the global streams and flags that say reads. Those globals outlive a test, so they are put back
 * by hand or by the OutputCapture fixture.
 */
#include "receiver/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "receiver/output_capture_test_util.h"
#include "receiver/state.h"

namespace rcv {
namespace {

std::string rate_text(double rate) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  print_rate(stream, rate);
  // Closing the memory stream brings text and size up to date; the buffer then belongs to the
  // caller, who frees it after the copy.
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

// The form is picked from the unrounded rate: 14.96 is below 15.0, so it keeps its decimal and
// prints as 15.0. NaN fails both comparisons and falls to the last branch.
TEST(PrintRate, FormsAtTheirBounds) {
  struct Case {
    const char* name;
    double rate;
    const char* expected;
  };
  constexpr Case cases[] = {
      {"just below 1 Mbps is kbps", 0.999, " 999 kbps "},
      {"half a Mbps", 0.5, " 500 kbps "},
      {"1 Mbps takes one decimal", 1.0, " 1.0 Mbps "},
      {"14.96 rounds up but stays in the decimal form", 14.96, " 15.0 Mbps "},
      {"15 Mbps has no decimals", 15.0, " 15 Mbps "},
      {"large rate", 943.6, " 944 Mbps "},
      {"NaN takes the last form", __builtin_nan(""), " nan Mbps "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rate_text(c.rate), c.expected);
  }
}

struct Captured {
  char* log_text = nullptr;
  size_t log_size = 0;
  char* screen_text = nullptr;
  size_t screen_size = 0;
};

TEST(Say, LevelsDecideTheScreenButNotTheLog) {
  struct Case {
    const char* name;
    bool normal;
    bool verbose;
    const char* screen;
  };
  // -q -v shows verbose lines only; -v -q shows neither.
  constexpr Case cases[] = {
      {"default", true, false, "n\n"},
      {"-v", true, true, "n\nv\n"},
      {"-q -v", false, true, "v\n"},
      {"-v -q", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured cap;
    log_file = open_memstream(&cap.log_text, &cap.log_size);
    screen = open_memstream(&cap.screen_text, &cap.screen_size);
    normal_output = c.normal;
    verbose_output = c.verbose;
    say(Level::NORMAL, "%s\n", "n");
    say(Level::VERBOSE, "v\n");
    say(Level::LOG_ONLY, "l\n");
    fclose(log_file);
    fclose(screen);
    EXPECT_EQ(std::string(cap.log_text, cap.log_size), "n\nv\nl\n");
    EXPECT_EQ(std::string(cap.screen_text, cap.screen_size), c.screen);
    free(cap.log_text);
    free(cap.screen_text);
  }
  // Both streams are closed by now; left in place, the globals would hand later tests dangling
  // pointers.
  log_file = nullptr;
  screen = stdout;
  normal_output = true;
  verbose_output = false;
}

using OpenLines = OutputCapture;

// A run that ends between the pieces of a line must not glue its last
// words to it: each stream gets the newline it lacks, and only that.
TEST_F(OpenLines, ClosingEndsOnlyTheLinesLeftOpen) {
  verbose_output = false;
  say(Level::NORMAL, "\t--> Average round-trip time: %.1fms\n\n", 0.5);
  say(Level::VERBOSE, "  Train length: %d -> ", 3);
  // At 95.2 the rate prints without decimals or newline, so the log's line stays open; with
  // verbose off the screen gets neither piece.
  say_rate(Level::VERBOSE, 95.2);
  EXPECT_TRUE(line_left_open(log_file));
  EXPECT_FALSE(line_left_open(screen));
  close_open_lines();
  EXPECT_FALSE(line_left_open(log_file));
  EXPECT_EQ(logged(),
            "\t--> Average round-trip time: 0.5ms\n\n"
            "  Train length: 3 ->  95 Mbps \n");
  EXPECT_EQ(shown(), "\t--> Average round-trip time: 0.5ms\n\n");
  const std::string closed = logged();
  close_open_lines();  // nothing left to close
  EXPECT_EQ(logged(), closed);
}

// A failing stage says why in its last line, which the run record keeps.
TEST_F(OpenLines, LastLogLineIsTheLastWithWords) {
  say(Level::NORMAL, "\n--> Too few usable measurements (%d).\n", 1);
  say(Level::NORMAL, "\n");
  // Dashes alone leave the kept line as it is; the message counts despite its opening dashes
  // because other characters follow.
  say(Level::LOG_ONLY, "-------\n");
  EXPECT_STREQ(last_log_line(), "--> Too few usable measurements (1).");
}

}  // namespace
}  // namespace rcv
