// The relaunch after an update: the new program takes over this very process
// with the same arguments and none of our open files; a program that cannot
// start leaves the process running with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

struct Outcome {
  pid_t pid = -1;
  int exit_code = -1;
};

// Runs replace_process in a child; a failed exec writes its error text to
// `report` and exits 3.
Outcome relaunch_in_child(const std::vector<std::string>& argv, const std::filesystem::path& report) {
  Outcome out;
  out.pid = ::fork();
  if (out.pid == 0) {
    auto r = platform::replace_process(argv);
    int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string text = r ? "returned" : r.error();
    if (fd >= 0 && ::write(fd, text.data(), text.size()) < 0) _exit(4);
    _exit(3);
  }
  int status = 0;
  ::waitpid(out.pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Relaunch, TheNewProgramTakesOverTheProcess) {
  test::TempDir dir;
  // Open without close-on-exec, as some libraries leave their files (a high
  // number, apart from the ones ls opens itself).
  int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  int ours = ::dup2(null_fd, 200);
  ::close(null_fd);
  ASSERT_EQ(ours, 200);
  auto seen = dir / "seen";
  std::string script = "echo \"$$ $1 $2\" > '" + seen.string() + "'; ls /proc/self/fd >> '" + seen.string() + "'";
  auto o = relaunch_in_child({"/bin/sh", "-c", script, "sh", "--open", "/w"}, dir / "report");
  ::close(ours);
  ASSERT_EQ(o.exit_code, 0) << test::read_file(dir / "report");
  std::string text = test::read_file(seen);
  // Same process id, same arguments.
  EXPECT_EQ(text.substr(0, text.find('\n')), std::to_string(o.pid) + " --open /w");
  std::vector<std::string> fds;
  for (size_t at = text.find('\n') + 1; at < text.size();) {
    size_t end = text.find('\n', at);
    fds.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(ours)), 0) << text;
}

TEST(Relaunch, AProgramThatCannotStartIsReported) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::string error;
  } cases[] = {
      {"missing", dir / "gone" / "corvane", "it doesn't exist"},
      {"not executable", dir / "plain", "permission denied"},
  };
  test::write_file(dir / "plain", "#!/bin/sh\n");
  for (auto& c : cases) {
    auto o = relaunch_in_child({c.program.string()}, dir / "report");
    EXPECT_EQ(o.exit_code, 3) << c.name;
    std::string text = test::read_file(dir / "report");
    EXPECT_NE(text.find("failed to start " + c.program.string()), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace corvane
