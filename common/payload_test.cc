#include "common/payload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace {

using proto::fill_payload;

TEST(FillPayload, RandomBytesBetweenTheHeaderAndTheLastByte) {
  std::array<uint8_t, proto::MAX_PROBE_BYTES> payload;
  payload.fill(0x5A);  // whatever the previous run left
  fill_payload(payload);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(payload[i], 0) << i;
  EXPECT_EQ(payload[16383], 0);
  srandom(static_cast<unsigned>(getpid()));
  size_t mismatches = 0;
  for (size_t i = 16; i < 16383; ++i)
    if (payload[i] != static_cast<uint8_t>(random() & 0xFF)) ++mismatches;
  EXPECT_EQ(mismatches, 0u);

  // The same process fills the same bytes in every run.
  std::array<uint8_t, proto::MAX_PROBE_BYTES> again{};
  random();
  fill_payload(again);
  EXPECT_EQ(payload, again);
}

}  // namespace
