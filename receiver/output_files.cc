#include "receiver/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Whether an output of this kind can be written without holding the run
// or mixing into something that is no file.
static bool writable_kind(mode_t mode) {
  return S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode);
}

FILE* open_output_file(const char* name, bool append, bool follow,
                       const char* what) {
  // O_NONBLOCK: a FIFO that nobody reads fails with ENXIO here instead of
  // blocking the run for good in open().
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC |
                    (append ? O_APPEND : O_TRUNC) | (follow ? 0 : O_NOFOLLOW);
  const int fd = open(name, flags, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP && !follow) {
      proto::fail_with(
          "vantorel_rcv: cannot open %s '%s': it is a symbolic "
          "link, which is not followed (name a log with -o or -O)\n",
          what, name);
    }
    if (error == ENXIO) {
      proto::fail_with(
          "vantorel_rcv: cannot open %s '%s': it is a FIFO or socket that "
          "no process reads\n",
          what, name);
    }
    proto::fail_with("vantorel_rcv: cannot open %s '%s': %s\n", what, name,
                     strerror(error));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !writable_kind(st.st_mode)) {
    close(fd);
    proto::fail_with(
        "vantorel_rcv: cannot open %s '%s': not a regular file, a "
        "character device or a pipe\n",
        what, name);
  }
  // The writes themselves wait as a file's do: a terminal or a pipe that
  // is slow to take them must not lose lines to EAGAIN.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, append ? "a" : "w");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    proto::fail_with("vantorel_rcv: cannot open %s '%s': %s\n", what, name,
                     strerror(error));
  }
  return file;
}

// Device and inode of the file behind fd; false for none or a character
// device.
static bool file_identity(int fd, dev_t& dev, ino_t& ino) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || S_ISCHR(st.st_mode)) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

bool same_output_file(FILE* a, FILE* b) {
  if (a == nullptr || b == nullptr) return false;
  dev_t dev_a = 0, dev_b = 0;
  ino_t ino_a = 0, ino_b = 0;
  return file_identity(fileno(a), dev_a, ino_a) &&
         file_identity(fileno(b), dev_b, ino_b) && dev_a == dev_b &&
         ino_a == ino_b;
}

// Whether two names are one file: the same existing file, or (for a file
// about to be created) the same name.
static bool same_name_or_file(const char* a, const char* b) {
  if (strcmp(a, b) == 0) return true;
  struct stat sa {}, sb {};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The JSON record is a document of its own: in the log's or the ULM
// record's file it would leave neither readable. (The log and the ULM
// record share a file by design when -N and -o name one.)
static void refuse_json_collision(const ReceiverOptions& options,
                                  const char* log_name) {
  const char* json = options.json_name.data();
  if (json[0] == '\0' || strcmp(json, "-") == 0) return;
  // Character devices (/dev/null, a terminal) keep nothing to mix.
  struct stat st {};
  if (stat(json, &st) == 0 && S_ISCHR(st.st_mode)) return;
  const char* clash = nullptr;
  if (same_name_or_file(json, log_name)) {
    clash = "log file";
  } else if (options.ulm_requested &&
             same_name_or_file(json, options.file_name.data())) {
    clash = "ULM file";
  }
  if (clash == nullptr) return;
  proto::fail_with(
      "vantorel_rcv: the JSON file '%s' is also the %s: name another "
      "file\n",
      json, clash);
}

void open_files(const ReceiverOptions& options) {
  const char* log_name =
      options.log_named ? options.file_name.data() : DEFAULT_LOG_NAME;
  refuse_json_collision(options, log_name);
  // The default log is opened where the user happens to be, so a link
  // planted there (by another user, in a shared directory) must not make
  // the run append to the link's target; a name given with -o or -O is
  // the user's own choice and is followed.
  log_file = options.log_named
                 ? open_output_file(log_name, options.log_append, true,
                                    "log file")
                 : open_output_file(log_name, true, false, "log file");
  name_output_files(log_name,
                    options.ulm_requested ? options.file_name.data() : nullptr);
  const bool put = fputs("\n\n", log_file) != EOF;
  check_write(log_file, fflush(log_file) == 0 && put);
  if (options.ulm_requested) {
    ulm_file = open_output_file(options.file_name.data(), true, true,
                                "ULM file");
  }
}

}  // namespace rcv
