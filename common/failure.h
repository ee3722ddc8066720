// The one way either program gives up during start-up or on a broken
// control connection: say why on stderr and exit with status 255.
#ifndef VANTOREL_COMMON_FAILURE_H_
#define VANTOREL_COMMON_FAILURE_H_

namespace proto {

// perror(label), then exit 255. The labels name the call and the socket.
[[noreturn]] void fail_call(const char* label);

// The printf-formatted text on stderr, then exit 255.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail_with(
    const char* format, ...);

}  // namespace proto

#endif  // VANTOREL_COMMON_FAILURE_H_
