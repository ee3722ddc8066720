// The peer's record of a run: one line per event, so a scenario can check
// order and values with grep and diff. Lines:
//   "< NAME value"   a control message read from the other program
//   "> NAME value"   a control message the peer wrote
//   "< EOF"          the other program closed or broke the connection
//   "xmit seq=S id=I order=O len=N size=B rate=R"   a transmission planned
//   "probe index=.. seq=.. id=.. len=.. zero=.. fill=.. head=.. last=.."
// NAME is the control code's name, or "CODE_n" for unassigned codes.
#ifndef VANTOREL_TESTS_PEER_RECORD_H_
#define VANTOREL_TESTS_PEER_RECORD_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace peer {

// The name of a control code as the record writes it ("CODE_n" for
// unassigned codes is formatted by record_word, not returned here; an empty
// view means unassigned).
std::string_view code_name(uint8_t code);

// Writes "<dir> NAME value" for word and flushes, so the record is whole
// whenever the peer ends.
void record_word(FILE* f, char dir, uint32_t word);

// Writes one free-form line (a newline is added) and flushes.
void record_line(FILE* f, const char* text);

// What the receiver role notes of one probe datagram.
struct ProbeNote {
  uint32_t packet_index = 0;
  uint32_t train_seq = 0;
  uint32_t train_id = 0;
  int32_t len = 0;        // bytes read (the whole datagram)
  bool zero_fields = false;  // bytes 4..7 and 12..15 are zero
  uint64_t fill_hash = 0;    // FNV-1a of bytes 20..len-1
  uint64_t fill_head = 0;    // bytes 20..27, big-endian, 0 when shorter
  int32_t last_byte = -1;    // the datagram's last byte; -1 when empty
};

// Notes a datagram's header and filler; datagrams shorter than the header
// keep only their length.
ProbeNote note_probe(std::span<const uint8_t> datagram);

// Writes a "probe ..." line for note; flushes.
void record_probe(FILE* f, const ProbeNote& note);

}  // namespace peer

#endif  // VANTOREL_TESTS_PEER_RECORD_H_
