/*
 * Checks the command-line parser by running it on argument lists built in memory and comparing the
 * status and option fields that come back. A shared helper turns each list into an argv and parses
 * it into a fresh options struct, so one case's fields do not reach the next. Larger groups of
 * command lines sit in tables that a loop walks. Getopt's own state is process-wide, and these
 * repeated parses rely on parse_options resetting it at its start. Tests that look at messages
 * capture stderr around the calls.
 */
#include "receiver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rcv {
namespace {

// Holds copies, not pointers into argv: the name fields are arrays, so they stay valid after the
// argument strings are destroyed.
struct Parsed {
  ParseResult result;
  ReceiverOptions options;
};

// Takes the list by value because getopt needs writable char pointers and the program name has to
// be inserted.
static Parsed parse(std::vector<std::string> args) {
  // Getopt starts at argv[1], so without this entry the first option would be skipped. It has to
  // come before the pointers are gathered, since inserting moves the strings.
  args.insert(args.begin(), "vantorel_rcv");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Argv ends with a null pointer that argc does not count: {"-s", "h"} gives argc 3 and four
  // pointers.
  argv.push_back(nullptr);
  Parsed parsed;
  // Silences getopt's messages only; those that copy_name and read_bounded print themselves still
  // reach stderr. The variable is global and stays 0 after the call.
  opterr = 0;  // the parser's own diagnostics are not under test here
  parsed.result = parse_options(static_cast<int>(args.size()), argv.data(),
                                parsed.options);
  return parsed;
}

TEST(ReceiverOptions, TableOfCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* sender;
    const char* file;
    bool log_named;
    bool log_append;
    bool ulm;
    bool normal;
    bool verbose;
    int errors;
  };
  // With "-s h -o", getopt finds no argument for -o and the default branch counts one error,
  // leaving the file name empty. With "-s h extra -q", the leading + in the option string ends
  // parsing at "extra", so -q is not read and normal output stays on.
  const Case cases[] = {
      {"sender only", {"-s", "h"}, "h", "", false, false, false, true, false,
       0},
      {"-o then -N: both name b", {"-o", "a", "-N", "b", "-s", "h"}, "h", "b",
       true, false, true, true, false, 0},
      {"-N then -o: both name a", {"-N", "b", "-o", "a", "-s", "h"}, "h", "a",
       true, false, true, true, false, 0},
      {"-O is never cleared by -o", {"-O", "x", "-o", "y", "-s", "h"}, "h",
       "y", true, true, false, true, false, 0},
      {"second -s replaces the first", {"-s", "one", "-s", "two"}, "two", "",
       false, false, false, true, false, 0},
      {"-q -v shows verbose only", {"-q", "-v", "-s", "h"}, "h", "", false,
       false, false, false, true, 0},
      {"-v -q shows nothing", {"-v", "-q", "-s", "h"}, "h", "", false, false,
       false, false, false, 0},
      {"unknown option counted, parsing goes on", {"-x", "-s", "h"}, "h", "",
       false, false, false, true, false, 1},
      {"missing argument counted", {"-s", "h", "-o"}, "h", "", false, false,
       false, true, false, 1},
      {"stops at the first non-option", {"-s", "h", "extra", "-q"}, "h", "",
       false, false, false, true, false, 0},
      // The long names act exactly as the short options, in order.
      {"long names", {"--output", "a", "--ulm=b", "--sender", "h", "--quiet",
                      "--verbose"},
       "h", "b", true, false, true, false, true, 0},
      {"--append is -O", {"--append", "x", "--sender=h"}, "h", "x", true, true,
       false, true, false, 0},
      {"unknown long option counted", {"--nope", "-s", "h"}, "h", "", false,
       false, false, true, false, 1},
      {"--json without its file counted", {"-s", "h", "--json"}, "h", "",
       false, false, false, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.args);
    // A rejected option does not change the status; it shows only in option_errors.
    EXPECT_EQ(p.result, ParseResult::OK);
    EXPECT_STREQ(p.options.sender_name.data(), c.sender);
    EXPECT_STREQ(p.options.file_name.data(), c.file);
    EXPECT_EQ(p.options.log_named, c.log_named);
    EXPECT_EQ(p.options.log_append, c.log_append);
    EXPECT_EQ(p.options.ulm_requested, c.ulm);
    EXPECT_EQ(p.options.normal_output, c.normal);
    EXPECT_EQ(p.options.verbose_output, c.verbose);
    EXPECT_EQ(p.options.option_errors, c.errors);
  }
}

TEST(ReceiverOptions, HelpQuickAndJson) {
  EXPECT_EQ(parse({"-s", "h", "-H"}).result, ParseResult::HELP);
  EXPECT_EQ(parse({"-h"}).result, ParseResult::HELP);
  // --help and --version win where they stand, as -h does.
  EXPECT_EQ(parse({"--help"}).result, ParseResult::LONG_HELP);
  // Parsing returns at --version, so the unknown -x behind it is never reached.
  EXPECT_EQ(parse({"-s", "h", "--version", "-x"}).result,
            ParseResult::VERSION);
  EXPECT_EQ(parse({"--version", "-h"}).result, ParseResult::VERSION);
  EXPECT_TRUE(parse({"-Q", "-s", "h"}).options.quick_termination);
  EXPECT_TRUE(parse({"--quick", "-s", "h"}).options.quick_termination);
  // The JSON file has a name of its own: -o, -O and -N do not change it.
  const Parsed p = parse({"--json", "run.json", "-o", "log", "-s", "h"});
  EXPECT_STREQ(p.options.json_name.data(), "run.json");
  EXPECT_STREQ(p.options.file_name.data(), "log");
  // The parser stores "-" like any other name.
  EXPECT_STREQ(parse({"--json=-", "-s", "h"}).options.json_name.data(), "-");
  EXPECT_STREQ(parse({"-s", "h"}).options.json_name.data(), "");
}

