// The state vantorel_rcv shares between its parts for the whole process:
// output flags, open files and sockets. Everything else of a run lives in
// main and travels as arguments; the train exchange's state is a record of
// train.h.
#ifndef VANTOREL_RECEIVER_STATE_H_
#define VANTOREL_RECEIVER_STATE_H_

#include <array>
#include <cstdio>

#include "common/limits.h"

namespace rcv {

// Size of the shared line buffer every progress line is formatted into.
constexpr size_t LINE_BUFFER_BYTES = 1024;
using proto::NAME_BYTES;

// Lines of the normal level also go to the screen (cleared by -q).
extern bool normal_output;
// Lines of the verbose level also go to the screen (set by -v).
extern bool verbose_output;
// The log; every progress line of every level goes there. Open from start-up
// until terminate_session.
extern FILE* log_file;
// The ULM record file; null unless -N was given. print_final_estimate
// closes it and sets it back to null.
extern FILE* ulm_file;
// Where screen output goes: stdout, except in tests.
extern FILE* screen;
// One shared text buffer: a line must be written out before the next line
// or rate is formatted into it.
extern std::array<char, LINE_BUFFER_BYTES> line_buffer;
// The sender's host name or dotted address exactly as typed after -s.
extern std::array<char, NAME_BYTES> sender_name;
// UDP socket bound to port 48698; probe trains arrive here. -1 when closed.
extern int sock_udp;
// TCP control connection to the sender's port 48699. -1 when closed.
extern int sock_tcp;

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_STATE_H_
