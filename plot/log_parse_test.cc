/*
 * Checks how a receiver log is split into runs and how one run is read, using sample logs from the
 * test data directory and short logs put together in memory. A text goes to find_runs first, and
 * only when that succeeds does parse_run get one of the spans, together with a fresh RunData. The
 * spans and the views inside RunData point into the text, so the string has to stay alive and
 * unchanged until the last check on them. Tables of cases are walked in a loop, where SCOPED_TRACE
 * names the case that failed.
 */
#include "plot/log_parse.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plot {
namespace {

constexpr const char* TESTDATA = PLOT_TESTDATA_DIR;

// A file that cannot be opened marks the test as failed but still returns an empty string, because
// the ASSERT macros cannot be used in a function that returns a value. The recorded failure
// matters for sender.log: that case expects a rejection, and empty text is rejected with the same
// message.
std::string read_testdata(const char* name) {
  std::string path = std::string(TESTDATA) + "/" + name;
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return text;
  }
  char buf[4096];
  // Exactly n bytes are appended per block, so a short last block adds nothing stale and NUL bytes
  // in a file are kept.
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// What each sample log must yield: counts of the rates the receiver kept,
// modes it reported, and the printed estimates.
struct LogCase {
  // LOG_CASES fills these fields by position, so a field added in the middle shifts the values of
  // every row.
  const char* file;
  Ending ending;
  size_t preliminary;
  size_t phase_one;
  int phase_one_ignored;
  size_t phase_two;
  int phase_two_ignored;
  size_t coalescence;
  size_t phase_one_modes;
  size_t phase_two_modes;
  double bin_width;  // 0: none printed
  double adr;        // 0: none printed
  // Both ends stay 0, the defaults in RunData, for an interrupted run, which has no estimate.
  double low;
  double high;
};

constexpr LogCase LOG_CASES[] = {
    // -Q: the run ends after the preliminary measurements.
    {"quick.log", Ending::QUICK, 63, 0, 0, 0, 0, 0, 0, 0, 0.1, 0, 9.4, 9.6},
    // Ignored pairs are left out; the mode followed by the kurtosis warning
    // was printed but not kept by the receiver.
    {"phase1_mode.log", Ending::PHASE_ONE_MODE, 63, 47, 3, 39, 1, 0, 1, 1,
     2.0, 80.0, 99.0, 101.0},
    // Every rate in kbps.
    {"adr_mode.log", Ending::ADR_MODE, 63, 50, 0, 30, 0, 0, 1, 1, 0.02, 0.512,
     0.502, 0.522},
    {"aborted.log", Ending::LOWER_BOUND, 63, 16, 9, 30, 0, 0, 0, 1, 10.0,
     941.0, 936.0, 946.0},
    // One train with no estimate and one shortened train among the ten.
    {"coalescence.log", Ending::COALESCENCE, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0,
     954.0, 954.0},
    // The last of the runs appended to one log, trains up to 8 packets.
    {"multi.log", Ending::QUICK, 49, 0, 0, 0, 0, 0, 0, 0, 0.1, 0, 9.4, 9.5},
    // Logs of real runs against the scripted sender (README): the
    // preliminary rates that came out infinite are left out.
    {"run_quick.log", Ending::QUICK, 63, 0, 0, 0, 0, 0, 0, 0, 0.115, 0, 100.0,
     100.0},
    {"run_phase1_mode.log", Ending::PHASE_ONE_MODE, 63, 1000, 0, 500, 0, 0, 2,
     1, 5.0, 60.0, 98.0, 103.0},
    {"run_adr_mode.log", Ending::ADR_MODE, 63, 1000, 0, 500, 0, 0, 2, 1, 2.5,
     100.0, 98.0, 101.0},
    {"run_aborted.log", Ending::LOWER_BOUND, 28, 0, 25, 500, 0, 0, 0, 1, 5.0,
     88.0, 85.0, 90.0},
    {"run_coalescence.log", Ending::COALESCENCE, 0, 0, 0, 0, 0, 80, 0, 0, 0, 0,
     230.0, 230.0},
    // A full run with a long tail of Phase I pair rates.
    {"run_long_tail.log", Ending::PHASE_ONE_MODE, 63, 984, 16, 500, 0, 0, 4,
     1, 5.0, 84.0, 109.0, 114.0},
    // Interrupted 30 trains into Phase II: no estimate; the resolution and
    // the ADR so far come from the partial results, with their decimals.
    {"run_interrupted.log", Ending::PARTIAL, 63, 1000, 0, 30, 0, 0, 2, 0,
     18.87, 397.82, 0, 0},
};

TEST(ParseRun, SampleLogsOfEveryEnding) {
  for (const LogCase& c : LOG_CASES) {
    SCOPED_TRACE(c.file);
    std::string text = read_testdata(c.file);
    std::vector<RunSpan> runs;
    ParseError err;
    // A failed ASSERT leaves the whole test, so the remaining logs are not tried; the EXPECT
    // checks further down let the loop go on.
    ASSERT_TRUE(find_runs(text, runs, err)) << err.message.data();
    // Declared inside the loop because parse_run adds to what it is given and needs a fresh object
    // for each log.
    RunData d;
    // The last run is the one checked, which matters for multi.log with its two runs. Calling
    // back() is valid here because find_runs returns true only when it found at least one run.
    ASSERT_TRUE(parse_run(runs.back(), d, err))
        << "line " << err.line << ": " << err.message.data();
    EXPECT_EQ(d.ending, c.ending);
    EXPECT_EQ(d.preliminary_rates.size(), c.preliminary);
    EXPECT_EQ(d.phase_one_rates.size(), c.phase_one);
    EXPECT_EQ(d.phase_one_ignored, c.phase_one_ignored);
    EXPECT_EQ(d.phase_two_rates.size(), c.phase_two);
    EXPECT_EQ(d.phase_two_ignored, c.phase_two_ignored);
    EXPECT_EQ(d.coalescence_rates.size(), c.coalescence);
    EXPECT_EQ(d.phase_one_modes.size(), c.phase_one_modes);
    EXPECT_EQ(d.phase_two_modes.size(), c.phase_two_modes);
    // A 0 in the table stands for a value that was not printed: the flag must then be false and
    // the number still at its default of 0.
    EXPECT_EQ(d.has_bin_width, c.bin_width != 0);
    // Compared with a tolerance of a few units in the last place, since a rate printed in another
    // unit has to be converted to Mbps first.
    EXPECT_DOUBLE_EQ(d.bin_width_mbps, c.bin_width);
    EXPECT_EQ(d.has_adr, c.adr != 0);
    EXPECT_DOUBLE_EQ(d.adr_mbps, c.adr);
    EXPECT_DOUBLE_EQ(d.final_low_mbps, c.low);
    EXPECT_DOUBLE_EQ(d.final_high_mbps, c.high);
    EXPECT_EQ(d.phase_one_aborted, c.ending == Ending::LOWER_BOUND);
  }
}

TEST(ParseRun, ModeAndBellFieldsAsPrinted) {
  std::string text = read_testdata("phase1_mode.log");
  std::vector<RunSpan> runs;
  ParseError err;
  ASSERT_TRUE(find_runs(text, runs, err));
  RunData d;
  ASSERT_TRUE(parse_run(runs[0], d, err));
  ASSERT_EQ(d.phase_one_modes.size(), 1u);
  const Mode& m = d.phase_one_modes[0];
  EXPECT_DOUBLE_EQ(m.low_mbps, 99.0);
  EXPECT_DOUBLE_EQ(m.high_mbps, 101.0);
  // The counts differ by one, 30 in the mode and 31 in its bell, so mixing up the two printed
  // numbers would show.
  EXPECT_EQ(m.count, 30);
  EXPECT_EQ(m.bell_count, 31);
  EXPECT_DOUBLE_EQ(m.bell_low_mbps, 99.0);
  EXPECT_DOUBLE_EQ(m.bell_high_mbps, 101.0);
  // The view starts after the banner's tab and stops before its line end.
  EXPECT_EQ(d.banner,
            "vantorel run from snd.example.net to rcv.example.net on Thu Dec "
            "31 06:12:06 2026");
}

TEST(FindRuns, SplitsAppendedRunsAndSkipsEmptyOpenings) {
  // A usage error leaves only "\n\n"; an early run has no estimate.
  std::string text = read_testdata("multi.log");
  // The file holds more openings than runs; those without a banner must not add an entry.
  std::vector<RunSpan> runs;
  ParseError err;
  ASSERT_TRUE(find_runs(text, runs, err));
  ASSERT_EQ(runs.size(), 2u);
  // The blank at the end of the echoed command line is part of the view; it is not trimmed.
  EXPECT_EQ(runs[0].command, "vantorel_rcv -s snd.example.net -O multi.log ");
  EXPECT_EQ(runs[1].command,
            "vantorel_rcv -s snd.example.net -O multi.log -Q ");
  // Line numbers count from the start of the file, not of the run, and point at the banner rather
  // than at the echo above it.
  EXPECT_EQ(runs[0].first_line, 6);
  // The second run's echo line belongs to it, not to the first run's text.
  EXPECT_EQ(runs[0].text.find("-Q "), std::string_view::npos);
  RunData first;
  // find_runs accepts a run without an estimate; it is parse_run that refuses it. No single line
  // is at fault then, so the error carries the line of the run's banner, 6.
  EXPECT_FALSE(parse_run(runs[0], first, err));
  EXPECT_EQ(err.line, 6);
  EXPECT_NE(std::string(err.message.data()).find("no final capacity estimate"),
            std::string::npos);
}

TEST(FindRuns, RejectsFilesThatAreNoReceiverLog) {
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"sender log", read_testdata("sender.log"), 0, "not a receiver log"},
      {"empty", "", 0, "not a receiver log"},
      {"only openings", "\n\n\n\n", 0, "not a receiver log"},
      {"binary", std::string("\n\tvantorel run from a\n\0\x01", 24), 3,
       "binary data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunSpan> runs;
    ParseError err;
    EXPECT_FALSE(find_runs(c.text, runs, err));
    EXPECT_EQ(err.line, c.line);
    EXPECT_NE(std::string(err.message.data()).find(c.message),
              std::string::npos)
        << err.message.data();
  }
}

