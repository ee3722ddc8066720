// The bytes a probe carries after its header.
#ifndef VANTOREL_COMMON_PAYLOAD_H_
#define VANTOREL_COMMON_PAYLOAD_H_

#include <cstdint>
#include <span>

#include "common/protocol.h"

namespace proto {

// Zeroes payload, then fills offsets 16 to size - 2 with the low bytes of
// random() after srandom(getpid()); the last byte stays zero.
void fill_payload(std::span<uint8_t, MAX_PROBE_BYTES> payload);

}  // namespace proto

#endif  // VANTOREL_COMMON_PAYLOAD_H_
