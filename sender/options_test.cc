/*
 * Runs the option parser over tables of command lines and compares the resulting SenderState, the
 * InfoRequest and what reaches stderr. A row's words go through Argv, which builds the argument
 * array getopt needs, into a fresh or reset state, so rows do not affect one another. The parser
 * restarts getopt on entry, which is what allows many parses in one process. Cases that end the
 * process run as death tests, where the exit happens in a child.
 */
#include "sender/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace snd {
namespace {

// Compared character for character with stderr, so a change to the printed text has to be made
// here as well.
constexpr const char* OPTIONS_TEXT =
    "vantorel_snd options\n"
    "-i        : iterative mode\n"
    "-q        : quite mode\n"
    "-v        : verbose mode\n"
    "-o <file> : print log in file\n"
    "-H|-h     : print this help and exit\n";
constexpr const char* USAGE_LINE =
    "usage: vantorel_snd [-i] [-H|-h] [-q|-v] [-o <filename>] \n";

// argv as getopt wants it: writable strings and a null at the end.
struct Argv {
  // words owns the characters and ptrs points into them, so words must not change once ptrs is
  // filled, and a copied Argv would still point into the original.
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
    // The program name goes in before any pointer is taken, since the insertion moves the strings.
    // {"-i"} ends as two words, argc 2 and three pointers.
    words.insert(words.begin(), "vantorel_snd");
    for (std::string& w : words) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

TEST(ParseOptions, Table) {
  // The two lengths on either side of the limit: log_name has room for 255 characters and the
  // ending null.
  const std::string name_255(255, 'n');
  const std::string name_256(256, 'n');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    // The expected settings hold for refused rows too, since good options around a bad one still
    // count: {"-H", "-i"} fails but sets iterative.
    bool normal;
    bool verbose;
    bool iterative;
    std::string log_name;
  };
  const Case cases[] = {
      {"no options", {}, true, true, false, false, ""},
      {"iterative", {"-i"}, true, true, false, true, ""},
      {"verbose", {"-v"}, true, true, true, false, ""},
      {"quiet", {"-q"}, true, false, false, false, ""},
      {"-v then -q: both off", {"-v", "-q"}, true, false, false, false, ""},
      {"-q then -v: verbose only", {"-q", "-v"}, true, false, true, false, ""},
      {"grouped", {"-iqv"}, true, false, true, true, ""},
      {"last -o wins", {"-o", "f", "-o", "g"}, true, true, false, false, "g"},
      {"-o glued to its file", {"-ofile"}, true, true, false, false, "file"},
      {"arguments after the options are ignored",
       {"-i", "extra"},
       true,
       true,
       false,
       true,
       ""},
      {"255 characters fit",
       {"-o", name_255},
       true,
       true,
       false,
       false,
       name_255},
      {"a longer name is refused, not cut",
       {"-o", name_256},
       false,
       true,
       false,
       false,
       ""},
      {"unknown option", {"-x"}, false, true, false, false, ""},
      {"-o without a file", {"-o"}, false, true, false, false, ""},
      {"help", {"-h"}, false, true, false, false, ""},
      {"help, capital", {"-H", "-i"}, false, true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row because getopt_long may reorder the pointers when a word is not an
    // option.
    Argv args(c.args);
    SenderState st;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_options(args.argc(), args.argv(), st), c.ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.normal_output, c.normal);
    EXPECT_EQ(st.verbose_output, c.verbose);
    EXPECT_EQ(st.iterative, c.iterative);
    EXPECT_EQ(std::string(st.log_name.data()), c.log_name);
    if (c.ok) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err, "") << "a usage error always says why";
    }
  }
}

