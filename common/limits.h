// Sizes both programs hold to outside the wire format.
#ifndef VANTOREL_COMMON_LIMITS_H_
#define VANTOREL_COMMON_LIMITS_H_

#include <cstddef>

namespace proto {

// Room for a host or file name given on the command line, with its NUL; a
// longer name is refused rather than cut.
constexpr size_t NAME_BYTES = 256;

// Socket buffer for the probes at either end (the sender's send buffer,
// the receiver's receive buffer): room for the longest train of the
// largest probes.
constexpr int PROBE_SOCKET_BUFFER_BYTES = 212536;

}  // namespace proto

#endif  // VANTOREL_COMMON_LIMITS_H_
