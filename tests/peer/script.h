// The scripted peer's script: what it does to which train (sender role) and
// which orders it gives (receiver role). One rule or step per line.
#ifndef VANTOREL_TESTS_PEER_SCRIPT_H_
#define VANTOREL_TESTS_PEER_SCRIPT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace peer {

// Which transmissions a sender-role rule applies to.
enum class Select : uint8_t {
  ALL,    // every transmission
  SEQ,    // the transmission whose train_seq is the argument
  TRAIN,  // every transmission of the n-th SEND_TRAIN order (1-based)
  ID,     // every transmission of the train with this train_id
  EVERY,  // transmissions whose train_seq is a multiple of the argument
  PROB,   // each transmission with the given probability (seeded PRNG)
  LEN,    // transmissions of trains of the given length
};

// What a sender-role rule does to the transmissions it selects.
enum class Action : uint8_t {
  LOSE,       // packet `index` is not sent
  SWAP,       // packet `index` + 1 is sent before packet `index`
  INJECT,     // an extra datagram at position `at`
  SENT,       // TRAIN_SENT (with `value`) at position `at` instead of at the end
  TERMINATE,  // TERMINATE at position `at`, then wait for the receiver to go
  DROP,       // close the control connection at position `at` and stop
  SILENCE,    // stay silent for `ms` milliseconds at position `at`
  SIZE,       // all datagrams of the transmission are `len` bytes long
};

// Rules a script may hold; the planner keeps its per-rule choices in a
// fixed array.
constexpr size_t MAX_RULES = 64;

// Position value meaning "after the last packet of the transmission".
constexpr int32_t AT_END = -1;

struct Rule {
  Select select = Select::ALL;
  uint32_t select_arg = 0;   // seq, train number, id, period or train length
  double probability = 0.0;  // for Select::PROB, 0..1
  Action action = Action::LOSE;
  int32_t index = 0;      // packet_index the action is about
  int32_t at = AT_END;    // train packets sent before the action takes place
  int32_t seq_delta = 0;  // INJECT: added to the transmission's train_seq
  int32_t id_delta = 0;   // INJECT: added to the transmission's train_id
  int32_t len = -1;       // datagram bytes; -1 keeps the ordered packet size
  int32_t value = 0;      // SENT: value field of the TRAIN_SENT
  int32_t ms = 0;         // SILENCE: length of the pause in milliseconds
  bool await_answer = false;  // SENT: read the receiver's answer before going on
};

// Receiver-role steps, executed in script order after the echoes.
enum class StepKind : uint8_t {
  WORD,   // write the control word `word` as it stands
  TRAIN,  // SEND_TRAIN `word`, receive the train, answer by nacks/then
  CLOSE,  // close the control connection
  RESET,  // abort the control connection: the sender sees a reset
};

// What the receiver role answers to the TRAIN_SENT of a train after its
// `nacks` NEG_ACKs.
enum class Answer : uint8_t {
  ACK,
  TERMINATE,  // TERMINATE as the answer
  CLOSE,      // close the connection instead of answering
  NONE,       // no answer: the next step's message is the answer
};

struct Step {
  StepKind kind = StepKind::WORD;
  uint32_t word = 0;      // WORD: the word; TRAIN: the train_id
  int32_t nacks = 0;      // TRAIN: NEG_ACKs before the answer; -1 = forever
  Answer answer = Answer::ACK;
};

struct Script {
  // Pacing of the sender role. 0 Mbps sends back to back.
  double rate_mbps = 0.0;
  double noise_spread = 0.0;    // each gap grows by up to this fraction
  double bimodal_fraction = 0.0;  // share of transmissions at bimodal_rate_mbps
  double bimodal_rate_mbps = 0.0;
  // Each transmission's rate is scaled by 1 + jitter x a normal draw (at
  // least by 0.1): cross traffic that changes from train to train, which
  // per-gap noise averages away over a long train.
  double jitter = 0.0;
  int32_t burst = 1;              // packets per back-to-back burst
  // Datagrams that leave together go out as one segmented send, which the
  // receiving host splits and stamps with a single arrival time.
  bool merge = false;
  int32_t len_rate_train_len = -1;  // trains of this length use len_rate_mbps
  double len_rate_mbps = 0.0;
  int32_t size_rate_bytes = -1;     // packets of this size use size_rate_mbps
  double size_rate_mbps = 0.0;
  uint64_t seed = 1;
  // Round-trip echoes: answered (sender role) or sent (receiver role).
  int32_t echoes = 10;
  // Sender role: consecutive NEG_ACKs after which it sends TERMINATE.
  int32_t give_up = 30;
  // Sender role: transmissions after which it stops with an error, so a
  // receiver that never ends cannot keep a test busy forever.
  int32_t limit = 5000;
  // Do exactly what the protocol's description says, faults included.
  // Sender role: retransmit at once after NEG_ACK and take every SEND_TRAIN
  // as a new order. Receiver role: a whole measurement run that asks for a
  // NEG_ACKed train again and gives a pending train up at the end of
  // discovery without reading its notice (literal_receiver.h).
  bool literal = false;
  // Literal receiver: arrival times read off an emulated link of this rate
  // (0: the clock), each train's rate scaled by up to +-pace_noise by a
  // draw from its train id; a fixed receive latency (0: measured); the
  // spacing and largest packet size to use (-1, 0: as computed); quick
  // termination as with -Q.
  double pace_mbps = 0.0;
  double pace_noise = 0.0;
  int32_t latency_usec = 0;
  int32_t literal_spacing_ms = -1;
  int32_t literal_size = 0;
  bool quick = false;
  // Sender: keep the ordered train spacing between a train and its notice.
  bool pause = false;
  // Sender, with `pause sleep`: the pause is the whole seconds strictly
  // above the ordered spacing, as a sender in sleep mode keeps it.
  bool pause_sleeps = false;
  std::vector<Rule> rules;
  std::vector<Step> steps;
};

// Parses one script line into script. Blank lines and '#' comments are
// accepted. Returns false, and writes a message naming the line into err
// (size err_len), when the line is not understood.
bool parse_script_line(std::string_view line, Script& script, char* err,
                       size_t err_len);

// Reads a whole script from f. Returns false after printing the first bad
// line's message, with its line number, on stderr.
bool read_script(FILE* f, Script& script);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_SCRIPT_H_