TEST(ParseOptions, HelpAndVersionStopTheParse) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    InfoRequest info;
    bool ok;
  };
  const Case cases[] = {
      {"--help", {"--help"}, InfoRequest::LONG_HELP, true},
      {"--version after -i", {"-i", "--version"}, InfoRequest::VERSION, true},
      {"--version before a bad option", {"--version", "-x"},
       InfoRequest::VERSION, true},
      {"-h is no --help", {"-h"}, InfoRequest::NONE, false},
      {"an unknown long option", {"--nope"}, InfoRequest::NONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Argv args(c.args);
    SenderState st;
    // Starts at a value other than NONE, so the rows that expect NONE prove that the parse resets
    // it.
    InfoRequest info = InfoRequest::LONG_HELP;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_options(args.argc(), args.argv(), st, info), c.ok);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info, c.info);
  }
}

TEST(ParseOptions, LimitsForAPublicSender) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    double max_rate_mbit;
    int max_run_sec;
    int allow_count;
  };
  // In the "-5" row the word is taken as the value of --max-run despite its dash, because the
  // option requires an argument; the range check then refuses it.
  const Case cases[] = {
      {"defaults", {"-i"}, true, DEFAULT_MAX_RATE_MBIT, DEFAULT_MAX_RUN_SEC, 0},
      {"a rate", {"--max-rate", "200"}, true, 200, DEFAULT_MAX_RUN_SEC, 0},
      {"a fractional rate",
       {"--max-rate=2.5"},
       true,
       2.5,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a run length",
       {"--max-run", "600"},
       true,
       DEFAULT_MAX_RATE_MBIT,
       600,
       0},
      {"networks repeat",
       {"--allow", "10.0.0.0/8", "--allow", "2001:db8::/32",
        "--allow=192.0.2.7"},
       true,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       3},
      {"mixed with the short options",
       {"-i", "--max-run", "60", "-q", "--allow", "127.0.0.1"},
       true,
       DEFAULT_MAX_RATE_MBIT,
       60,
       1},
      {"a rate of zero",
       {"--max-rate", "0"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a rate below 1",
       {"--max-rate", "0.5"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a rate with junk",
       {"--max-rate", "10x"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"an infinite rate",
       {"--max-rate", "inf"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a run of a fraction",
       {"--max-run", "1.5"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a negative run",
       {"--max-run", "-5"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a run without a value",
       {"--max-run"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a network that is none",
       {"--allow", "example.org"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
      {"a prefix too long",
       {"--allow", "10.0.0.0/33"},
       false,
       DEFAULT_MAX_RATE_MBIT,
       DEFAULT_MAX_RUN_SEC,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Argv args(c.args);
    static SenderState st;
    // The object is static and shared by the rows, so without this reset allow.count and the
    // limits would carry over from the row before.
    st = SenderState{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_options(args.argc(), args.argv(), st), c.ok);
    const std::string err = testing::internal::GetCapturedStderr();
    // Checks both ways: an accepted line prints nothing and a refused one says why.
    EXPECT_EQ(err.empty(), c.ok) << err;
    // The limits listed in refused rows are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(st.max_rate_mbit, c.max_rate_mbit);
    EXPECT_EQ(st.max_run_sec, c.max_run_sec);
    EXPECT_EQ(st.allow.count, c.allow_count);
  }
}

TEST(ParseOptionsDeathTest, UsageErrorsExit255) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"-h prints the options, then the usage line",
       {"-h"},
       std::string(OPTIONS_TEXT) + USAGE_LINE},
      {"long log name",
       {"-o", std::string(300, 'x')},
       std::string("vantorel_snd: log file name too long (at most 255 "
                   "characters)\n") +
           USAGE_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Argv args(c.args);
    SenderState st;
    // The exit happens in a child process, so the loop goes on. Eq asks for the whole of stderr,
    // which also fixes the order: the specific text first, the usage line last.
    EXPECT_EXIT(parse_command_line(args.argc(), args.argv(), st),
                testing::ExitedWithCode(255), testing::Eq(c.stderr_text));
  }
}

}  // namespace
}  // namespace snd
