#include "sender/setup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ctrl_io.h"
#include "common/protocol.h"

namespace snd {
namespace {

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
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
    words.insert(words.begin(), "vantorel_snd");
    for (std::string& w : words) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

TEST(ParseOptions, Table) {
  const std::string name_255(255, 'n');
  const std::string name_256(256, 'n');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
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
    EXPECT_EXIT(parse_command_line(args.argc(), args.argv(), st),
                testing::ExitedWithCode(255), testing::Eq(c.stderr_text));
  }
}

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
  snprintf(st.log_name.data(), st.log_name.size(), "%s",
           "/nonexistent-vantorel-dir/log");
  EXPECT_EXIT(open_log(st), testing::ExitedWithCode(255),
              testing::Eq(std::string("/nonexistent-vantorel-dir/log: No "
                                      "such file or directory\n")));
}

TEST(TimerMode, SelectOnlyStrictlyInsideTheWindow) {
  struct Case {
    const char* name;
    double elapsed_usec;
    TimerMode mode;
  };
  constexpr Case cases[] = {
      {"returned at once", 0.0, TimerMode::SLEEP},
      {"lower bound excluded", 2500000.0, TimerMode::SLEEP},
      {"just above the lower bound", 2500001.0, TimerMode::SELECT},
      {"nominal five seconds", 5000000.0, TimerMode::SELECT},
      {"just below the upper bound", 7499999.0, TimerMode::SELECT},
      {"upper bound excluded", 7500000.0, TimerMode::SLEEP},
      {"clock stepped back", -1.0, TimerMode::SLEEP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timer_mode_for(c.elapsed_usec), c.mode);
  }
}

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

TEST(EchoProbes, EchoesExactlyTenWords) {
  SocketPair pair;
  // Bytes 4 to 7 carry junk: they are not echoed.
  for (uint32_t i = 0; i < 11; ++i) {
    const std::array<uint8_t, 8> msg = {0x12,
                                        0x34,
                                        static_cast<uint8_t>(i),
                                        static_cast<uint8_t>(i * 3),
                                        0xAA,
                                        0xBB,
                                        0xCC,
                                        0xDD};
    ASSERT_EQ(write(pair.fd[1], msg.data(), msg.size()), 8);
  }
  echo_probes(SenderState{}, pair.fd[0]);
  for (uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    std::array<uint8_t, 8> got{};
    ASSERT_EQ(recv(pair.fd[1], got.data(), got.size(), MSG_DONTWAIT), 8);
    EXPECT_EQ(
        got, (std::array<uint8_t, 8>{0x12, 0x34, static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(i * 3), 0, 0, 0, 0}));
  }
  std::array<uint8_t, 8> more{};
  EXPECT_LT(recv(pair.fd[1], more.data(), more.size(), MSG_DONTWAIT), 0)
      << "nothing beyond the tenth echo";
  // The eleventh message is left for the command loop.
  EXPECT_EQ(recv(pair.fd[0], more.data(), more.size(), MSG_DONTWAIT), 8);
}

TEST(EchoProbes, AFailedReadIsEchoedAsAllOnes) {
  SocketPair pair;
  for (int i = 0; i < 9; ++i) proto::send_ctrl_msg(pair.fd[1], 0);
  ASSERT_EQ(write(pair.fd[1], "abc", 3), 3);  // a short tenth message
  shutdown(pair.fd[1], SHUT_WR);
  echo_probes(SenderState{}, pair.fd[0]);
  std::array<uint8_t, 80> got{};
  ASSERT_EQ(recv(pair.fd[1], got.data(), got.size(), MSG_DONTWAIT), 80);
  const std::array<uint8_t, 8> last = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(last.begin(), last.end(), got.begin() + 72));
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 72,
                          [](uint8_t b) { return b == 0; }));
}

TEST(GreetReceiver, ProbesGoToThePeerAddressOnTheProbePort) {
  char* data = nullptr;
  size_t size = 0;
  SenderState st;
  st.screen = open_memstream(&data, &size);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(40000);  // the receiver's ephemeral TCP port
  const proto::SocketAddress peer = proto::socket_address(
      reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  const proto::SocketAddress probe_to =
      greet_receiver(st, peer, proto::PROBE_PORT);
  fclose(st.screen);
  const std::string text(data, size);
  free(data);
  ASSERT_EQ(probe_to.length, sizeof(sockaddr_in));
  sockaddr_in to{};
  memcpy(&to, &probe_to.storage, sizeof to);
  EXPECT_EQ(to.sin_family, AF_INET);
  EXPECT_EQ(to.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  const auto* port = reinterpret_cast<const uint8_t*>(&to.sin_port);
  EXPECT_EQ(port[0], 0xBE);
  EXPECT_EQ(port[1], 0x3A);
  EXPECT_NE(text.find("starts measurements on "), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace snd
