// Opening files in editors and folders in the file manager, with fake
// programs on PATH that record the arguments they were started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/commands.h"
#include "code/editors.h"
#include "core/dispatcher.h"
#include "support/temp_dir.h"

namespace corvane::code {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A folder of fake programs; each appends "<name>|arg|arg..." as one line to
// the record file.
class FakePrograms {
 public:
  explicit FakePrograms(std::initializer_list<const char*> names) {
    for (const char* n : names) add(bin_.path(), n);
  }
  void add(const fs::path& dir, const std::string& name) {
    fs::path p = dir / name;
    write_file(p, "#!/bin/sh\nline=\"" + name +
                      "\"\nfor a in \"$@\"; do line=\"$line|$a\"; done\n"
                      "printf '%s\\n' \"$line\" >> '" +
                      record_.string() + "'\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string bin() const { return bin_.path().string(); }
  // The next recorded line (programs run detached: wait for it).
  std::string next() {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms)) {
      std::string all = test::read_file(record_);
      size_t end = all.find('\n', consumed_);
      if (end != std::string::npos) {
        std::string line = all.substr(consumed_, end - consumed_);
        consumed_ = end + 1;
        return line;
      }
    }
    return "(nothing started)";
  }

 private:
  TempDir bin_, records_;
  fs::path record_ = records_ / "record.txt";
  size_t consumed_ = 0;
};

TEST(EditorArguments, GoToFlagAndLocation) {
  EXPECT_EQ(editor_arguments("/usr/bin/code", "f.txt", 12, 5), (std::vector<std::string>{"-g", "f.txt:12:5"}));
  EXPECT_EQ(editor_arguments("code", "f.txt", 12, std::nullopt), (std::vector<std::string>{"-g", "f.txt:12"}));
  EXPECT_EQ(editor_arguments("code", "f.txt", std::nullopt, 5), (std::vector<std::string>{"-g", "f.txt"}));
  EXPECT_EQ(editor_arguments("/opt/Zed/bin/zed", "f.txt", 12, 5), std::vector<std::string>{"f.txt:12:5"});
  EXPECT_EQ(editor_arguments("/home/ZEDdy/code", "f.txt", std::nullopt, std::nullopt),
            std::vector<std::string>{"f.txt"});
}

TEST(OpenInEditor, StartsTheChosenEditorWithItsArguments) {
  FakePrograms fake{"code", "zed"};
  ScopedEnv path("PATH", fake.bin() + ":" + test::kMachinePath);
  TempDir work, other;
  std::string file = (work / "a file.txt").string();
  write_file(file, "x");
  write_file(work / "-x.txt", "x");
  auto open = [&](Json args) {
    args["file"] = args.value("file", file);
    auto a = call_command("open_in_editor", args);
    return a->ok ? std::string("ok") : Json::parse(a->json).get<std::string>();
  };
  EXPECT_EQ(open({{"editor", "code"}, {"line", 12u}, {"col", 5u}}), "ok");
  EXPECT_EQ(fake.next(), "code|-g|" + file + ":12:5");
  EXPECT_EQ(open({{"editor", "code"}, {"line", 12u}}), "ok");
  EXPECT_EQ(fake.next(), "code|-g|" + file + ":12");
  EXPECT_EQ(open({{"editor", "code"}, {"col", 5u}, {"line", nullptr}}), "ok");
  EXPECT_EQ(fake.next(), "code|-g|" + file);
  EXPECT_EQ(open({{"editor", "zed"}, {"line", 12u}, {"col", 5u}}), "ok");
  EXPECT_EQ(fake.next(), "zed|" + file + ":12:5");
  // No editor named: the first known one on PATH.
  EXPECT_EQ(open({{"editor", ""}}), "ok");
  EXPECT_EQ(fake.next(), "code|-g|" + file);
  // A full path is used as it is, even with the same name on PATH.
  fake.add(other.path(), "code");
  EXPECT_EQ(open({{"editor", (other / "code").string()}}), "ok");
  EXPECT_EQ(fake.next(), "code|-g|" + file);
  EXPECT_EQ(open({{"editor", "no-such-editor-here"}}), "Editor not found: no-such-editor-here");
  // There, but not a program: named, with the reason.
  write_file(other / "notes-editor", "not a program");
  EXPECT_EQ(open({{"editor", (other / "notes-editor").string()}}),
            "Couldn't start the editor " + (other / "notes-editor").string() + ": it is not a program");
  EXPECT_EQ(open({{"editor", "code"}, {"file", "-x.txt"}}), "File not found: -x.txt");
  EXPECT_EQ(open({{"editor", "code"}, {"file", (work / "missing").string()}}),
            "File not found: " + (work / "missing").string());
  EXPECT_EQ(open({{"editor", "code"}, {"file", ""}}), "File not found: ");
  EXPECT_EQ(open({{"editor", "code"}, {"line", -1}}),
            "invalid args `line` for command `open_in_editor`: invalid value: integer `-1`, expected u32");
}

TEST(OpenInEditor, WithoutEditorsTheFileManagerShowsTheFolder) {
  FakePrograms fake{"xdg-open"};
  ScopedEnv path("PATH", fake.bin() + ":" + test::kMachinePath);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
  ScopedEnv display("DISPLAY", std::nullopt);
  TempDir work;
  write_file(work / "f.txt", "x");
  write_file(work / "q\"uote.txt", "x");
  auto open = [&](const std::string& file) {
    auto a = call_command("open_in_editor", Json{{"file", file}});
    return a->ok ? std::string("ok") : Json::parse(a->json).get<std::string>();
  };
  // A file is never handed to the opener itself: its folder is opened.
  EXPECT_EQ(open((work / "f.txt").string()), "ok");
  EXPECT_EQ(fake.next(), "xdg-open|" + work.path().string());
  EXPECT_EQ(open(work.path().string()), "ok");
  EXPECT_EQ(fake.next(), "xdg-open|" + work.path().string());
  EXPECT_EQ(open((work / "q\"uote.txt").string()), "invalid path");
}

TEST(OpenInEditor, WithNeitherAnEditorNorAnOpenerTheMessageSaysSo) {
  TempDir bin, work;
  ScopedEnv path("PATH", bin.path().string());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
  write_file(work / "main.rs", "x");
  auto failure = [](const char* command, Json args) {
    auto a = call_command(command, args);
    return a->ok ? std::string("ok") : Json::parse(a->json).get<std::string>();
  };
  EXPECT_EQ(failure("open_in_editor", Json{{"file", (work / "main.rs").string()}}),
            "No editor found, and the file manager couldn't show main.rs: xdg-open isn't installed (it comes with the "
            "xdg-utils package).");
  EXPECT_EQ(failure("open_folder", Json{{"path", work.path().string()}}),
            "Couldn't open the folder " + work.path().string() +
                ": xdg-open isn't installed (it comes with the xdg-utils package).");
}

// xdg-open that finds no program for folders ends at once with its own code:
// that is said, not taken for a folder shown.
TEST(OpenFolder, AnOpenerThatFindsNoFileManagerSaysSo) {
  TempDir bin, work;
  ScopedEnv path("PATH", bin.path().string() + ":" + test::kMachinePath);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
  write_file(work / "main.rs", "x");
  auto failure = [](const char* command, Json args) {
    auto a = call_command(command, args);
    return a->ok ? std::string("ok") : Json::parse(a->json).get<std::string>();
  };
  for (auto [code, why] : std::vector<std::pair<int, std::string>>{
           {3, "no program is set up to open folders (no file manager was found)."},
           {4, "the program set up to open folders failed."},
           {1, "xdg-open failed (exit code 1)."}}) {
    test::write_script(bin / "xdg-open", "exit " + std::to_string(code) + "\n");
    EXPECT_EQ(failure("open_folder", Json{{"path", work.path().string()}}),
              "Couldn't open the folder " + work.path().string() + ": " + why);
    EXPECT_EQ(failure("open_in_editor", Json{{"file", (work / "main.rs").string()}}),
              "No editor found, and the file manager couldn't show main.rs: " + why);
  }
  // One that runs on (a file manager run in its place) has done its work.
  test::write_script(bin / "xdg-open", "exec sleep 6\n");
  EXPECT_EQ(failure("open_folder", Json{{"path", work.path().string()}}), "ok");
}

TEST(OpenFolder, OnlyExistingFolders) {
  FakePrograms fake{"xdg-open"};
  ScopedEnv path("PATH", fake.bin() + ":" + test::kMachinePath);
  TempDir work;
  write_file(work / "f.txt", "x");
  fs::create_directories(work / "with\"quote");
  auto open = [&](const std::string& p) {
    auto a = call_command("open_folder", Json{{"path", p}});
    return a->ok ? a->json : Json::parse(a->json).get<std::string>();
  };
  EXPECT_EQ(open(work.path().string()), "null");
  EXPECT_EQ(fake.next(), "xdg-open|" + work.path().string());
  for (auto p : {work / "f.txt", work / "missing", work / "with\"quote"})
    EXPECT_EQ(open(p.string()), "That folder doesn't exist.") << p;
}

}  // namespace
}  // namespace corvane::code