// A run head (banner on line 4) and its final banner, around a body.
std::string run_with(const std::string& body, bool final_banner = true) {
  std::string text =
      "\n\nvantorel_rcv -s h \n\tvantorel run from h to r on Thu Dec 31 "
      "06:12:06 2026\n" +
      body;
  // The text added here starts with a line break, which also ends a body that was cut off in the
  // middle of a line. Pass false when the body brings its own final estimate or must have none.
  if (final_banner) {
    text +=
        "\n\n-------------------------------------------------\nFinal "
        "capacity estimate :  95 Mbps  to  97 Mbps \n"
        "-------------------------------------------------\n\n";
  }
  return text;
}

TEST(ParseRun, CorruptLinesNameTheirLine) {
  const std::string phase_two = "\n\n-- Phase II: Estimate Asymptotic Dispersion Rate (ADR) -- \n\n";
  const std::string modes = "\n-- Local modes : In Phase II --\n";
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"Phase I rate not a number",
       run_with("\tMeasurement-3: 9x Mbps  (12 usec)\n"), 5,
       "malformed Phase I measurement"},
      {"Phase II line cut short",
       run_with(phase_two + "\tMeasurement-  12 out of 500: 94"), 9,
       "malformed Phase II measurement"},
      {"preliminary rate without unit",
       run_with("  Train length: 2 ->  95 Mbps  96 \n"), 5,
       "malformed preliminary"},
      {"mode without its bell",
       run_with(phase_two + modes +
                "\t* Mode: 95 Mbps to 97 Mbps  - 20 measurements\n\n"),
       11, "without its modal bell"},
      {"bell without its mode",
       run_with(modes +
                "\t  Modal bell: 46 measurements - low : 97 Mbps - high : "
                "102 Mbps \n"),
       7, "without its mode line"},
      {"mode outside a mode search",
       run_with("\t* Mode: 95 Mbps to 97 Mbps  - 20 measurements\n\t  Modal "
                "bell: 46 measurements - low : 97 Mbps - high : 102 Mbps \n"),
       6, "outside a search"},
      {"ADR without rate",
       run_with("--> Asymptotic Dispersion Rate (ADR) estimate: \n"), 5,
       "malformed ADR"},
      {"final estimate cut short",
       run_with(phase_two + "Final capacity estimate :  95 Mbps  to \n",
                false),
       9, "malformed final estimate"},
      {"no final estimate", run_with(phase_two, false), 4,
       "no final capacity estimate"},
      {"final estimate not a number",
       run_with(phase_two +
                    "Final capacity estimate :  -nan Mbps  to  -nan Mbps \n",
                false),
       4, "not a number"},
      {"final estimate without any stage", run_with(""), 4,
       "without any measurement stage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunSpan> runs;
    ParseError err;
    // The damage lies below the banner, so splitting must still work; only parse_run looks at the
    // body.
    ASSERT_TRUE(find_runs(c.text, runs, err));
    RunData d;
    EXPECT_FALSE(parse_run(runs.back(), d, err));
    EXPECT_EQ(err.line, c.line);
    EXPECT_NE(std::string(err.message.data()).find(c.message),
              std::string::npos)
        << err.message.data();
  }
}

