#include "receiver/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "receiver/file_faults.h"
#include "receiver/state.h"

namespace rcv {

// The log in the current directory when neither -o nor -O names one.
constexpr const char* DEFAULT_LOG_NAME = "vantorel.output";

static FILE* open_or_exit(const char* name, const char* mode,
                          const char* what) {
  FILE* file = fopen(name, mode);
  if (file == nullptr) {
    proto::fail_with("vantorel_rcv: cannot open %s '%s': %s\n", what, name,
                     strerror(errno));
  }
  return file;
}

// The default log is opened where the user happens to be, so a link
// planted there (by another user, in a shared directory) must not make the
// run append to the link's target; a name given with -o or -O is the
// user's own choice and is followed.
static FILE* open_default_log(const char* name) {
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    if (error == ELOOP) {
      proto::fail_with(
          "vantorel_rcv: cannot open log file '%s': it is a symbolic "
          "link, which is not followed (name a log with -o or -O)\n",
          name);
    }
    proto::fail_with("vantorel_rcv: cannot open log file '%s': %s\n", name,
                     strerror(error));
  }
  return file;
}

void open_files(const ReceiverOptions& options) {
  const char* log_name =
      options.log_named ? options.file_name.data() : DEFAULT_LOG_NAME;
  if (options.log_named) {
    log_file = open_or_exit(log_name, options.log_append ? "a" : "w",
                            "log file");
  } else {
    log_file = open_default_log(log_name);
  }
  name_output_files(log_name,
                    options.ulm_requested ? options.file_name.data() : nullptr);
  const bool put = fputs("\n\n", log_file) != EOF;
  check_write(log_file, fflush(log_file) == 0 && put);
  if (options.ulm_requested) {
    ulm_file = open_or_exit(options.file_name.data(), "a", "ULM file");
  }
}

}  // namespace rcv
