#include "common/failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace proto {

// exit(-1) is the status 255 scripts test for.
constexpr int FAILURE_STATUS = -1;

void fail_call(const char* label) {
  perror(label);
  exit(FAILURE_STATUS);
}

void fail_with(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  exit(FAILURE_STATUS);
}

}  // namespace proto
