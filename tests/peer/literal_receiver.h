// The receiver role's literal mode: a whole measurement run made exactly as
// the protocol's description has the receiver make it, faults included.
// After a NEG_ACK it asks for the same train again, and at the end of
// discovery it gives a NEG_ACKed train up and writes new orders without
// reading that train's notice. The statistics are the real receiver's.
#ifndef VANTOREL_TESTS_PEER_LITERAL_RECEIVER_H_
#define VANTOREL_TESTS_PEER_LITERAL_RECEIVER_H_

#include <cstdio>

#include "tests/peer/script.h"

namespace peer {

// Status of a literal run the sender ended (its TERMINATE at the loss
// limit, or a lost connection), as the receiver it stands for exits.
constexpr int LITERAL_ENDED = 255;
// Status when no control message or datagram came for LITERAL_WAIT_MS: the
// literal receiver would wait forever, a test must not.
constexpr int LITERAL_STUCK = 4;
constexpr int LITERAL_WAIT_MS = 120000;

// Runs the measurement on the connected control socket ctrl and the probe
// socket udp, echoes first. Writes every control message and a summary to
// record, the final estimate to stdout. Returns 0 after a final estimate,
// LITERAL_ENDED or LITERAL_STUCK otherwise.
int run_literal_receiver(const Script& script, int ctrl, int udp,
                         FILE* record);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_LITERAL_RECEIVER_H_
