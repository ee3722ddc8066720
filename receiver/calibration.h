// Path calibration: train spacing, packet size, minimum acceptable
// dispersion, maximum train length and the interrupt-coalescence check.
#ifndef VANTOREL_RECEIVER_CALIBRATION_H_
#define VANTOREL_RECEIVER_CALIBRATION_H_

#include <cstdint>
#include <span>

#include "receiver/plan.h"
#include "receiver/run.h"

namespace rcv {

// Local latency probes taken, and the index of the sorted sample that is
// the receive latency (the upper of the two middle values).
constexpr int32_t LATENCY_PROBES = 400;
constexpr int32_t LATENCY_SAMPLE_INDEX = 200;
// Consecutive lost latency probes after which the run ends.
constexpr int32_t MAX_LOST_LATENCY_PROBES = 10;
// How long one latency probe is waited for before it is sent again.
constexpr int LATENCY_PROBE_TIMEOUT_MS = 1000;

// Where maximum train length discovery stands between two trains.
struct Discovery {
  int32_t length = 2;             // packets of the next train to request
  int32_t last_good = 2;          // longest length that arrived good
  uint16_t incomplete_count = 0;  // trains with result TRAIN_BAD so far
  bool spacing_doubled = false;   // the sender's pause was doubled
  bool done = false;              // no further train is requested
};

// What discovery makes of one train.
struct DiscoveryStep {
  bool good = false;            // result TRAIN_GOOD: its rate is printed
  bool keep_rate = false;       // a good train's rate enters the sample
  bool double_spacing = false;  // send SET_TRAIN_SPACING with twice the pause
};

// The pause after each train in milliseconds for a round-trip time of
// rtt_ms: 1.25 x rtt_ms truncated when that is above 500, else 500. Capped
// so that twice the pause still fits a control message.
int32_t train_spacing_for_rtt(double rtt_ms);

// Sets max_packet_size, min_packet_size and packet_bits of calibration from
// the TCP maximum segment size segment_bytes (0 when the system reports
// none) and the headers of its header_bytes. Never below the 20-byte probe
// header.
void set_packet_sizes(int32_t segment_bytes, PathCalibration& calibration);

// Payload bytes of the coalescence test's probes to a sender that is this
// host: a whole train of COALESCENCE_TRAIN_LEN + 1 of them fits the probe
// socket's receive buffer with the kernel's cost of each datagram, even
// when nothing reads them until the last has come.
constexpr int32_t LOCAL_COALESCENCE_PACKET_SIZE = 572;

// The probe size of the coalescence test: max_packet_size, at most
// LOCAL_COALESCENCE_PACKET_SIZE when the sender is this host. Discovery
// proved every other train length whole at max_packet_size; the test's
// long trains are the one length it never tried, and over loopback their
// 16 kB probes overflow the buffer whenever the receiver waits for a CPU.
int32_t coalescence_packet_size(int32_t max_packet_size, bool sender_is_local);

// Minimum acceptable dispersion in microseconds: three times the receive
// latency, the sorted latency sample at LATENCY_SAMPLE_INDEX. samples is
// left unchanged.
double min_dispersion_from_latency(
    std::span<const double, LATENCY_PROBES> samples);

// The train length discovery tries after a good train of length n.
int32_t next_train_length(int32_t n);

// Advances discovery after a train of discovery.length with the given
// result and, for a good train, its dispersion from packet 1 to the last
// packet in microseconds. Returns what the caller prints, keeps and sends.
DiscoveryStep discovery_step(Discovery& discovery, int result,
                             double dispersion_usec, double min_dispersion_usec,
                             int32_t train_spacing_ms);

// Sends size bytes of payload from fd to fd's own bound address and times
// each receive, LATENCY_PROBES times, into samples (microseconds). A probe
// not back within timeout_ms is sent again; after MAX_LOST_LATENCY_PROBES
// such time-outs in a row it reports on stderr and the log and ends the
// run with terminate_session(-1).
void probe_local_latency(int fd, std::span<uint8_t> payload, int32_t size,
                         std::span<double, LATENCY_PROBES> samples,
                         int timeout_ms);

// Calibrates the path after the round-trip time rtt_ms: fills calibration,
// leaves the accepted discovery rates in samples. Does not return when
// interrupt coalescence is detected (the coalescence test ends the run).
// With a time budget, plan sets the pause of each discovery train and is
// told what every good train showed.
void run_calibration(double rtt_ms, PathCalibration& calibration,
                     RateSamples& samples, TrainSession& session,
                     RunPlan& plan);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_CALIBRATION_H_
