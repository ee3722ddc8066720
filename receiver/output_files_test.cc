#include "receiver/output_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "receiver/options.h"
#include "receiver/state.h"

namespace rcv {
namespace {

// Makes a scratch directory (its name into dir) where vantorel.output is a
// link to a file holding "precious\n"; returns the path of that file.
std::string open_default_log_through_link(std::string& dir) {
  char pattern[] = "/tmp/vantorel_link_XXXXXX";
  dir = mkdtemp(pattern);
  const std::string target = dir + "/target";
  FILE* t = fopen(target.c_str(), "w");
  fputs("precious\n", t);
  fclose(t);
  EXPECT_EQ(symlink(target.c_str(), (dir + "/vantorel.output").c_str()), 0);
  return target;
}

// Removes what open_default_log_through_link made; returns what the link's
// target held by then.
std::string remove_link_scratch(const std::string& dir,
                                const std::string& target) {
  FILE* t = fopen(target.c_str(), "r");
  char buf[64] = {};
  const size_t n = t != nullptr ? fread(buf, 1, sizeof buf - 1, t) : 0;
  if (t != nullptr) fclose(t);
  unlink((dir + "/vantorel.output").c_str());
  unlink(target.c_str());
  rmdir(dir.c_str());
  return std::string(buf, n);
}

TEST(OpenFilesDeathTest, TheDefaultLogIsNotFollowedThroughALink) {
  std::string dir;
  const std::string target = open_default_log_through_link(dir);
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) exit(3);
        open_files(ReceiverOptions{});
        exit(0);
      },
      testing::ExitedWithCode(255), "symbolic link");
  EXPECT_EQ(remove_link_scratch(dir, target), "precious\n");
}

TEST(OpenFilesDeathTest, ALogNamedWithOIsTheUsersChoiceAndIsFollowed) {
  std::string dir;
  const std::string target = open_default_log_through_link(dir);
  EXPECT_EXIT(
      {
        ReceiverOptions options;
        options.log_named = true;
        options.log_append = true;
        snprintf(options.file_name.data(), options.file_name.size(), "%s",
                 (dir + "/vantorel.output").c_str());
        open_files(options);
        exit(fclose(log_file) == 0 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(remove_link_scratch(dir, target), "precious\n\n\n");
}

}  // namespace
}  // namespace rcv
