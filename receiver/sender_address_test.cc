#include "receiver/sender_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace rcv {
namespace {

// A host table of the test's own: no name may reach the machine's resolver.
constexpr const char* HOSTS =
    "192.0.2.10 snd.example snd\n"
    "2001:db8::10 snd6.example\n";
constexpr const char* NSSWITCH = "hosts: files\n";
constexpr int NO_NAMESPACE = 77;

struct ResolveCase {
  const char* name;
  int family;           // of the first address found; 0: nothing found
  const char* address;  // its usual text form, when found
};

constexpr ResolveCase RESOLVE_CASES[] = {
    {"snd.example", AF_INET, "192.0.2.10"},  // a name from the table
    {"snd", AF_INET, "192.0.2.10"},          // its alias
    {"snd6.example", AF_INET6, "2001:db8::10"},
    {"127.0.0.1", AF_INET, "127.0.0.1"},
    // A dotted address that nothing can name is still an address to use.
    {"192.0.2.77", AF_INET, "192.0.2.77"},
    {"::1", AF_INET6, "::1"},
    {"2001:db8:0::5", AF_INET6, "2001:db8::5"},  // printed in its usual form
    {"no-such-host.invalid", 0, ""},
    {"", 0, ""},
};

// The address of the first address found, or "" with family 0.
static std::string first_found(const char* name, int& family) {
  SenderAddresses found;
  family = 0;
  if (!resolve_sender(name, found)) return "";
  family = found.at[0].storage.ss_family;
  // Every address carries the control port (the same offset in both
  // families).
  const auto* port = reinterpret_cast<const uint8_t*>(&found.at[0].storage) + 2;
  if ((port[0] << 8 | port[1]) != 48699) return "wrong port";
  std::array<char, 64> text{};
  proto::address_text(found.at[0], text);
  return text.data();
}

// Runs in a child: gives it a mount namespace of its own in which the
// files above stand in for /etc/hosts and /etc/nsswitch.conf, checks every
// case and writes what went wrong to report. Returns the exit status.
int resolve_in_private_table(const std::string& hosts,
                             const std::string& nsswitch, FILE* report) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fprintf(report, "no mount namespace: %s\n", strerror(errno));
    return NO_NAMESPACE;
  }
  if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
      mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND,
            nullptr) != 0) {
    fprintf(report, "bind mount: %s\n", strerror(errno));
    return NO_NAMESPACE;
  }
  int failures = 0;
  for (const ResolveCase& c : RESOLVE_CASES) {
    int family = 0;
    const std::string address = first_found(c.name, family);
    if (family != c.family || address != c.address) {
      fprintf(report, "\"%s\": family %d \"%s\", expected %d \"%s\"\n",
              c.name, family, address.c_str(), c.family, c.address);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

std::string write_scratch(const char* text) {
  char path[] = "/tmp/sender_address_test.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const ssize_t len = static_cast<ssize_t>(strlen(text));
  const bool ok = write(fd, text, static_cast<size_t>(len)) == len;
  close(fd);
  return ok ? path : "";
}

TEST(ResolveSender, NamesAndNumericAddressesOfBothFamilies) {
  const std::string hosts = write_scratch(HOSTS);
  const std::string nsswitch = write_scratch(NSSWITCH);
  ASSERT_FALSE(hosts.empty());
  ASSERT_FALSE(nsswitch.empty());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    FILE* report = fdopen(pipe_fds[1], "w");
    const int status = resolve_in_private_table(hosts, nsswitch, report);
    fclose(report);
    _exit(status);
  }
  close(pipe_fds[1]);
  std::string report;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) {
    report.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  unlink(hosts.c_str());
  unlink(nsswitch.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << report;
  if (WEXITSTATUS(status) == NO_NAMESPACE) {
    GTEST_SKIP() << "needs root for a mount namespace: " << report;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

// The address of numeric text (either family), port 0.
proto::SocketAddress numeric(const char* text) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  proto::SocketAddress a;
  if (getaddrinfo(text, nullptr, &hints, &found) != 0) return a;
  a = proto::socket_address(found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  return a;
}

TEST(LocalAddress, LoopbackAndTheInterfacesAddressesAreThisHost) {
  // This host as getifaddrs might list it: one address per family on an
  // interface, and an entry without an address (an interface that is down
  // or has only a link-layer address).
  const proto::SocketAddress v4 = numeric("192.0.2.9");
  const proto::SocketAddress v6 = numeric("2001:db8::9");
  ifaddrs no_address{};
  ifaddrs second{};
  ifaddrs first{};
  second.ifa_addr =
      const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&v6.storage));
  second.ifa_next = &no_address;
  first.ifa_addr =
      const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&v4.storage));
  first.ifa_next = &second;
  struct Case {
    const char* address;
    bool local;
  };
  constexpr Case cases[] = {
      {"127.0.0.1", true},
      {"127.3.2.1", true},  // all of 127/8 is loopback
      {"::1", true},
      {"::ffff:127.0.0.1", true},  // IPv4 loopback as a mapped address
      {"192.0.2.9", true},         // an interface's address
      {"::ffff:192.0.2.9", true},
      {"2001:db8::9", true},
      {"192.0.2.10", false},  // its neighbour on the same network
      {"2001:db8::10", false},
      // The IPv4 address's bytes as an IPv6 address are not it.
      {"::c000:209", false},
      {"128.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const proto::SocketAddress a = numeric(c.address);
    ASSERT_NE(a.length, 0u);
    EXPECT_EQ(is_local_address(a, &first), c.local);
  }
  // Without a list only loopback is known to be this host.
  EXPECT_TRUE(is_local_address(numeric("127.0.0.1"), nullptr));
  EXPECT_FALSE(is_local_address(numeric("192.0.2.9"), nullptr));
}

}  // namespace
}  // namespace rcv
