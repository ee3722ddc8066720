// The peer playing the receiver against the real sender.
#ifndef VANTOREL_TESTS_PEER_RECEIVER_ROLE_H_
#define VANTOREL_TESTS_PEER_RECEIVER_ROLE_H_

#include <cstdio>

#include "tests/peer/script.h"

namespace peer {

// Connects to the sender at address (dotted IPv4), retrying a refused
// connection for wait_ms; does the script's echoes and steps, recording
// every message and probe into record, then reads until the sender closes.
// Returns 0, or PEER_FAILED when it could not connect.
int run_receiver_role(const Script& script, const char* address, int wait_ms, FILE* record);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_RECEIVER_ROLE_H_
