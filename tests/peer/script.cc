#include "tests/peer/script.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/protocol.h"

namespace peer {

namespace {

constexpr size_t MAX_TOKENS = 12;

struct Tokens {
  std::array<std::string_view, MAX_TOKENS> word{};
  size_t count = 0;
};

struct NamedOrder {
  std::string_view name;
  uint8_t code;
  bool has_value;
};

// Orders the receiver role gives by name; anything else goes through
// "order CODE VALUE" or "word HEX".
constexpr std::array<NamedOrder, 10> NAMED_ORDERS = {{
    {"train_len", proto::SET_TRAIN_LEN, true},
    {"num_trains", proto::SET_NUM_TRAINS, true},
    {"terminate", proto::TERMINATE, false},
    {"ack", proto::ACK, false},
    {"packet_size", proto::SET_PACKET_SIZE, true},
    {"max_size", proto::MAX_PACKET_SIZE, true},
    {"continue", proto::CONTINUE_ROUND, false},
    {"spacing", proto::SET_TRAIN_SPACING, true},
    {"nack", proto::NEG_ACK, false},
    {"train_sent", proto::TRAIN_SENT, false},
}};

}  // namespace

static Tokens split(std::string_view line) {
  Tokens t;
  const size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  size_t i = 0;
  while (i < line.size() && t.count < MAX_TOKENS) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    const size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i > start) t.word[t.count++] = line.substr(start, i - start);
  }
  return t;
}

