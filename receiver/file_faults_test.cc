/*
 * Sends writes to /dev/full and checks what reaches stderr, what output_file_failed says and how
 * the process exits. FullFiles points the global log_file and ulm_file at such streams and clears
 * the fault state before and after, so one test's failures do not leak into the next.
 */
#include "receiver/file_faults.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

#include "receiver/output.h"
#include "receiver/report.h"
#include "receiver/session_end.h"
#include "receiver/state.h"

namespace rcv {
namespace {

// /dev/full takes the open and fails every write that reaches it.
struct FullFiles {
  FullFiles() {
    reset_file_faults();
    log_file = fopen("/dev/full", "w");
    ulm_file = fopen("/dev/full", "a");
    // These differ from the path opened, so the expected messages show that reports use the
    // remembered names.
    name_output_files("run.log", "results.ulm");
  }
  ~FullFiles() {
    // A test may have closed a stream and cleared its global already, as happens to ulm_file
    // below.
    if (log_file != nullptr) fclose(log_file);
    if (ulm_file != nullptr) fclose(ulm_file);
    log_file = nullptr;
    ulm_file = nullptr;
    reset_file_faults();
  }
};

TEST(FileFaults, AFullLogIsReportedOnceWithItsNameAndReason) {
  FullFiles files;
  ASSERT_NE(log_file, nullptr);
  testing::internal::CaptureStderr();
  say(Level::LOG_ONLY, "one line\n");
  say(Level::LOG_ONLY, "and another\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vantorel_rcv: cannot write log file 'run.log': No space left on "
            "device\n");
  EXPECT_TRUE(output_file_failed());
}

TEST(FileFaults, AULMRecordThatCannotBeWrittenIsNoSuccess) {
  FullFiles files;
  ASSERT_NE(ulm_file, nullptr);
  FILE* log = log_file;
  log_file = nullptr;  // only the record fails here
  const bool normal = normal_output;
  normal_output = false;
  testing::internal::CaptureStderr();
  print_final_estimate(94.3, 96.1);
  const std::string err = testing::internal::GetCapturedStderr();
  normal_output = normal;
  // Put back so that the FullFiles destructor closes it.
  log_file = log;
  EXPECT_NE(err.find("cannot write ULM file 'results.ulm': No space left"),
            std::string::npos)
      << err;
  EXPECT_EQ(ulm_file, nullptr) << "the record is closed all the same";
  EXPECT_TRUE(output_file_failed());
}

TEST(FileFaults, TheScreenAndWorkingFilesAreNotTheirConcern) {
  reset_file_faults();
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  testing::internal::CaptureStderr();
  // fputs just fills the buffer; the flush reaches the device and fails. The stream matches none
  // of the globals, so no report follows.
  EXPECT_FALSE(check_write(full, fputs("x", full) != EOF && fflush(full) == 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(output_file_failed());
  fclose(full);
}

TEST(FileFaultsDeathTest, AnEstimateWithALostLogEndsWith255AfterTheGoodbyes) {
  // Runs in a child process, so its exit and globals leave the other tests alone. The socket
  // pair's other end stays open to take the goodbyes, and status 0 becomes 255 because the log
  // write failed.
  EXPECT_EXIT(
      {
        FullFiles files;
        int ctrl[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, ctrl);
        sock_tcp = ctrl[0];
        say(Level::LOG_ONLY, "lost\n");
        terminate_session(0);
      },
      testing::ExitedWithCode(255), "cannot write log file 'run.log'");
}

}  // namespace
}  // namespace rcv
