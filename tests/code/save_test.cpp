// A save from the code view never destroys the file: the program saving it
// is killed at every system call of the save in turn, and the file holds its
// old text or the new one each time, with its permissions, its owner and, for
// a link, the link itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "code/files.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace corvane::code {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

struct Traced {
  bool finished = false;  // the save ran to its end
  bool saved = false;     // and answered success
  int stops = 0;          // system-call stops passed (entry and exit each count)
};

// Saves in a child that this process traces, killing it with SIGKILL at its
// kill_at-th system-call stop (never, when negative).
Traced save_killed_at(const std::string& root, const std::string& rel, const std::string& text, int kill_at) {
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    auto r = code_write(root, rel, text, std::nullopt);
    _exit(r ? 0 : 1);
  }
  Traced t;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the traced save did not start";
    return t;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int deliver = 0;
  for (;;) {
    if (t.stops == kill_at) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return t;
    }
    ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) return t;
    if (WIFEXITED(status)) {
      t.finished = true;
      t.saved = WEXITSTATUS(status) == 0;
      return t;
    }
    if (WIFSIGNALED(status)) return t;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) ++t.stops;
    else deliver = WSTOPSIG(status);
  }
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Kind {
  const char* what;
  std::string rel;        // what the code view saves
  fs::path file;          // where the text lands (a link's target)
  bool exists;            // there is an old text
};

TEST(CodeWrite, AKillAtAnyPointLeavesTheOldOrTheNewText) {
  TempDir root;
  const std::string r = root.path().string();
  std::string old_text, new_text;
  for (int i = 0; old_text.size() < (256u << 10); ++i) old_text += "old line " + std::to_string(i) + "\n";
  for (int i = 0; new_text.size() < (320u << 10); ++i) new_text += "new line " + std::to_string(i) + "\n";
  fs::create_directories(root / "src");
  fs::create_directories(root / "real");
  fs::create_symlink("../real/target.txt", root / "src/link.txt");
  const Kind kinds[] = {
      {"a file", "src/plain.txt", root / "src/plain.txt", true},
      {"a link to a file in another folder", "src/link.txt", root / "real/target.txt", true},
      {"a new file", "src/new.txt", root / "src/new.txt", false},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    auto reset = [&] {
      fs::remove(kind.file);
      if (kind.exists) {
        write_file(kind.file, old_text);
        ASSERT_EQ(chmod(kind.file.c_str(), 0640), 0);
      }
    };
    reset();
    const auto before_src = folder_names(root / "src"), before_real = folder_names(root / "real");
    Traced whole = save_killed_at(r, kind.rel, new_text, -1);
    ASSERT_TRUE(whole.finished && whole.saved);
    ASSERT_GT(whole.stops, 4);
    int left_temporary = 0, old_seen = 0, new_seen = 0;
    for (int at = 0; at <= whole.stops; ++at) {
      SCOPED_TRACE("killed at system-call stop " + std::to_string(at) + " of " + std::to_string(whole.stops));
      reset();
      Traced t = save_killed_at(r, kind.rel, new_text, at);
      std::string now = fs::exists(kind.file) ? read_file(kind.file) : std::string("(none)");
      if (now == new_text) {
        ++new_seen;
        struct stat st{};
        ASSERT_EQ(stat(kind.file.c_str(), &st), 0);
        if (kind.exists) EXPECT_EQ(st.st_mode & 07777, 0640u);
      } else if (now == (kind.exists ? old_text : std::string("(none)"))) {
        ++old_seen;
        EXPECT_FALSE(t.finished);
      } else {
        ADD_FAILURE() << "the file holds " << now.size() << " bytes, neither text";
      }
      if (kind.rel == "src/link.txt") EXPECT_TRUE(fs::is_symlink(root / "src/link.txt"));
      // A temporary name exists only between the new file's naming and its
      // rename, and then holds the whole new text.
      for (const fs::path dir : {root / "src", root / "real"}) {
        for (const auto& name : folder_names(dir)) {
          if (!name.starts_with(platform::kSaveTempPrefix)) continue;
          ++left_temporary;
          EXPECT_EQ(read_file(dir / name), new_text);
          fs::remove(dir / name);
        }
      }
      // Nothing else is left beside it.
      for (const auto& name : folder_names(root / "src"))
        EXPECT_TRUE(std::count(before_src.begin(), before_src.end(), name) || root / "src" / name == kind.file) << name;
      EXPECT_EQ(folder_names(root / "real"), before_real);
    }
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    EXPECT_LE(left_temporary, 2);
    fs::remove(kind.file);
  }
}

