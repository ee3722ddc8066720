// Feeds any sequence of datagrams, of any length and content, through the
// receiver's acceptance rules, as the receive loop of one train does: the
// rules to the letter, and the receiver's own, which take a train only as
// the sender sent it, once.
//
// Input: 4 bytes of the current train id (big-endian; its low byte is also
// the train length), then datagrams, each a length byte followed by that
// many bytes (the last one may be cut short). A length byte with its top
// bit set marks a datagram from another source port.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/protocol.h"
#include "receiver/train.h"

static void require(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "acceptance invariant broken: %s\n", what);
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (input.size() < 4) return 0;
  const uint32_t current_id = proto::get_be32(input, 0);
  rcv::Reception reception;
  rcv::Reception own;
  const int32_t n = static_cast<int32_t>(current_id & 0xFF);
  int64_t datagrams = 0;
  size_t at = 4;
  while (at < input.size()) {
    const size_t length = input[at++];
    const size_t take = length < input.size() - at ? length : input.size() - at;
    const std::span<const uint8_t> datagram = input.subspan(at, take);
    at += take;
    ++datagrams;
    proto::ProbeHeader header;
    const bool has_header = proto::read_probe_header(datagram, header);
    require(has_header == (datagram.size() >= 20),
            "a header is read exactly from datagrams of 20 bytes or more");
    if (!has_header) continue;
    const bool was_disturbed = own.disturbed;
    rcv::take_datagram(own, header, current_id, n, (length & 0x80) == 0);
    require(own.expected >= 0 && own.expected <= n + 1,
            "the receiver's count outside the train");
    require(!was_disturbed || (own.disturbed && own.result == rcv::TRAIN_BAD),
            "a disturbed train came clean again");
    require(own.counted <= datagrams, "more counted than seen");
    rcv::accept_datagram(reception, header, current_id);
    require(reception.expected >= 0, "expected index below zero");
    require(reception.expected <= datagrams,
            "expected index beyond the datagrams seen");
    require(reception.result == rcv::TRAIN_GOOD ||
                reception.result == rcv::TRAIN_FOREIGN ||
                reception.result == rcv::TRAIN_BAD,
            "result outside {0, 1, 2}");
    if (header.train_id == current_id && header.packet_index == 0) {
      require(reception.expected == 1 && reception.result == rcv::TRAIN_GOOD &&
                  reception.ref_seq == header.train_seq,
              "packet 0 restarts the train");
    }
  }
  return 0;
}