static bool to_int(std::string_view s, int64_t& out, int base = 10) {
  if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (base == 10 && !s.empty() && s[0] == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

static bool to_i32(std::string_view s, int32_t& out) {
  int64_t v = 0;
  if (!to_int(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// std::from_chars for double is available in GCC 12; strtod would need a
// terminated copy.
static bool to_double(std::string_view s, double& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

static bool parse_global(const Tokens& t, Script& s, bool& known) {
  known = true;
  const std::string_view k = t.word[0];
  int64_t n = 0;
  if (k == "rate" && t.count == 2) return to_double(t.word[1], s.rate_mbps) && s.rate_mbps >= 0;
  if (k == "noise" && t.count == 2) return to_double(t.word[1], s.noise_spread) && s.noise_spread >= 0;
  if (k == "bimodal" && t.count == 3)
    return to_double(t.word[1], s.bimodal_fraction) && to_double(t.word[2], s.bimodal_rate_mbps) &&
           s.bimodal_fraction >= 0 && s.bimodal_fraction <= 1 && s.bimodal_rate_mbps >= 0;
  if (k == "merge" && t.count == 1) {
    s.merge = true;
    return true;
  }
  if (k == "literal" && t.count == 1) {
    s.literal = true;
    return true;
  }
  if (k == "pause" && t.count == 1) {
    s.pause = true;
    return true;
  }
  if (k == "pause" && t.count == 2 && t.word[1] == "sleep") {
    s.pause = true;
    s.pause_sleeps = true;
    return true;
  }
  if (k == "quick" && t.count == 1) {
    s.quick = true;
    return true;
  }
  if (k == "pace" && t.count == 3)
    return to_double(t.word[1], s.pace_mbps) && to_double(t.word[2], s.pace_noise) && s.pace_mbps > 0 &&
           s.pace_noise >= 0 && s.pace_noise < 1;
  if (k == "latency" && t.count == 2) return to_i32(t.word[1], s.latency_usec) && s.latency_usec >= 0;
  if (k == "literal_spacing" && t.count == 2)
    return to_i32(t.word[1], s.literal_spacing_ms) && s.literal_spacing_ms >= 0;
  if (k == "literal_size" && t.count == 2)
    return to_i32(t.word[1], s.literal_size) && s.literal_size >= 32 && s.literal_size <= 16384;
  if (k == "jitter" && t.count == 2) return to_double(t.word[1], s.jitter) && s.jitter >= 0;
  if (k == "burst" && t.count == 2) return to_i32(t.word[1], s.burst) && s.burst >= 1;
  if (k == "lenrate" && t.count == 3)
    return to_i32(t.word[1], s.len_rate_train_len) && to_double(t.word[2], s.len_rate_mbps) && s.len_rate_mbps >= 0;
  if (k == "sizerate" && t.count == 3)
    return to_i32(t.word[1], s.size_rate_bytes) && to_double(t.word[2], s.size_rate_mbps) && s.size_rate_mbps >= 0;
  if (k == "seed" && t.count == 2) {
    if (!to_int(t.word[1], n) || n < 0) return false;
    s.seed = static_cast<uint64_t>(n);
    return true;
  }
  if (k == "echoes" && t.count == 2) return to_i32(t.word[1], s.echoes) && s.echoes >= 0;
  if (k == "giveup" && t.count == 2) return to_i32(t.word[1], s.give_up) && s.give_up >= 0;
  if (k == "limit" && t.count == 2) return to_i32(t.word[1], s.limit) && s.limit >= 1;
  known = false;
  return false;
}

static bool parse_selector(const Tokens& t, Rule& r, size_t& next) {
  const std::string_view k = t.word[0];
  next = 1;
  if (k == "all") {
    r.select = Select::ALL;
    return true;
  }
  if (t.count < 2) return false;
  next = 2;
  if (k == "prob") {
    r.select = Select::PROB;
    return to_double(t.word[1], r.probability) && r.probability >= 0 && r.probability <= 1;
  }
  int64_t n = 0;
  if (!to_int(t.word[1], n) || n < 0 || n > UINT32_MAX) return false;
  r.select_arg = static_cast<uint32_t>(n);
  if (k == "seq") r.select = Select::SEQ;
  else if (k == "train") r.select = Select::TRAIN;
  else if (k == "id") r.select = Select::ID;
  else if (k == "every" && n > 0) r.select = Select::EVERY;
  else if (k == "len") r.select = Select::LEN;
  else return false;
  return true;
}

static bool is_action(std::string_view w) {
  constexpr std::array<std::string_view, 14> ACTIONS = {"lose",  "swap",  "dup",       "straggler", "foreign",
                                                        "zero",  "short", "inject",    "sent",      "terminate",
                                                        "drop",  "silence", "size",    "long"};
  for (const std::string_view a : ACTIONS)
    if (a == w) return true;
  return false;
}

// key=value arguments of an action; a bare number is the packet index.
static bool parse_action_args(const Tokens& t, size_t from, Rule& r) {
  for (size_t i = from; i < t.count; ++i) {
    const std::string_view w = t.word[i];
    const size_t eq = w.find('=');
    if (eq == std::string_view::npos) {
      if (w == "wait") {
        r.await_answer = true;
        continue;
      }
      if (!to_i32(w, r.index)) return false;
      continue;
    }
    const std::string_view key = w.substr(0, eq);
    const std::string_view val = w.substr(eq + 1);
    bool ok = false;
    if (key == "at") ok = val == "end" ? (r.at = AT_END, true) : (to_i32(val, r.at) && r.at >= 0);
    else if (key == "index") ok = to_i32(val, r.index);
    else if (key == "seq") ok = to_i32(val, r.seq_delta);
    else if (key == "id") ok = to_i32(val, r.id_delta);
    else if (key == "len") ok = to_i32(val, r.len) && r.len >= 0 && r.len <= 65507;
    else if (key == "value") ok = to_i32(val, r.value);
    else if (key == "ms") ok = to_i32(val, r.ms) && r.ms >= 0 && r.ms <= 60000;
    if (!ok) return false;
  }
  return true;
}

static bool parse_rule(const Tokens& t, size_t first, Rule& r) {
  const std::string_view a = t.word[first];
  // Defaults that make the short forms mean what they say.
  if (a == "lose") r.action = Action::LOSE;
  else if (a == "swap") r.action = Action::SWAP;
  else if (a == "dup") r.action = Action::INJECT;
  else if (a == "straggler") r.action = Action::INJECT, r.seq_delta = -1;
  else if (a == "foreign") r.action = Action::INJECT, r.id_delta = 1000, r.index = 1;
  else if (a == "zero") r.action = Action::INJECT;
  else if (a == "short") r.action = Action::INJECT, r.len = 10;
  else if (a == "long") r.action = Action::INJECT, r.len = 2000;
  else if (a == "inject") r.action = Action::INJECT;
  else if (a == "sent") r.action = Action::SENT;
  else if (a == "terminate") r.action = Action::TERMINATE;
  else if (a == "drop") r.action = Action::DROP;
  else if (a == "silence") r.action = Action::SILENCE;
  else if (a == "size") r.action = Action::SIZE;
  if (!parse_action_args(t, first + 1, r)) return false;
  if ((a == "dup" || a == "straggler") && r.at == AT_END) r.at = r.index + 1;
  if (a == "zero") r.index = 0;
  if (a == "size" && r.len < 0) return false;
  return true;
}

static bool parse_train_step(const Tokens& t, Step& st) {
  int64_t id = 0;
  if (t.count < 2 || !to_int(t.word[1], id) || id < 0 || id > proto::MAX_CTRL_VALUE) return false;
  st.kind = StepKind::TRAIN;
  st.word = static_cast<uint32_t>(id);
  for (size_t i = 2; i < t.count; ++i) {
    const std::string_view w = t.word[i];
    if (w == "nacks=forever") st.nacks = -1;
    else if (w.starts_with("nacks=")) {
      if (!to_i32(w.substr(6), st.nacks) || st.nacks < 0) return false;
    } else if (w == "then=ack") st.answer = Answer::ACK;
    else if (w == "then=terminate") st.answer = Answer::TERMINATE;
    else if (w == "then=close") st.answer = Answer::CLOSE;
    else if (w == "then=none") st.answer = Answer::NONE;
    else return false;
  }
  return true;
}

static bool parse_step(const Tokens& t, Script& s) {
  const std::string_view k = t.word[0];
  Step st;
  if (k == "train") {
    if (!parse_train_step(t, st)) return false;
  } else if (k == "close" && t.count == 1) {
    st.kind = StepKind::CLOSE;
  } else if (k == "reset" && t.count == 1) {
    st.kind = StepKind::RESET;
  } else if (k == "word" && t.count == 2) {
    int64_t w = 0;
    if (!to_int(t.word[1], w, 16) || w < 0 || w > UINT32_MAX) return false;
    st.word = static_cast<uint32_t>(w);
  } else if (k == "order" && t.count == 3) {
    int64_t code = 0;
    int32_t value = 0;
    if (!to_int(t.word[1], code) || code < 0 || code > 255 || !to_i32(t.word[2], value)) return false;
    st.word = proto::make_ctrl_word(static_cast<uint8_t>(code), value);
  } else {
    bool found = false;
    for (const NamedOrder& o : NAMED_ORDERS) {
      if (o.name != k) continue;
      found = true;
      int32_t value = 0;
      if (o.has_value ? (t.count != 2 || !to_i32(t.word[1], value)) : t.count != 1) return false;
      st.word = proto::make_ctrl_word(o.code, value);
    }
    if (!found) return false;
  }
  s.steps.push_back(st);
  return true;
}

bool parse_script_line(std::string_view line, Script& script, char* err, size_t err_len) {
  const Tokens t = split(line);
  if (t.count == 0) return true;
  bool known = false;
  bool ok = parse_global(t, script, known);
  if (!known) {
    Rule r;
    size_t next = 0;
    if (parse_selector(t, r, next) && next < t.count && is_action(t.word[next])) {
      ok = script.rules.size() < MAX_RULES && parse_rule(t, next, r);
      if (ok) script.rules.push_back(r);
    } else {
      ok = parse_step(t, script);
    }
  }
  if (!ok) snprintf(err, err_len, "cannot understand \"%.*s\"", static_cast<int>(line.size()), line.data());
  return ok;
}

bool read_script(FILE* f, Script& script) {
  std::array<char, 512> line{};
  std::array<char, 640> err{};
  int number = 0;
  while (fgets(line.data(), line.size(), f) != nullptr) {
    ++number;
    std::string_view text(line.data(), strlen(line.data()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!parse_script_line(text, script, err.data(), err.size())) {
      fprintf(stderr, "vantorel_peer: script line %d: %s\n", number, err.data());
      return false;
    }
  }
  return true;
}

}  // namespace peer
