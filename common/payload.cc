#include "common/payload.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace proto {

// Offset of the first filler byte; what lies before it is the header.
constexpr size_t FILLER_OFFSET = 16;

void fill_payload(std::span<uint8_t, MAX_PROBE_BYTES> payload) {
  // The process id as seed gives every run of one instance the same bytes.
  srandom(static_cast<unsigned>(getpid()));
  std::fill(payload.begin(), payload.end(), uint8_t{0});
  for (size_t i = FILLER_OFFSET; i + 1 < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(random() & 0xFF);
}

}  // namespace proto