// The new file is the old one's: permissions, owner and group (where we may
// give them), and a link stays a link to the same file.
TEST(CodeWrite, TheSavedFileKeepsItsModeOwnerAndLink) {
  TempDir root;
  const std::string r = root.path().string();
  write_file(root / "script.sh", "#!/bin/sh\n");
  const bool root_user = geteuid() == 0;
  if (root_user) ASSERT_EQ(chown((root / "script.sh").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((root / "script.sh").c_str(), 04751), 0);
  write_file(root / "real.txt", "real");
  fs::create_symlink("real.txt", root / "link.txt");
  ASSERT_TRUE(code_write(r, "script.sh", "#!/bin/sh\necho hi\n", std::nullopt));
  struct stat st{};
  ASSERT_EQ(stat((root / "script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  if (root_user) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(read_file(root / "script.sh"), "#!/bin/sh\necho hi\n");
  ASSERT_TRUE(code_write(r, "link.txt", "through the link", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
  EXPECT_EQ(read_file(root / "real.txt"), "through the link");
  // A new file gets the usual permissions, not the private ones it is
  // written with.
  mode_t mask = umask(022);
  ASSERT_TRUE(code_write(r, "fresh.txt", "fresh", std::nullopt));
  umask(mask);
  ASSERT_EQ(stat((root / "fresh.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(folder_names(root.path()), (std::vector<std::string>{"fresh.txt", "link.txt", "real.txt", "script.sh"}));
}

// A file the user may write in a folder where no new file may be made, or
// where none may replace another user's file (a sticky folder, as /tmp): the
// save is refused with the reason, and the file is not touched. (Run as an
// ordinary user: the superuser may do both anywhere.)
TEST(CodeWrite, AFolderThatTakesNoNewFileRefusesTheSaveAndKeepsTheFile) {
  TempDir top;
  const bool root_user = geteuid() == 0;
  const uid_t user = root_user ? 65534 : geteuid();
  const gid_t group = root_user ? 65534 : getegid();
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  fs::create_directories(top / "space/locked");
  ASSERT_EQ(chown((top / "space").c_str(), user, group), 0);
  write_file(top / "space/locked/f.txt", "kept");
  ASSERT_EQ(chown((top / "space/locked/f.txt").c_str(), user, group), 0);
  ASSERT_EQ(chmod((top / "space/locked").c_str(), 0555), 0);
  std::vector<std::string> rels = {"locked/f.txt"};
  // Another user's file that anyone may write, in a folder anyone may add to
  // but where only a file's owner may replace it.
  if (root_user) {
    fs::create_directories(top / "space/sticky");
    ASSERT_EQ(chmod((top / "space/sticky").c_str(), 01777), 0);
    write_file(top / "space/sticky/f.txt", "kept");
    ASSERT_EQ(chown((top / "space/sticky/f.txt").c_str(), 65533, 65533), 0);
    ASSERT_EQ(chmod((top / "space/sticky/f.txt").c_str(), 0666), 0);
    rels.push_back("sticky/f.txt");
  }
  for (const auto& rel : rels) {
    SCOPED_TRACE(rel);
    pid_t pid = fork();
    if (pid == 0) {
      if (root_user && (setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0)) _exit(2);
      auto r = code_write((top / "space").string(), rel, "lost?", std::nullopt);
      bool right = !r && r.error() == "Couldn't save " + rel +
                                          ": its folder doesn't let you add or replace files, "
                                          "which saving it safely needs; the file is unchanged";
      _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(top / "space" / rel), "kept");
    // Nothing left beside it.
    EXPECT_EQ(folder_names((top / "space" / rel).parent_path()), std::vector<std::string>{"f.txt"});
  }
  chmod((top / "space/locked").c_str(), 0755);
}

}  // namespace
}  // namespace corvane::code
