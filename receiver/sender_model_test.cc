/*
 * Replays short scripts of messages written and notices read against a SenderModel, then checks
 * how many notices are owed and whether the sender awaits an answer. Each script is one path
 * through model_message_sent and model_notice_read.
 */
#include "receiver/sender_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/protocol.h"

namespace rcv {
namespace {

using proto::make_ctrl_word;

// A step: a message the receiver writes ('>') or a notice it reads ('<').
struct Step {
  char direction;
  // Used only for '>' steps; a notice is counted without looking at its word.
  uint32_t word;
};

constexpr uint32_t send_train(int32_t id) {
  return make_ctrl_word(proto::SEND_TRAIN, id);
}
constexpr uint32_t ACK = make_ctrl_word(proto::ACK, 0);
constexpr uint32_t NEG_ACK = make_ctrl_word(proto::NEG_ACK, 0);
constexpr uint32_t NOTICE = make_ctrl_word(proto::TRAIN_SENT, 0);
// Stands for an order that starts no train and, during an exchange, ends the wait for an answer.
constexpr uint32_t LEN5 = make_ctrl_word(proto::SET_TRAIN_LEN, 5);

TEST(SenderModel, NoticesOwedAfterEachExchange) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int32_t owed;
    bool awaiting;
  };
  // In the row with an order after NEG_ACK, the count goes 1, 0, 1 for request, notice and
  // repetition. LEN5 then closes the exchange without paying, so request 3 raises it to 2.
  const Case cases[] = {
      {"orders alone make no train", {{'>', LEN5}}, 0, false},
      {"a request owes one notice", {{'>', send_train(2)}}, 1, true},
      {"the notice pays it", {{'>', send_train(2)}, {'<', NOTICE}}, 0, true},
      {"ACK ends the exchange",
       {{'>', send_train(2)}, {'<', NOTICE}, {'>', ACK}}, 0, false},
      {"NEG_ACK starts a repetition at once",
       {{'>', send_train(2)}, {'<', NOTICE}, {'>', NEG_ACK}}, 1, true},
      {"the repeat request is served by that repetition",
       {{'>', send_train(2)}, {'<', NOTICE}, {'>', NEG_ACK},
        {'>', send_train(2)}},
       1, true},
      {"an order after NEG_ACK leaves the repetition's notice owed",
       {{'>', send_train(2)}, {'<', NOTICE}, {'>', NEG_ACK}, {'>', LEN5},
        {'>', send_train(3)}},
       2, true},
      {"a new id after NEG_ACK is a new train",
       {{'>', send_train(2)}, {'<', NOTICE}, {'>', NEG_ACK},
        {'>', send_train(3)}},
       2, true},
      {"the same id without a repetition is a new train",
       {{'>', send_train(2)}, {'<', NOTICE}, {'>', ACK}, {'>', send_train(2)}},
       1, true},
      {"a notice nobody owes is not counted", {{'<', NOTICE}}, 0, false},
      {"ACK and NEG_ACK between exchanges change nothing",
       {{'>', ACK}, {'>', NEG_ACK}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model per row keeps counts from carrying over. The calls also update the global
    // run_record, which is not checked here.
    SenderModel model;
    for (const Step& s : c.steps) {
      if (s.direction == '>') {
        model_message_sent(model, s.word);
      } else {
        model_notice_read(model);
      }
    }
    EXPECT_EQ(model.notices_owed, c.owed);
    EXPECT_EQ(model.awaiting_answer, c.awaiting);
  }
}

}  // namespace
}  // namespace rcv
