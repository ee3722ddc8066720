// Reception of one probe train: request, timestamp every datagram, decide
// whether the train arrived whole and in order, acknowledge it.
#ifndef VANTOREL_RECEIVER_TRAIN_H_
#define VANTOREL_RECEIVER_TRAIN_H_

#include <cstdint>
#include <ctime>
#include <vector>

#include "common/protocol.h"

namespace rcv {

// Results of recv_train.
constexpr int TRAIN_GOOD = 0;     // complete, nothing foreign after packet 0
constexpr int TRAIN_FOREIGN = 1;  // complete, another train's packet seen
constexpr int TRAIN_BAD = 2;      // incomplete (NEG_ACK), or disturbed (ACK)

// Trains lost one after the other before the receiver gives the run up,
// as many as the sender would transmit one train before it gives up.
constexpr int32_t MAX_CONSECUTIVE_LOSSES = 31;

// Arrival times of packets 0..N of one train: at[k] is the arrival of the
// packet whose packet_index is k. Callers read slots 1..N.
struct TrainTimes {
  std::vector<proto::Timestamp> at;
};

// Per-call reception state, as the acceptance rules change it.
struct Reception {
  int32_t expected = 0;   // next packet_index wanted; N+1 when complete
  int32_t result = 0;     // TRAIN_GOOD, TRAIN_FOREIGN or TRAIN_BAD
  uint32_t ref_seq = 0;   // train_seq of the last packet 0 seen
};

// Applies the acceptance rules to one datagram header of the train with id
// current_id.
void accept_datagram(Reception& reception, const proto::ProbeHeader& header,
                     uint32_t current_id);

// Requests one train of length n (n+1 packets) and receives it. train_id is
// the run's counter: advanced before the request unless retransmit_pending.
// times is resized to n+1 slots and filled. Returns TRAIN_GOOD,
// TRAIN_FOREIGN or TRAIN_BAD and answers ACK or NEG_ACK. Ends the process
// itself (status 255) when the sender ends the measurement, the connection
// is lost, or MAX_CONSECUTIVE_LOSSES trains in a row were lost.
int recv_train(int32_t n, int32_t& train_id, TrainTimes& times);

// The arrival time of a datagram: its kernel receive timestamp (null when
// it came without one) if that lies between the request of its train and
// the return of the receive; the time of day after the receive otherwise.
proto::Timestamp choose_arrival_time(const timespec* kernel,
                                     const proto::Timestamp& request,
                                     const proto::Timestamp& returned);

// Sets sock_udp up for reception: kernel receive timestamps on. Called once
// when the socket is opened, long before the first train.
void enable_receive_timestamps(int fd);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_TRAIN_H_
