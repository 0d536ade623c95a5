// The "Open in Corvane" menu against a temporary $XDG_DATA_HOME: the files it
// writes are checked by desktop-file-validate and launched by GLib's own
// desktop-entry reader, so quoting faults show as wrong arguments.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/commands.h"
#include "context/app_context.h"
#include "context/window_icon.h"
#include "core/dispatcher.h"
#include "explorer/menu.h"
#include "platform/desktop_menu.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using Args = std::vector<std::string>;
const std::string kDesktopFile = std::string(kAppIdentifier) + ".desktop";
const std::string kIconFile = "icons/hicolor/scalable/apps/" + std::string(kAppIdentifier) + ".svg";

class MenuTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path data = dir / "data";
  ScopedEnv xdg{"XDG_DATA_HOME", data.string()};
  fs::path applications = data / "applications";

  platform::ProcessOutput run(Args argv, std::optional<fs::path> cwd = std::nullopt) {
    platform::ProcessOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd;
    o.timeout = std::chrono::seconds(20);
    auto r = platform::run_process(o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : platform::ProcessOutput{};
  }

  // desktop-file-validate prints nothing for a clean file.
  void expect_valid(const fs::path& file) {
    auto r = run({"desktop-file-validate", file.string()});
    EXPECT_EQ(r.exit_code, 0) << file << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
  }

  // A stand-in for the program that records its arguments, each ended by a
  // NUL (an argument may hold line breaks).
  fs::path fake_program(const fs::path& folder, const fs::path& record) {
    auto exe = folder / "corvane";
    test::write_script(exe, "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > '" + record.string() + "'\n");
    return exe;
  }

  Args recorded(const fs::path& record) {
    std::string text;
    for (int i = 0; i < 400 && (text = fs::exists(record) ? read_file(record) : "").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    Args args;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(text.substr(start, end - start));
    return args;
  }

  // GLib's reader runs one desktop action of our entry.
  void launch_action(const std::string& action) {
    auto file = (applications / kDesktopFile).string();
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr);
    g_desktop_app_info_launch_action(info, action.c_str(), nullptr);
    g_object_unref(info);
  }

  std::string call(std::string_view name, Json args = Json::object()) {
    auto a = call_command(name, args);
    EXPECT_TRUE(a.has_value());
    return a ? std::string(a->ok ? "" : "error: ") + a->json : "";
  }
};

