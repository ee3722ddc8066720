#include "common/protocol.h"

#include <sys/time.h>

namespace proto {

void put_be32(std::span<uint8_t> buf, size_t offset, uint32_t word) {
  buf[offset] = static_cast<uint8_t>(word >> 24);
  buf[offset + 1] = static_cast<uint8_t>(word >> 16);
  buf[offset + 2] = static_cast<uint8_t>(word >> 8);
  buf[offset + 3] = static_cast<uint8_t>(word);
}

uint32_t get_be32(std::span<const uint8_t> buf, size_t offset) {
  return (static_cast<uint32_t>(buf[offset]) << 24) |
         (static_cast<uint32_t>(buf[offset + 1]) << 16) |
         (static_cast<uint32_t>(buf[offset + 2]) << 8) |
         static_cast<uint32_t>(buf[offset + 3]);
}

CtrlBytes encode_ctrl(uint32_t word) {
  CtrlBytes bytes{};
  put_be32(bytes, 0, word);
  return bytes;
}

uint32_t decode_ctrl(std::span<const uint8_t, CTRL_MSG_BYTES> bytes) {
  return get_be32(bytes, 0);
}

bool read_probe_header(std::span<const uint8_t> datagram,
                       ProbeHeader& header) {
  if (datagram.size() < static_cast<size_t>(PROBE_HEADER_BYTES)) return false;
  header.packet_index = get_be32(datagram, PACKET_INDEX_OFFSET);
  header.train_seq = get_be32(datagram, TRAIN_SEQ_OFFSET);
  header.train_id = get_be32(datagram, TRAIN_ID_OFFSET);
  return true;
}

double time_diff_usec(const Timestamp& t1, const Timestamp& t2) {
  const int64_t usec = (t2.sec - t1.sec) * 1000000 + (t2.usec - t1.usec);
  return static_cast<double>(usec);
}

Timestamp time_of_day() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return Timestamp{tv.tv_sec, tv.tv_usec};
}

}  // namespace proto
