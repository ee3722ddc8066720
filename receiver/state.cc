/*
 * Gives the process-wide variables their starting values: files closed as null, sockets as -1,
 * screen on stdout.
 */
#include "receiver/state.h"

namespace rcv {

bool normal_output = true;
bool verbose_output = false;
FILE* log_file = nullptr;
FILE* ulm_file = nullptr;
FILE* screen = stdout;
std::array<char, LINE_BUFFER_BYTES> line_buffer{};
std::array<char, NAME_BYTES> sender_name{};
int sock_udp = -1;
int sock_tcp = -1;

}  // namespace rcv
