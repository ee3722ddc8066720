// What the receiver knows of the sender's train exchanges. The sender reads
// the receiver's messages one after the other and reacts to each in a fixed
// way, so the messages sent so far tell how many transmissions it has made
// and so how many end-of-train notices are still to come. A notice carries
// nothing that names its train: this count is what ties a notice to the
// train it ends.
#ifndef VANTOREL_RECEIVER_SENDER_MODEL_H_
#define VANTOREL_RECEIVER_SENDER_MODEL_H_

#include <cstdint>

namespace rcv {

struct SenderModel {
  bool awaiting_answer = false;  // the sender takes our next message as the
                                 // answer to its last transmission
  bool repeated = false;         // that transmission repeated a lost train
  int32_t train_id = 0;          // id of the sender's current exchange
  int32_t notices_owed = 0;      // transmissions whose notice is still unread
};

// Accounts for one message the receiver has written on the control
// connection, as the sender will take it.
void model_message_sent(SenderModel& model, uint32_t word);

// Accounts for one end-of-train notice read; never goes below zero.
void model_notice_read(SenderModel& model);

// The run's model, fed by every control message the receiver writes and
// every notice its watcher reads (never both at once: the watcher reads
// only while the main thread writes nothing).
extern SenderModel sender_model;

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_SENDER_MODEL_H_
