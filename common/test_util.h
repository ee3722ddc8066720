// Test fixtures the tests of every directory use: an in-memory stream to
// read back what a function printed, and a connected socket pair that
// stands in for the control connection.
#ifndef VANTOREL_COMMON_TEST_UTIL_H_
#define VANTOREL_COMMON_TEST_UTIL_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/address.h"

namespace proto::test {

// The socket address of a numeric IPv4 or IPv6 address (port 0).
inline SocketAddress address_of(const char* text) {
  SocketAddress a;
  if (strchr(text, ':') == nullptr) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a.storage);
    v4.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
    a.length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a.storage);
    v6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    a.length = sizeof v6;
  }
  return a;
}

// An in-memory stream; a test hands out stream and reads the text back.
struct Capture {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);

  // What was written so far; the stream stays open.
  std::string peek() {
    if (stream != nullptr) fflush(stream);
    return std::string(text, size);
  }
  // What was written; the stream is closed (a test whose code closed it
  // itself sets stream to nullptr first).
  std::string close() {
    if (stream != nullptr) fclose(stream);
    stream = nullptr;
    return std::string(text, size);
  }
  ~Capture() {
    if (stream != nullptr) fclose(stream);
    free(text);
  }
};

// Both ends closed however the test leaves.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

}  // namespace proto::test

#endif  // VANTOREL_COMMON_TEST_UTIL_H_
