/*
 * Checks where output text ends up, using temporary files, captured streams and special devices in
 * place of the real screen and log. Log files on disk are read back through a second stream, which
 * shows what has reached the file and not what waits in a buffer. Tests in which the process exits
 * or the log fails run in a child, because the failure flag is static and would otherwise carry
 * over into later tests.
 */
#include "sender/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/test_util.h"

namespace snd {
namespace {

TEST(OpenLog, StartsTheFileWithTwoNewlines) {
  char path[] = "/tmp/vantorel_snd_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old contents", 12), 12);  // "w" must truncate
  close(fd);
  SenderState st;
  snprintf(st.log_name.data(), st.log_name.size(), "%s", path);
  open_log(st);
  ASSERT_NE(st.log_file, nullptr);
  fclose(st.log_file);
  FILE* reader = fopen(path, "r");
  ASSERT_NE(reader, nullptr);
  // Larger than the expected two bytes, so remains of the old contents would show.
  std::array<char, 32> got{};
  const size_t n = fread(got.data(), 1, got.size(), reader);
  fclose(reader);
  unlink(path);
  EXPECT_EQ(std::string(got.data(), n), "\n\n");
}

TEST(OpenLog, NoNameNoFile) {
  SenderState st;
  open_log(st);
  EXPECT_EQ(st.log_file, nullptr);
}

TEST(OpenLogDeathTest, AFileThatCannotBeOpenedExits255) {
  SenderState st;
  // The directory does not exist, so fopen fails even with mode "w", which can create only the
  // file itself.
  snprintf(st.log_name.data(), st.log_name.size(), "%s",
           "/nonexistent-vantorel-dir/log");
  EXPECT_EXIT(open_log(st), testing::ExitedWithCode(255),
              testing::Eq(std::string("/nonexistent-vantorel-dir/log: No "
                                      "such file or directory\n")));
}

TEST(Say, EachKindReachesItsDestinations) {
  struct Case {
    const char* name;
    bool normal_output;
    bool verbose_output;
    LineKind kind;
    bool on_screen;
    bool in_log;
  };
  // The flags are set directly, without the option parser. The -q row for NORMAL shows that screen
  // and log are decided separately.
  constexpr Case cases[] = {
      {"normal, default flags", true, false, LineKind::NORMAL, true, true},
      {"normal under -q still logged", false, false, LineKind::NORMAL, false,
       true},
      {"verbose off: nowhere", true, false, LineKind::VERBOSE, false, false},
      {"verbose on: both", true, true, LineKind::VERBOSE, true, true},
      {"-q then -v: verbose on both", false, true, LineKind::VERBOSE, true,
       true},
      {"debug under -q: screen only", false, false, LineKind::DEBUG, true,
       false},
      {"debug with -v: still not logged", true, true, LineKind::DEBUG, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::test::Capture screen;
    proto::test::Capture log;
    SenderState st;
    st.screen = screen.stream;
    st.log_file = log.stream;
    st.normal_output = c.normal_output;
    st.verbose_output = c.verbose_output;
    say(st, c.kind, "line %d\n", 7);
    EXPECT_EQ(screen.peek(), c.on_screen ? "line 7\n" : "");
    EXPECT_EQ(log.peek(), c.in_log ? "line 7\n" : "");
  }
}

TEST(Say, LogIsCompleteWithoutAnExplicitFlush) {
  // The log must hold every line even if the process is killed next.
  char path[] = "/tmp/vantorel_snd_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  SenderState st;
  st.screen = fopen("/dev/null", "w");
  st.log_file = fdopen(fd, "w");
  ASSERT_NE(st.log_file, nullptr);
  say(st, LineKind::NORMAL, "OK\n");
  // Opened while the writer is still open and not flushed by the test, so "OK" is readable only if
  // say flushed it.
  FILE* reader = fopen(path, "r");
  ASSERT_NE(reader, nullptr);
  char got[16] = {};
  // Reading one byte less than the size keeps the zero at the end that EXPECT_STREQ needs.
  EXPECT_EQ(fread(got, 1, sizeof got - 1, reader), 3u);
  EXPECT_STREQ(got, "OK\n");
  fclose(reader);
  fclose(st.log_file);
  fclose(st.screen);
  unlink(path);
}

TEST(Say, NoLogFileMeansScreenOnly) {
  proto::test::Capture screen;
  SenderState st;
  st.screen = screen.stream;
  say(st, LineKind::NORMAL, "OK\n");
  EXPECT_EQ(screen.peek(), "OK\n");
}

}  // namespace
}  // namespace snd

namespace snd {
namespace {

// In a child of its own: the first failure of the log is remembered for
// the life of the process.
TEST(SayDeathTest, AFullLogIsReportedOnceAndFailsTheClose) {
  // /dev/full opens normally but fails writes with ENOSPC, here when say flushes. Both lines fail,
  // yet the anchored pattern allows one report only. Status 7 needs log_write_failed to be true
  // and close_log to return false; otherwise the child exits 0 and the test fails.
  EXPECT_EXIT(
      {
        SenderState st;
        st.screen = fopen("/dev/null", "w");
        snprintf(st.log_name.data(), st.log_name.size(), "snd.log");
        st.log_file = fopen("/dev/full", "w");
        say(st, LineKind::NORMAL, "one\n");
        say(st, LineKind::NORMAL, "two\n");
        exit(log_write_failed() && !close_log(st) ? 7 : 0);
      },
      testing::ExitedWithCode(7),
      "^vantorel_snd: cannot write log file 'snd.log': No space left on "
      "device\n$");
}

}  // namespace
}  // namespace snd