// A host missing after -s is reported by the parser alone; any other
// error leaves the "no sender" message to the caller.
TEST(ReceiverOptions, MissingSenderValueIsMarked) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool missing;
    int errors;
  };
  // In "-qs", q is handled first, then s has neither text behind it nor a next argument. The long
  // --sender also leaves 's' in optopt, so it takes the same branch; a bare -o leaves 'o' and is
  // counted without the mark.
  const Case cases[] = {
      {"-s last", {"-q", "-s"}, true, 1},
      {"--sender last", {"--sender"}, true, 1},
      {"grouped, -s last", {"-qs"}, true, 1},
      {"no -s at all", {"-q"}, false, 0},
      {"-o missing its file", {"-o"}, false, 1},
      {"unknown option", {"-x"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.options.sender_value_missing, c.missing);
    EXPECT_EQ(p.options.option_errors, c.errors);
  }
}

TEST(ReceiverOptions, RunLengthOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool full;
    double time_s;
    double load_percent;
    int errors;
  };
  // A refused value leaves the default in place, hence 0.0 and 5.0 in the error rows. "60s" fails
  // because the number ends before the text does, and "nan" parses but fails the range comparison.
  // The -5 after --max-load is taken as its argument, not as an option.
  const Case cases[] = {
      {"defaults", {"-s", "h"}, false, 0.0, 5.0, 0},
      {"--full alone", {"--full", "-s", "h"}, true, 0.0, 5.0, 0},
      {"--time and --max-load", {"--time", "60", "--max-load=2.5", "-s", "h"},
       false, 60.0, 2.5, 0},
      {"fractional seconds", {"--time=0.5e1", "-s", "h"}, false, 5.0, 5.0, 0},
      {"bounds are inclusive", {"--time", "1", "--max-load", "100", "-s", "h"},
       false, 1.0, 100.0, 0},
      // Each refused value is counted, so the run stops with the usage line
      // instead of running with a budget nobody asked for.
      {"zero seconds", {"--time", "0", "-s", "h"}, false, 0.0, 5.0, 1},
      {"a day and a second", {"--time", "86401", "-s", "h"}, false, 0.0, 5.0,
       1},
      {"trailing text", {"--time", "60s", "-s", "h"}, false, 0.0, 5.0, 1},
      {"empty", {"--time=", "-s", "h"}, false, 0.0, 5.0, 1},
      {"not a number", {"--time", "nan", "-s", "h"}, false, 0.0, 5.0, 1},
      {"load above all", {"--max-load", "101", "-s", "h"}, false, 0.0, 5.0, 1},
      {"no load", {"--max-load", "0", "-s", "h"}, false, 0.0, 5.0, 1},
      {"negative load", {"--max-load", "-5", "-s", "h"}, false, 0.0, 5.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const Parsed p = parse(c.args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.result, ParseResult::OK);
    EXPECT_EQ(p.options.full_run, c.full);
    EXPECT_DOUBLE_EQ(p.options.time_budget_s, c.time_s);
    EXPECT_DOUBLE_EQ(p.options.max_load_percent, c.load_percent);
    EXPECT_EQ(p.options.option_errors, c.errors);
    // Ties messages to the count in both directions: accepted values print nothing, refused ones
    // must print something. This works because getopt itself is silenced, leaving read_bounded as
    // the source.
    EXPECT_EQ(err.empty(), c.errors == 0) << err;
  }
}

TEST(ReceiverOptions, NamesThatDoNotFitAreRefusedNotCut) {
  // 255 characters plus the terminating zero fill the field exactly; one more is refused.
  const std::string fits(255, 'a');
  const std::string too_long(256, 'a');
  EXPECT_EQ(parse({"-s", fits}).result, ParseResult::OK);
  // Comparing with a std::string compares the text, not the pointer.
  EXPECT_EQ(parse({"-o", fits, "-s", "h"}).options.file_name.data(), fits);
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse({"-s", too_long}).result, ParseResult::TOO_LONG);
  EXPECT_EQ(parse({"-s", "h", "-N", too_long}).result, ParseResult::TOO_LONG);
  EXPECT_EQ(parse({"-s", "h", "-O", too_long}).result, ParseResult::TOO_LONG);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the argument of -s is longer than 255 characters"),
            std::string::npos);
}

// The literal covers print_help and the synopsis it takes from print_usage_line, down to padding
// and the space before a newline, so a wording change in either must be made here too.
TEST(ReceiverOptions, UsageTextByteExact) {
  testing::internal::CaptureStderr();
  print_help();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vantorel_rcv options\n"
            "-s <host> : sender host (required)\n"
            "-Q        : quick termination mode\n"
            "-q        : quite mode\n"
            "-v        : verbose mode\n"
            "-o <file> : print log in file\n"
            "-O <file> : append log in file\n"
            "-N <file> : print result in ULM format in file\n"
            "-h|-H     : print this help and exit \n"
            "usage: vantorel_rcv [-H|-h] [-Q] [-q|-v] [-o|-O <filename>] "
            "[-N <filename>] -s <sender>\n");
}

}  // namespace
}  // namespace rcv
