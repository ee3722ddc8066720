/*
 * Writes the log's opening command line and the run banner.
 */
#include "receiver/banner.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "receiver/file_faults.h"
#include "receiver/output.h"
#include "receiver/state.h"

namespace rcv {

void echo_command_line(int argc, char** argv) {
  bool ok = true;
  // The write stands left of &&, so an earlier failure does not skip later arguments.
  for (int i = 0; i < argc; ++i) ok = fprintf(log_file, "%s ", argv[i]) >= 0 && ok;
  ok = fputs("\n", log_file) != EOF && ok;
  check_write(log_file, fflush(log_file) == 0 && ok);
}

void print_run_banner() {
  const time_t now = time(nullptr);
  // The zeroed extra byte keeps a 256-byte name terminated.
  char local_name[257] = {};
  gethostname(local_name, 256);
  say(Level::NORMAL, "\tvantorel run from %s to %s on %s", sender_name.data(),
      local_name, ctime(&now));
}

}  // namespace rcv
