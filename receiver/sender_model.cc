#include "receiver/sender_model.h"

#include "common/protocol.h"
#include "receiver/run_record.h"

namespace rcv {

SenderModel sender_model;

// A message read between exchanges: only a train request makes the sender
// transmit.
static void taken_as_order(SenderModel& model, uint8_t code, int32_t value) {
  model.awaiting_answer = false;
  if (code != proto::SEND_TRAIN) return;
  model.awaiting_answer = true;
  model.repeated = false;
  model.train_id = value;
  ++model.notices_owed;
  record_transmission();
}

void model_message_sent(SenderModel& model, uint32_t word) {
  record_order(word);
  const uint8_t code = proto::ctrl_code(word);
  const int32_t value = proto::ctrl_value(word);
  if (!model.awaiting_answer) {
    taken_as_order(model, code, value);
    return;
  }
  switch (code) {
    case proto::NEG_ACK:
      // The sender repeats the train at once.
      model.repeated = true;
      ++model.notices_owed;
      record_transmission();
      return;
    case proto::ACK:
      model.awaiting_answer = false;
      return;
    case proto::SEND_TRAIN:
      // A request to repeat the train that the repetition already serves.
      if (model.repeated && value == model.train_id) return;
      break;
    default:
      break;
  }
  taken_as_order(model, code, value);
}

void model_notice_read(SenderModel& model) {
  if (model.notices_owed > 0) --model.notices_owed;
}

}  // namespace rcv
