#include "tests/peer/record.h"

#include <array>

#include "common/protocol.h"

namespace peer {

std::string_view code_name(uint8_t code) {
  switch (code) {
    case proto::ECHO_PROBE: return "ECHO_PROBE";
    case proto::SET_TRAIN_LEN: return "SET_TRAIN_LEN";
    case proto::SET_NUM_TRAINS: return "SET_NUM_TRAINS";
    case proto::TERMINATE: return "TERMINATE";
    case proto::ACK: return "ACK";
    case proto::SET_PACKET_SIZE: return "SET_PACKET_SIZE";
    case proto::MAX_PACKET_SIZE: return "MAX_PACKET_SIZE";
    case proto::SEND_TRAIN: return "SEND_TRAIN";
    case proto::CONTINUE_ROUND: return "CONTINUE_ROUND";
    case proto::SET_TRAIN_SPACING: return "SET_TRAIN_SPACING";
    case proto::TRAIN_SENT: return "TRAIN_SENT";
    case proto::NEG_ACK: return "NEG_ACK";
    default: return {};
  }
}

void record_word(FILE* f, char dir, uint32_t word) {
  const uint8_t code = proto::ctrl_code(word);
  const std::string_view name = code_name(code);
  if (name.empty())
    fprintf(f, "%c CODE_%u %d\n", dir, code, proto::ctrl_value(word));
  else
    fprintf(f, "%c %.*s %d\n", dir, static_cast<int>(name.size()), name.data(), proto::ctrl_value(word));
  fflush(f);
}

void record_line(FILE* f, const char* text) {
  fprintf(f, "%s\n", text);
  fflush(f);
}

ProbeNote note_probe(std::span<const uint8_t> d) {
  ProbeNote n;
  n.len = static_cast<int32_t>(d.size());
  if (!d.empty()) n.last_byte = d.back();
  proto::ProbeHeader h;
  if (!proto::read_probe_header(d, h)) return n;
  n.packet_index = h.packet_index;
  n.train_seq = h.train_seq;
  n.train_id = h.train_id;
  n.zero_fields = proto::get_be32(d, 4) == 0 && proto::get_be32(d, 12) == 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = proto::PROBE_HEADER_BYTES; i < d.size(); ++i) hash = (hash ^ d[i]) * 0x100000001b3ull;
  n.fill_hash = hash;
  for (size_t i = proto::PROBE_HEADER_BYTES; i < proto::PROBE_HEADER_BYTES + 8 && i < d.size(); ++i)
    n.fill_head = (n.fill_head << 8) | d[i];
  return n;
}

void record_probe(FILE* f, const ProbeNote& n) {
  fprintf(f, "probe index=%u seq=%u id=%u len=%d zero=%d fill=%016llx head=%016llx last=%d\n", n.packet_index,
          n.train_seq, n.train_id, n.len, n.zero_fields ? 1 : 0, static_cast<unsigned long long>(n.fill_hash),
          static_cast<unsigned long long>(n.fill_head), n.last_byte);
  fflush(f);
}

}  // namespace peer
