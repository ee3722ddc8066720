// A test fixture that captures what the receiver writes to its log and to
// the screen, with normal lines shown and verbose lines off unless a test
// turns them on; the shared output state is put back afterwards.
#ifndef VANTOREL_RECEIVER_OUTPUT_CAPTURE_TEST_UTIL_H_
#define VANTOREL_RECEIVER_OUTPUT_CAPTURE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "receiver/state.h"

namespace rcv {

class OutputCapture : public testing::Test {
 protected:
  void SetUp() override {
    log_file = open_memstream(&log_text_, &log_size_);
    screen = open_memstream(&screen_text_, &screen_size_);
    normal_output = true;
    verbose_output = false;
  }
  void TearDown() override {
    if (log_file != nullptr) fclose(log_file);
    if (screen != stdout) fclose(screen);
    free(log_text_);
    free(screen_text_);
    log_file = nullptr;
    screen = stdout;
    normal_output = true;
    verbose_output = false;
  }
  // Everything written to the log so far.
  std::string logged() {
    fflush(log_file);
    return std::string(log_text_, log_size_);
  }
  // Everything written to the screen so far.
  std::string shown() {
    fflush(screen);
    return std::string(screen_text_, screen_size_);
  }

 private:
  char* log_text_ = nullptr;
  size_t log_size_ = 0;
  char* screen_text_ = nullptr;
  size_t screen_size_ = 0;
};

}  // namespace rcv

#endif  // VANTOREL_RECEIVER_OUTPUT_CAPTURE_TEST_UTIL_H_
