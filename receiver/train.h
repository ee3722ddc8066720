// Reception of one probe train: request, timestamp every datagram, decide
// whether the train arrived whole and in order, acknowledge it.
#ifndef VANTOREL_RECEIVER_TRAIN_H_
#define VANTOREL_RECEIVER_TRAIN_H_

#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "common/protocol.h"
#include "receiver/arrival_time.h"

namespace rcv {

// Results of recv_train.
constexpr int TRAIN_GOOD = 0;     // complete, nothing foreign after packet 0
constexpr int TRAIN_FOREIGN = 1;  // complete, another train's packet seen
constexpr int TRAIN_BAD = 2;      // incomplete (NEG_ACK), or disturbed (ACK)

// Trains lost or disturbed one after the other before the receiver gives
// the run up, as many as the sender would transmit one train before it
// gives up.
constexpr int32_t MAX_CONSECUTIVE_LOSSES = 31;
// How much longer than the sender's longest pause a notice that ends a
// transmission is waited for before the sender counts as silent. Covers
// the train itself and control segments the path lost and TCP resent.
constexpr int32_t NOTICE_MARGIN_MS = 60000;

// Arrival times of packets 0..N of one train: at[k] is the arrival of the
// packet whose packet_index is k, to the nanosecond where the kernel
// stamped it. Callers read slots 1..N.
struct TrainTimes {
  std::vector<ArrivalTime> at;
};

// Per-call reception state, as the acceptance rules change it.
struct Reception {
  int32_t expected = 0;   // next packet_index wanted; N+1 when complete
  int32_t result = 0;     // TRAIN_GOOD, TRAIN_FOREIGN or TRAIN_BAD
  uint32_t ref_seq = 0;   // train_seq of the last packet 0 seen
  int32_t probes = 0;     // datagrams from the sender with a probe header
  // What take_datagram adds: datagrams of this transmission (the current
  // id and ref_seq) counted since its packet 0, and whether the train was
  // disturbed for good.
  bool started = false;
  int32_t counted = 0;
  bool disturbed = false;
};

// Applies the acceptance rules to one datagram header of the train with id
// current_id: a packet 0 restarts the train, a duplicate is ignored. A
// peer that plays the other end to the letter uses these alone.
void accept_datagram(Reception& reception, const proto::ProbeHeader& header,
                     uint32_t current_id);

// The receiver's rules for a train of length n: a train is what the sender
// sent, once. Anyone on the path can copy a datagram, so on top of
// accept_datagram a datagram of the current id disturbs the train for good
// when it comes after the train was complete, repeats an index (packet 0
// included) or carries an index above n, carries another train_seq than
// the transmission's packet 0, is one datagram more than the n+1 the
// sender sends, or came from another source port than the sender's probes
// (from_probe_port false). A foreign id from another port counts as
// foreign. A disturbed train has result TRAIN_BAD for good; after the
// disturbance only the transmission's next packet in order moves its
// expected index, never past n+1, so the train is complete (ACK) when the
// sender's own packets all arrived in order.
void take_datagram(Reception& reception, const proto::ProbeHeader& header,
                   uint32_t current_id, int32_t n, bool from_probe_port);

// True when header is the packet 0 that starts the reception of the train
// with id current_id (none seen yet in this call).
bool starts_reception(const Reception& reception,
                      const proto::ProbeHeader& header, uint32_t current_id);

// The run's train exchange with the sender. Only the functions below
// change it; the stages hold it and pass it on. At most one transmission
// is ever outstanding: after a NEG_ACK every sender transmits the same
// train again at once, so the receiver either receives that retransmission
// as its next train or absorbs it before it writes anything else.
struct TrainSession {
  int32_t train_id = 1;            // id of the last train requested
  TrainTimes times;                // arrival times of the last train
  bool retransmit_pending = false;  // last answer NEG_ACK: a retransmission
                                    // of train_id is on its way
  int32_t pending_len = 0;         // length of that train
  int32_t ordered_len = -1;        // SET_TRAIN_LEN last sent; -1 none yet
  int32_t ordered_size = -1;       // SET_PACKET_SIZE last sent; -1 none yet
  int32_t spacing_ms = 0;          // SET_TRAIN_SPACING last sent
  int32_t lost_in_a_row = 0;       // trains answered NEG_ACK in a row
  int32_t unusable_in_a_row = 0;   // trains lost or disturbed in a row
  int32_t notice_margin_ms = NOTICE_MARGIN_MS;
  bool probe_arrived = false;  // a probe of the sender ever came
  // Microseconds from the last packet's arrival to the notice's, of the
  // last train that arrived complete: the pause the sender kept. -1 when
  // the last train was not complete.
  double sender_pause_usec = -1.0;
};

// Receives one train of length n (n+1 packets). With a retransmission
// pending it receives that; otherwise it advances session.train_id and
// writes SEND_TRAIN. session.times is resized to n+1 slots and filled.
// Returns TRAIN_GOOD, TRAIN_FOREIGN or TRAIN_BAD and answers ACK or
// NEG_ACK. Ends the process itself (status 255) when the sender ends the
// measurement, the connection is lost, the sender stays silent beyond the
// notice bound, or MAX_CONSECUTIVE_LOSSES trains in a row were lost or
// disturbed.
int recv_train(int32_t n, TrainSession& session);

// Gives the pending retransmission up, if there is one: waits (bounded)
// for its notice, takes its datagrams and answers ACK, so that the sender
// ends that exchange before it reads a new order.
void give_up_pending_train(TrainSession& session);

// Sends an order (SET_TRAIN_SPACING, SET_TRAIN_LEN, SET_PACKET_SIZE,
// MAX_PACKET_SIZE) after giving up a pending train, and notes what the
// sender now holds.
void send_train_order(TrainSession& session, uint8_t code, int32_t value);

// Prepares the next train of length n: nothing to send when the pending
// retransmission already is such a train, else SET_TRAIN_LEN.
void order_train(TrainSession& session, int32_t n);

// The same for a train of length n and packet size size_bytes:
// SET_PACKET_SIZE, then SET_TRAIN_LEN.
void order_train(TrainSession& session, int32_t n, int32_t size_bytes);

// True from the end of a transmission until recv_train has answered it:
// the sender then reads the next message as that answer.
bool sender_awaits_answer();

// Leaves one train id unused (gives up a pending train first).
void skip_train_id(TrainSession& session);

// The arrival time of a datagram: its kernel receive timestamp (null when
// it came without one), nanoseconds and all, if that lies between the
// request of its train and the return of the receive as the microsecond
// clock tells them; the time of day after the receive otherwise.
ArrivalTime choose_arrival_time(const timespec* kernel,
                                const proto::Timestamp& request,
                                const proto::Timestamp& returned);

// Sets sock_udp up for reception: kernel receive timestamps on. Called once
// when the socket is opened, long before the first train.
void enable_receive_timestamps(int fd);

// The kernel receive timestamp (SO_TIMESTAMPNS) a datagram read by recvmsg
// came with, copied into stamp; null when it came without one.
const timespec* kernel_stamp(const msghdr& message, timespec& stamp);

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_TRAIN_H_
