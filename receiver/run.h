// The records of one measurement run that travel from stage to stage.
#ifndef VANTOREL_RECEIVER_RUN_H_
#define VANTOREL_RECEIVER_RUN_H_

#include <array>
#include <cstdint>

#include "receiver/train.h"

namespace rcv {

// Capacity of the rate sample shared by discovery, the preliminary
// measurements and Phase I.
constexpr int32_t MAX_RATE_SAMPLES = 1000;

// Results of the path calibration, kept for the later stages.
struct PathCalibration {
  double rtt_ms = 0.0;             // average round-trip time, milliseconds
  int32_t train_spacing_ms = 0;    // pause after each train, as first sent
  int32_t max_packet_size = 0;     // UDP payload bytes, at most 16384
  int32_t min_packet_size = 0;     // min(max_packet_size, 572)
  // IP and UDP header bytes of the path's family: 28 over IPv4, 48 over
  // IPv6; every rate counts them with the payload.
  int32_t header_bytes = proto::IP_UDP_HEADER_BYTES;
  int32_t packet_bits = 0;         // (max_packet_size + header_bytes) * 8
  double min_dispersion = 0.0;     // microseconds, 3 x receive latency
  int32_t max_train_length = 0;    // packets, 2..48
};

// Accepted rates (Mbps) and a sorted copy, with their count.
struct RateSamples {
  std::array<double, MAX_RATE_SAMPLES> rates{};
  std::array<double, MAX_RATE_SAMPLES> sorted{};
  int32_t count = 0;
};

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_RUN_H_