TEST(ParseRun, RatesThatAreNotFiniteStayOutOfThePlot) {
  // Phase II with too few accepted trains prints rates the plot can't draw.
  std::string text = run_with(
      "\n\n-- Phase II: Estimate Asymptotic Dispersion Rate (ADR) -- \n\n"
      "\tMeasurement-   1 out of 500: inf Mbps  (0 usec)\n"
      "\tMeasurement-   2 out of 500: 95 Mbps  (120 usec)\n"
      "--> Asymptotic Dispersion Rate (ADR) estimate: nan Mbps \n");
  std::vector<RunSpan> runs;
  ParseError err;
  ASSERT_TRUE(find_runs(text, runs, err));
  RunData d;
  ASSERT_TRUE(parse_run(runs[0], d, err)) << err.message.data();
  // The infinite rate is dropped without an error and only the 95 remains, unlike a rate such as
  // "9x", which makes the run malformed.
  EXPECT_EQ(d.phase_two_rates, std::vector<double>{95.0});
  // The flag says that an ADR line was read, not that its rate is finite: here the log printed
  // nan. Code that draws the ADR has to check the value too.
  EXPECT_TRUE(d.has_adr);
}

TEST(ParseRun, InterruptedRunsKeepWhatTheyMeasured) {
  // This line is what separates an interrupted run from one that merely ends early. It takes the
  // place of the final banner, so the cases pass false to run_with.
  const std::string interrupted =
      "\n\nMeasurement interrupted by SIGINT: no capacity estimate. "
      "Exiting...\n";
  const std::string phase_one =
      "\n\n-- Phase I: Detect possible capacity modes -- \n\n"
      "\t-> Train length:  2 - Packet size:  600B ->  0% completed\n"
      "\tMeasurement-1: 95 Mbps  (120 usec)\n"
      "\tMeasurement-2: 97 Mbps  (118 usec)\n";
  const std::string preliminary =
      "\n\n--Preliminary measurements with increasing packet train "
      "lengths--\n  Train length: 2 ->  95 Mbps  96 Mbps \n";
  struct Case {
    const char* name;
    std::string text;
    bool drawn;
    const char* stage;  // the stage named, or the error when not drawn
    int rates;          // from the heading, -1 without one
    bool adr;
  };
  const Case cases[] = {
      {"heading and ADR so far",
       run_with(phase_one +
                    "\n\nPartial results (interrupted in Phase II, 56 of 500 "
                    "trains): not a capacity estimate\n"
                    "\tPreliminary: resolution 0.40 Mbps - mean 95.25 Mbps - "
                    "coefficient of variation 0.125\n"
                    "\tADR so far: 84.21 Mbps from 56 trains\n" +
                    interrupted,
                false),
       true, "Phase II", 56, true},
      {"too few for an ADR",
       run_with(phase_one +
                    "\n\nPartial results (interrupted in Phase II, 3 of 500 "
                    "trains): not a capacity estimate\n"
                    "\tADR so far: none, 3 trains are too few\n" +
                    interrupted,
                false),
       true, "Phase II", 3, false},
      // A receiver that names no stage: the last section read is the one.
      {"no heading", run_with(phase_one + interrupted, false), true,
       "Phase I", -1, false},
      {"in the preliminary measurements",
       run_with(preliminary + interrupted, false), true,
       "the preliminary measurements", -1, false},
      {"interrupted in the calibration",
       run_with("\n-- Maximum train length discovery -- \n"
                "\tTrain length: 2 ->\t 111 Mbps \n" +
                    interrupted,
                false),
       false, "interrupted before any rate was measured", -1, false},
      // Not interrupted: a run that ended on an error is no partial run.
      {"ended early", run_with(phase_one, false), false,
       "no final capacity estimate", -1, false},
      {"heading cut short",
       run_with(phase_one + "Partial results (interrupted in Phase II, 56\n" +
                    interrupted,
                false),
       false, "malformed partial results heading", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunSpan> runs;
    ParseError err;
    ASSERT_TRUE(find_runs(c.text, runs, err));
    RunData d;
    // Compared with the expected result instead of asserted true, since the table mixes runs that
    // can be drawn with runs that must be refused.
    ASSERT_EQ(parse_run(runs.back(), d, err), c.drawn) << err.message.data();
    if (!c.drawn) {
      EXPECT_NE(std::string(err.message.data()).find(c.stage),
                std::string::npos)
          << err.message.data();
      // After a refusal only the message counts; what parse_run left in d is not looked at.
      continue;
    }
    EXPECT_EQ(d.ending, Ending::PARTIAL);
    // Compares the characters, not pointers. The stage is worded to follow "interrupted in", hence
    // the article in "the preliminary measurements".
    EXPECT_EQ(d.partial_stage, c.stage);
    EXPECT_EQ(d.partial_rates, c.rates);
    EXPECT_EQ(d.has_adr, c.adr);
    if (c.adr) {
      EXPECT_DOUBLE_EQ(d.adr_mbps, 84.21);
      EXPECT_EQ(d.partial_adr_trains, 56);
      // The one case with an ADR also has the Preliminary line, and its "resolution 0.40 Mbps"
      // supplies the bin width.
      EXPECT_DOUBLE_EQ(d.bin_width_mbps, 0.4);
    }
  }
}

}  // namespace
}  // namespace plot