TEST_F(MenuTest, InstallStatusAndRemoveThroughTheCommands) {
  ASSERT_TRUE(install_commands());
  std::string exe = platform::current_exe()->string();
  std::string not_installed = OJson{{"installed", false}, {"exeMatches", false}, {"exe", exe}}.dump();
  std::string installed = OJson{{"installed", true}, {"exeMatches", true}, {"exe", exe}}.dump();

  EXPECT_EQ(call("explorer_status"), not_installed);
  Json agents = Json::array(
      {Json{{"id", "claude"}, {"name", "Claude Code"}, {"extra", 1}}, Json::array({"my-agent.x", "Ägent Zwölf"})});
  EXPECT_EQ(call("explorer_install", {{"agents", agents}}), installed);
  EXPECT_EQ(call("explorer_status"), installed);

  auto entry = applications / kDesktopFile;
  expect_valid(entry);
  std::string text = read_file(entry);
  EXPECT_NE(text.find("Actions=01claude;02my-agentx;90terminal;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Ägent Zwölf\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Icon=" + std::string(kAppIdentifier) + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(data / kIconFile));
  EXPECT_TRUE(fs::exists(data / "kio/servicemenus" / kDesktopFile));
  EXPECT_TRUE(fs::exists(data / "nautilus/scripts/Open in Corvane/Claude Code"));
  EXPECT_TRUE(fs::exists(data / "nautilus/scripts/Open in Corvane/Terminal"));
  EXPECT_TRUE(fs::exists(data / "nemo/actions" / (std::string(kAppIdentifier) + "-02my-agentx.nemo_action")));
  // update-desktop-database indexed our folder.
  EXPECT_TRUE(fs::exists(applications / "mimeinfo.cache"));

  // A second install with fewer agents leaves no stale entry.
  EXPECT_EQ(call("explorer_install", {{"agents", Json::array()}}), installed);
  text = read_file(entry);
  EXPECT_NE(text.find("Actions=90terminal;\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(data / "nautilus/scripts/Open in Corvane/Claude Code"));
  EXPECT_FALSE(fs::exists(data / "nemo/actions" / (std::string(kAppIdentifier) + "-01claude.nemo_action")));

  EXPECT_EQ(call("explorer_remove"), not_installed);
  for (auto p :
       {entry, data / "kio/servicemenus" / kDesktopFile, data / "nautilus/scripts/Open in Corvane", data / kIconFile})
    EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_empty(data / "nemo/actions"));
  // Removing what is not there is no failure.
  EXPECT_EQ(call("explorer_remove"), not_installed);
}

TEST_F(MenuTest, MalformedAgentsAreRejectedBeforeAnythingIsWritten) {
  ASSERT_TRUE(install_commands());
  for (Json bad : {Json("claude"), Json::array({Json{{"id", "a"}}}), Json::array({Json::array({"a"})}),
                   Json::array({Json{{"id", 5}, {"name", "x"}}})}) {
    EXPECT_EQ(call("explorer_install", {{"agents", bad}}).rfind("error: ", 0), 0u) << bad.dump();
    EXPECT_FALSE(fs::exists(data)) << bad.dump();
  }
  EXPECT_EQ(call("explorer_install").rfind("error: ", 0), 0u);
}

TEST_F(MenuTest, FormerProductFilesGoOnInstallAndRemove) {
  auto former = {applications / "pelsor.desktop",
                 data / "kio/servicemenus/pelsor.desktop",
                 data / "nautilus/scripts/Open in Pelsor/Terminal",
                 data / "nemo/actions/pelsor-90terminal.nemo_action",
                 data / "icons/hicolor/scalable/apps/pelsor.svg",
                 applications / "dev.pelsor.Pelsor.desktop"};
  for (bool install : {true, false}) {
    for (const auto& p : former) test::write_file(p, "[Desktop Entry]\n");
    if (install) {
      std::string error;
      explorer_install({}, error);
      EXPECT_EQ(error, "");
    } else {
      explorer_remove();
    }
    for (const auto& p : former) EXPECT_FALSE(fs::exists(p)) << p << (install ? " after install" : " after remove");
  }
}

TEST(MenuSafeId, KeepsLettersDigitsAndDashes) {
  struct Case {
    const char* id;
    const char* safe;
  } cases[] = {{"claude", "claude"},
               {"my-agent.x", "my-agentx"},
               {"a b;rm -rf ~", "abrm-rf"},
               {"custom-lx9z0k", "custom-lx9z0k"},
               {"Ägent", "gent"},
               {"$(x)", "x"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(menu_safe_id(c.id), c.safe) << c.id;
}

TEST(DesktopExec, QuotingRoundTripsThroughTheSplitter) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"/opt/corvane/corvane", "/opt/corvane/corvane"},
      {"/home/a b/corvane", "\"/home/a b/corvane\""},
      {"/x/$HOME`id`\"q\\z", "\"/x/\\$HOME\\`id\\`\\\"q\\\\z\""},
      {"/x/100%f", "/x/100%%f"},
      {"", "\"\""},
      {"it's;(x)", "\"it's;(x)\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::desktop_exec_arg(c.arg), c.quoted) << c.arg;
    auto back = platform::split_desktop_exec(platform::desktop_exec_arg(c.arg) + " --open %f");
    ASSERT_TRUE(back.has_value()) << c.arg;
    EXPECT_EQ(*back, (Args{c.arg, "--open"})) << c.arg;
  }
  EXPECT_FALSE(platform::split_desktop_exec("\"/unterminated --open").has_value());
}

// Hostile names and paths reach the program as plain arguments: through
// GLib's launcher for the desktop entry and through sh for the Nautilus script.
TEST_F(MenuTest, HostileNamesAndPathsStayInert) {
  // (GLib's own launcher cannot start a program whose path holds a "%".)
  auto weird = dir / "we ird $(touch pwned) `touch pwned2` 'q\" ~x";
  fs::create_directories(weird);
  auto record = dir / "args.txt";
  auto exe = fake_program(weird, record);
  auto folder = dir / "my project; $(touch pwned3)";
  fs::create_directories(folder);
  std::vector<platform::DesktopMenuEntry> entries = {
      {"01claude", "Claude\nExec=touch /tmp/pwned\n[Desktop Action x]", "claude"},
      {"02evil", " \"$(touch pwned4)\" ; `id` \\ %F % ../../x", "evil"},
      {"03hidden", ".hidden/../name", "hidden"},
      {"90terminal", "Terminal", ""},
  };
  ASSERT_TRUE(
      platform::install_desktop_menu(kAppIdentifier, exe, entries, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));

  auto entry = applications / kDesktopFile;
  expect_valid(entry);
  std::string text = read_file(entry);
  size_t execs = 0;
  for (size_t at = 0; (at = text.find("\nExec=", at)) != std::string::npos; ++at) ++execs;
  EXPECT_EQ(execs, 5u) << text;  // the entry's own and one per action, none smuggled in
  EXPECT_EQ(text.find("\n[Desktop Action x]"), std::string::npos) << text;

  for (auto file : {platform::MenuFile::ServiceMenu, platform::MenuFile::DesktopEntry}) {
    auto command = platform::installed_menu_command(kAppIdentifier, file);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->front(), exe.string());
  }

  launch_action("02evil");
  EXPECT_EQ(recorded(record), (Args{"--agent", "evil", "--open"}));
  fs::remove(record);
  launch_action("90terminal");
  EXPECT_EQ(recorded(record), (Args{"--open"}));

  auto scripts = data / "nautilus/scripts/Open in Corvane";
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(scripts)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Args{" \"$(touch pwned4)\" ; `id` \\ %F % ..\u2215..\u2215x", "03hidden .hidden\u2215..\u2215name",
                         "Claude Exec=touch \u2215tmp\u2215pwned [Desktop Action x]", "Terminal"}));
  fs::remove(record);
  run({(scripts / names[0]).string(), folder.string()}, dir.path());
  EXPECT_EQ(recorded(record), (Args{"--open", folder.string(), "--agent", "evil"}));
  // From the background of a folder: no selection, the shown folder is the working folder.
  fs::remove(record);
  run({(scripts / "Terminal").string()}, folder);
  EXPECT_EQ(recorded(record), (Args{"--open", folder.string()}));

  // Nautilus names the selection relative to the shown folder: the program
  // gets the folder's absolute path, whatever the name looks like.
  for (std::string name : {"--automation", "--gapplication-service", " \"quoted\" ", "-"}) {
    fs::create_directories(dir / name);
    fs::remove(record);
    run({(scripts / "Terminal").string(), name}, dir.path());
    EXPECT_EQ(recorded(record), (Args{"--open", (dir / name).string()})) << name;
  }

  for (auto p : fs::recursive_directory_iterator(dir.path()))
    EXPECT_FALSE(p.path().filename().string().starts_with("pwned")) << p.path();
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

