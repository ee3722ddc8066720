// The peer playing the sender against the real receiver.
#ifndef VANTOREL_TESTS_PEER_SENDER_ROLE_H_
#define VANTOREL_TESTS_PEER_SENDER_ROLE_H_

#include <cstdio>

#include "tests/peer/script.h"

namespace peer {

// Listens on the control port, serves one receiver by the script and
// records every control message into record. Returns the exit status:
// 0 when the receiver ended the run or went away, 3 when the script's
// transmission limit was reached.
int run_sender_role(const Script& script, FILE* record);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_SENDER_ROLE_H_
