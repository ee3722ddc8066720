// One transmission of the sender role, planned before the first packet
// leaves: which datagrams and control messages, in which order, when.
#ifndef VANTOREL_TESTS_PEER_PLAN_H_
#define VANTOREL_TESTS_PEER_PLAN_H_

#include <cstdint>
#include <vector>

#include "common/protocol.h"
#include "tests/peer/pacing.h"
#include "tests/peer/script.h"

namespace peer {

enum class ItemKind : uint8_t {
  DATAGRAM,    // a probe datagram with `header`, `len` bytes long
  TRAIN_SENT,  // the control word TRAIN_SENT with `value`
  TERMINATE,   // TERMINATE, after which the peer only listens
  DROP,        // close the control connection and stop
};

struct PlanItem {
  ItemKind kind = ItemKind::DATAGRAM;
  proto::ProbeHeader header{};
  int32_t len = 0;          // datagram bytes (DATAGRAM)
  int32_t value = 0;        // value field (TRAIN_SENT)
  int64_t offset_usec = 0;  // departure, from the start of the transmission
  bool await_answer = false;  // TRAIN_SENT: the answer is read before going on
};

// What the planner knows of the transmission it plans.
struct Transmission {
  uint32_t seq = 1;    // train_seq of this transmission
  uint32_t id = 0;     // train_id ordered by SEND_TRAIN
  uint32_t order = 1;  // which SEND_TRAIN of the run it serves, from 1
  int32_t train_len = 3;    // N: packets 0..N
  int32_t size_bytes = 1500;  // payload bytes ordered, already clamped
};

struct Plan {
  std::vector<PlanItem> items;
  bool final_train_sent = true;  // a TRAIN_SENT follows the items at once
  bool announced = false;        // a rule has placed the TRAIN_SENT already
  bool ends_run = false;         // a TERMINATE or DROP is among the items
  double rate_mbps = 0.0;        // the bottleneck rate chosen for it
  int32_t lost = 0;              // train packets a `lose` rule left out
};

// Whether rule applies to tx. A probability rule draws from prng once.
bool rule_selects(const Rule& rule, const Transmission& tx, Prng& prng);

// Fills plan (cleared first) for tx under the script's rules and pacing.
// Random choices (probability rules, the bimodal rate, noise) draw from
// prng in a fixed order, so a seed fixes the whole run.
void build_plan(const Script& script, const Transmission& tx, Prng& prng, Plan& plan);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_PLAN_H_
