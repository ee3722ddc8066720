#include "receiver/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

// A scratch directory with a FIFO that no process reads ("fifo"), a
// subdirectory ("dir") and a regular file ("log"); removed by its owner.
struct Scratch {
  std::string dir;
  Scratch() {
    char pattern[] = "/tmp/vantorel_outputs_XXXXXX";
    dir = mkdtemp(pattern);
    EXPECT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(mkdir((dir + "/dir").c_str(), 0700), 0);
    FILE* f = fopen((dir + "/log").c_str(), "w");
    if (f != nullptr) fclose(f);
  }
  ~Scratch() {
    for (const char* name : {"fifo", "log", "new", "json"}) {
      unlink((dir + "/" + name).c_str());
    }
    rmdir((dir + "/dir").c_str());
    rmdir(dir.c_str());
  }
  std::string at(const char* name) const {
    return name[0] == '/' ? name : dir + "/" + name;
  }
};

TEST(OpenFilesDeathTest, OutputsThatWouldBlockOrMixAreRefusedAtOnce) {
  // -o (or -O, -N) names file, --json names json ("" for none).
  struct Case {
    const char* name;
    const char* file;
    const char* json;
    bool append;
    bool ulm;
    bool refused;
    const char* text;  // what stderr says when refused
  };
  const Case cases[] = {
      {"a FIFO no process reads, as the log", "fifo", "", false, false, true,
       "no process reads"},
      {"a FIFO no process reads, appended to", "fifo", "", true, false, true,
       "no process reads"},
      {"a directory", "dir", "", false, false, true, ""},
      {"the character device /dev/null", "/dev/null", "", false, false, false,
       ""},
      {"the JSON record in the log's file", "log", "log", false, false, true,
       "is also the log file"},
      {"the JSON record in the log's file by another name", "log", "dir/../log",
       true, false, true, "is also the log file"},
      {"the JSON record in a new log's file", "new", "new", false, false, true,
       "is also the log file"},
      {"the JSON record in the file -N and -o name", "log", "log", false, true,
       true, "is also the log file"},
      {"log and JSON both on /dev/null", "/dev/null", "/dev/null", false,
       false, false, ""},
      {"log and JSON in files of their own", "log", "json", false, true, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    ReceiverOptions options;
    options.log_named = true;
    options.log_append = c.append;
    options.ulm_requested = c.ulm;
    snprintf(options.file_name.data(), options.file_name.size(), "%s",
             scratch.at(c.file).c_str());
    if (c.json[0] != '\0') {
      snprintf(options.json_name.data(), options.json_name.size(), "%s",
               scratch.at(c.json).c_str());
    }
    // The exit comes at once or the test's own time limit ends it: a FIFO
    // that blocked open() would hang here.
    if (c.refused) {
      EXPECT_EXIT(
          {
            alarm(20);
            open_files(options);
            exit(0);
          },
          testing::ExitedWithCode(255), c.text);
    } else {
      EXPECT_EXIT(
          {
            alarm(20);
            open_files(options);
            exit(0);
          },
          testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
}  // namespace rcv