// A folder's name may end in newlines: the Nautilus script hands on the
// folder whole, whether it was selected, holds the selected file, or is the
// one shown.
TEST_F(MenuTest, FolderNamesEndingInNewlinesReachTheProgramWhole) {
  auto record = dir / "args";
  auto exe = fake_program(dir.path(), record);
  ASSERT_TRUE(platform::install_desktop_menu(kAppIdentifier, exe, {{"90terminal", "Terminal", ""}}, "<svg/>"));
  auto script = (data / "nautilus/scripts/Open in Corvane/Terminal").string();
  auto shown = dir / "shown\n";
  fs::create_directories(shown / "sub\n\n");
  test::write_file(shown / "notes.txt\n", "x");
  struct Case {
    const char* what;
    Args argv;
    fs::path cwd, opened;
  } cases[] = {
      {"a folder selected", {script, "sub\n\n"}, shown, shown / "sub\n\n"},
      {"a file selected in it", {script, "notes.txt\n"}, shown, shown},
      {"its background", {script}, shown, shown},
      {"a file at the root", {script, "/top.txt"}, "/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(record);
    auto r = run(c.argv, c.cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(recorded(record), (Args{"--open", c.opened.string()}));
  }
}

// A helper run of this program from another path registers that copy.
TEST(MenuHelper, InstallFromThisExecutable) {
  if (!std::getenv("CORVANE_MENU_HELPER")) GTEST_SKIP() << "run by ExeMatchesFollowsTheRegisteredExecutable";
  std::string error;
  auto s = explorer_install({{"claude", "Claude Code"}}, error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(s.installed && s.exeMatches);
}

TEST_F(MenuTest, ExeMatchesFollowsTheRegisteredExecutable) {
  std::string error;
  EXPECT_TRUE(explorer_install({}, error).exeMatches);

  // The same program from another folder (as after a move) takes the menu over.
  auto moved = dir / "moved" / "corvane-copy";
  fs::create_directories(moved.parent_path());
  fs::copy_file(*platform::current_exe(), moved);
  fs::permissions(moved, fs::perms::owner_all);
  platform::ProcessOptions o;
  o.argv = {moved.string(), "--gtest_filter=MenuHelper.*", "--gtest_brief=1"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("CORVANE_MENU_HELPER=1");
  o.env = env;
  o.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(o);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;

  auto s = explorer_status();
  EXPECT_TRUE(s.installed);
  EXPECT_FALSE(s.exeMatches);
  EXPECT_EQ(s.exe, platform::current_exe()->string());
  EXPECT_EQ(platform::installed_menu_command(kAppIdentifier, platform::MenuFile::ServiceMenu)->front(), moved.string());

  EXPECT_TRUE(explorer_install({}, error).exeMatches);

  // A desktop entry that names another program (an install's, written over
  // the menu's) is a menu to write again; without its service menu there is
  // no menu at all.
  test::write_file(applications / kDesktopFile,
                   "[Desktop Entry]\nType=Application\nName=Corvane\nExec=/elsewhere/corvane\nActions=90terminal;\n\n"
                   "[Desktop Action 90terminal]\nName=Terminal\nExec=/elsewhere/corvane --open %f\n");
  auto s2 = explorer_status();
  EXPECT_TRUE(s2.installed);
  EXPECT_FALSE(s2.exeMatches);
  fs::remove(data / "kio/servicemenus" / kDesktopFile);
  EXPECT_FALSE(explorer_status().installed);
}

// make install's files (packaging/linux/install.sh) with a prefix whose
// share folder is $XDG_DATA_HOME, as a per-user install in ~/.local has it.
class InstalledTest : public MenuTest {
 protected:
  fs::path prefix = dir / "pre fix $HOME \"q\" 'x'";
  ScopedEnv xdg_here{"XDG_DATA_HOME", (prefix / "share").string()};
  fs::path from = dir / "build";
  fs::path record = dir / "args";
  fs::path installed = prefix / "lib/corvane/corvane";
  fs::path entry = prefix / "share/applications" / kDesktopFile;

  void SetUp() override {
    applications = prefix / "share/applications";
    fake_program(from, record);
    for (const auto& icon : bundle_icons()) test::write_file(from / icon.path, "icon");
    test::write_file(from / "corvane-libs/libstub.so", "stub");
  }

  platform::ProcessOutput install_sh(Args args) {
    Args argv = {"sh", std::string(CORVANE_SOURCE_DIR) + "/packaging/linux/install.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions o;
    o.argv = argv;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("PREFIX=" + prefix.string());
    o.env = env;
    o.timeout = std::chrono::seconds(60);
    auto r = platform::run_process(o);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r ? r->exit_code : -1, 0) << (r ? r->out + r->err : r.error());
    return r ? *r : platform::ProcessOutput{};
  }

  // Every file under the prefix, relative, but the desktop's index of the
  // applications folder (update-desktop-database), which is no one's own.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    if (!fs::exists(prefix)) return out;
    for (auto& e : fs::recursive_directory_iterator(prefix))
      if (!e.is_directory() && e.path().filename() != "mimeinfo.cache")
        out.push_back(e.path().lexically_relative(prefix).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(InstalledTest, TheInstalledEntryIsTheMenusWithoutAgentsAndComesBackWhenTheMenuGoes) {
  install_sh({"--from", from.string()});
  std::vector<std::string> expected = {"bin/corvane", "lib/corvane/corvane", "lib/corvane/corvane-libs/libstub.so",
                                       "share/applications/" + kDesktopFile};
  for (const auto& icon : bundle_icons()) expected.push_back("share/" + icon.path);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(fs::read_symlink(prefix / "bin/corvane"), "../lib/corvane/corvane");
  expect_valid(entry);
  const std::string as_installed = read_file(entry);

  // The program writes the same entry for the installed program when its
  // menu holds no agents.
  ASSERT_TRUE(
      platform::write_desktop_entry(kAppIdentifier, installed, {{"90terminal", "Terminal", ""}}, window_icon_svg()));
  EXPECT_EQ(read_file(entry), as_installed);
  EXPECT_EQ(read_file(prefix / "share/icons/hicolor/scalable/apps" / (std::string(kAppIdentifier) + ".svg")),
            window_icon_svg());
  // Its terminal entry runs the installed program, whatever the prefix holds.
  launch_action("90terminal");
  EXPECT_EQ(recorded(record), (Args{"--open"}));
  // An install is no menu.
  EXPECT_FALSE(explorer_status().installed);

  // The menu takes the entry over, and gives it back in its installed form.
  std::string error;
  auto on = explorer_install({{"claude", "Claude Code"}}, error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(on.installed && on.exeMatches);
  EXPECT_NE(read_file(entry).find("Actions=01claude;90terminal;"), std::string::npos);
  // Installed again, the entry is the install's where the menu's named
  // another program, and stays where it named the installed one.
  install_sh({"--from", from.string()});
  EXPECT_EQ(read_file(entry), as_installed);
  ASSERT_TRUE(platform::install_desktop_menu(kAppIdentifier, installed,
                                             {{"01claude", "Claude Code", "claude"}, {"90terminal", "Terminal", ""}},
                                             window_icon_svg()));
  const std::string with_agents = read_file(entry);
  install_sh({"--from", from.string()});
  EXPECT_EQ(read_file(entry), with_agents);
  EXPECT_FALSE(explorer_remove().installed);
  EXPECT_EQ(read_file(entry), as_installed);
  EXPECT_EQ(files(), expected);

  // Uninstalled: nothing of the install is left, nor the menu files that
  // would run the program it removed; another program's stay.
  ASSERT_TRUE(platform::install_desktop_menu(kAppIdentifier, installed, {{"90terminal", "Terminal", ""}}, "<svg/>"));
  test::write_file(prefix / "share/nemo/actions/other.nemo_action", "[Nemo Action]\nExec=/other/program\n");
  install_sh({"--uninstall"});
  EXPECT_EQ(files(), (std::vector<std::string>{"share/nemo/actions/other.nemo_action"}));
}

}  // namespace
}  // namespace corvane
