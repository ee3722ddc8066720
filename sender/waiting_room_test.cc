#include "sender/waiting_room.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sender/allow_list.h"
#include "sender/state.h"

namespace snd {
namespace {

// A non-blocking listener on a free loopback port, as the sender's.
int listen_on_loopback(sockaddr_in& at) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  at = sockaddr_in{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// True once the sender has closed the client's connection.
bool closed_by_sender(int client) {
  char byte = 0;
  timeval limit{5, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const ssize_t n = recv(client, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(WaitingRoom, ConnectionsDuringARunAreHeldOrClosedAtOnce) {
  struct Case {
    const char* name;
    bool iterative;
    const char* allow;  // nullptr: everyone
    int clients;
    int held;
    int turned_away;
    bool refused_line;
  };
  const Case cases[] = {
      {"one, held for the next run", true, nullptr, 1, 1, 0, false},
      {"beyond the room, closed at once", true, nullptr, 5, 2, 3, false},
      {"a one-shot sender holds none", false, nullptr, 3, 0, 3, false},
      {"outside the allowed networks", true, "10.0.0.0/8", 2, 0, 0, true},
      {"inside them", true, "127.0.0.0/8", 2, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static SenderState st;
    st = SenderState{};
    char* screen_data = nullptr;
    size_t screen_size = 0;
    st.screen = open_memstream(&screen_data, &screen_size);
    st.iterative = c.iterative;
    if (c.allow != nullptr) {
      ASSERT_TRUE(parse_allow_rule(c.allow, st.allow.rules[0]));
      st.allow.count = 1;
    }
    sockaddr_in at{};
    st.sock_tcp = listen_on_loopback(at);
    std::vector<int> clients;
    for (int i = 0; i < c.clients; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      // Every client speaks, so the room's own bound plays no part.
      ASSERT_EQ(write(fd, "\0\0\0\0\0\0\0\0", 8), 8);
      clients.push_back(fd);
    }
    tend_waiting_room(st);
    tend_waiting_room(st);
    EXPECT_EQ(st.held_count, c.held);
    EXPECT_EQ(st.turned_away, c.turned_away);
    for (int i = 0; i < st.held_count; ++i) EXPECT_TRUE(st.held[i].spoke);
    // The oldest are held; every other one is closed.
    for (int i = c.held; i < c.clients; ++i)
      EXPECT_TRUE(closed_by_sender(clients[i])) << "client " << i;
    fflush(st.screen);
    const std::string screen(screen_data, screen_size);
    EXPECT_EQ(screen.find("Refused 127.0.0.1: not in an --allow network\n") !=
                  std::string::npos,
              c.refused_line)
        << screen;
    HeldConnection next;
    for (int i = 0; i < c.held; ++i) {
      ASSERT_TRUE(take_held(st, next));
      close(next.fd);
    }
    EXPECT_FALSE(take_held(st, next));
    for (int fd : clients) close(fd);
    close(st.sock_tcp);
    fclose(st.screen);
    free(screen_data);
  }
}

}  // namespace
}  // namespace snd
