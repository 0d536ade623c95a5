/*
 * Writes and removes the per-user menu files that open the program on a folder: a launcher entry
 * with its icon, a Dolphin service menu, one Nautilus script per entry and two Nemo actions per
 * entry. Each file is written to a temporary name and renamed into place. Every install first
 * deletes the files under the former names and the current id, then writes the new set and
 * refreshes the desktop database. Each path comes from the per-user data folder. Exec strings are
 * quoted with desktop_exec_arg and split back with split_desktop_exec, so installed_menu_command
 * can recover the command that was written.
 */
#include "platform/desktop_menu.h"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/linux/glib_owned.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMenuLabel = "Open in Corvane";
constexpr std::string_view kNautilusFolder = "Open in Corvane";
// The program's earlier name: its menu files are removed, never written.
constexpr std::string_view kFormerNames[] = {"pelsor", "dev.pelsor.Pelsor"};
constexpr std::string_view kFormerLabel = "Open in Pelsor";
constexpr auto kCacheUpdateTimeout = std::chrono::seconds(10);

using KeyFile = glib::Owned<GKeyFile, g_key_file_unref>;

KeyFile new_key_file() { return KeyFile(g_key_file_new()); }

struct Paths {
  fs::path applications, icon, dolphin, dolphin_kf5, nautilus, nemo;
};

// Returns nullopt when the data folder is unknown; install and write then fail, and removal does
// nothing.
std::optional<Paths> menu_paths() {
  auto data = data_home();
  if (!data) return std::nullopt;
  return Paths{
      *data / "applications",     *data / "icons/hicolor/scalable/apps",
      *data / "kio/servicemenus", *data / "kservices5/ServiceMenus",
      *data / "nautilus/scripts", *data / "nemo/actions",
  };
}

std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

// Written beside the target, then renamed over it, so a reader never sees half a file.
Result<void> write_file(const fs::path& path, std::string_view content, bool executable) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(error_text(ec));
  fs::path tmp = path;
  // The process id in the temporary name keeps two processes installing at once off each other's
  // temporary file.
  tmp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    // A failed stream does not always set errno, so EIO is reported when it is zero.
    if (!out) {
      int err = errno;
      fs::remove(tmp, ec);
      return fail(os_error_text(err ? err : EIO));
    }
  }
  // 0644, or 0755 for files that must be executable.
  auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  if (executable) mode |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(tmp, mode, ec);
  // The rename only happens once the mode is set, so the final name never shows a file without its
  // exec bits.
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(error_text(ec));
  }
  return {};
}

std::string key_file_text(GKeyFile* kf) {
  gsize length = 0;
  glib::String data(g_key_file_to_data(kf, &length, nullptr));
  // If serialising fails, the result is an empty string.
  return std::string(data ? data.get() : "", data ? length : 0);
}

void set(GKeyFile* kf, std::string_view group, const char* key, const std::string& value) {
  g_key_file_set_string(kf, std::string(group).c_str(), key, value.c_str());
}

// The folder goes last: a launcher that has no folder drops the field code
// and leaves a bare --open, which the program reads as "no folder".
std::string entry_exec(const fs::path& exe, const DesktopMenuEntry& e) {
  // For example, an exe at "/opt/c v" with agent "x" gives "/opt/c v" in double quotes, then
  // --agent x --open %f.
  std::string exec = desktop_exec_arg(exe.string());
  if (!e.agent.empty()) exec += " --agent " + desktop_exec_arg(e.agent);
  return exec + " --open %f";
}

// The entries as desktop actions, read alike by launchers and Dolphin.
void add_actions(GKeyFile* kf, std::string_view icon, const fs::path& exe,
                 const std::vector<DesktopMenuEntry>& entries) {
  std::string list;
  // Each key is followed by ";" (for example "a;b;") and is used unchanged in its "Desktop Action"
  // group name.
  for (const auto& e : entries) list += e.key + ";";
  set(kf, "Desktop Entry", "Actions", list);
  for (const auto& e : entries) {
    std::string group = "Desktop Action " + e.key;
    set(kf, group, "Name", e.label);
    set(kf, group, "Icon", std::string(icon));
    set(kf, group, "Exec", entry_exec(exe, e));
  }
}

std::string desktop_entry(std::string_view icon, const fs::path& exe, const std::vector<DesktopMenuEntry>& entries) {
  auto kf = new_key_file();
  constexpr std::string_view g = "Desktop Entry";
  set(kf.get(), g, "Type", "Application");
  set(kf.get(), g, "Version", "1.4");
  set(kf.get(), g, "Name", "Corvane");
  set(kf.get(), g, "GenericName", "Terminal");
  set(kf.get(), g, "Comment", "A terminal for running coding agents side by side");
  set(kf.get(), g, "Icon", std::string(icon));
  set(kf.get(), g, "Exec", desktop_exec_arg(exe.string()));
  set(kf.get(), g, "Terminal", "false");
  set(kf.get(), g, "Categories", "System;TerminalEmulator;");
  set(kf.get(), g, "StartupNotify", "true");
  add_actions(kf.get(), icon, exe, entries);
  return key_file_text(kf.get());
}

std::string dolphin_service_menu(std::string_view icon, const fs::path& exe,
                                 const std::vector<DesktopMenuEntry>& entries) {
  auto kf = new_key_file();
  constexpr std::string_view g = "Desktop Entry";
  set(kf.get(), g, "Type", "Service");
  set(kf.get(), g, "Name", std::string(kMenuLabel));
  set(kf.get(), g, "MimeType", "inode/directory;");
  set(kf.get(), g, "X-KDE-ServiceTypes", "KonqPopupMenu/Plugin");
  set(kf.get(), g, "X-KDE-Submenu", std::string(kMenuLabel));
  set(kf.get(), g, "Icon", std::string(icon));
  add_actions(kf.get(), icon, exe, entries);
  return key_file_text(kf.get());
}

// Wraps the text in single quotes and turns each ' into '\'' so the shell rejoins it: it's becomes
// 'it'\''s'.
std::string sh_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Nautilus runs a script with the selected items as arguments, named
// relative to the shown folder, which is its working folder (the background
// of a folder selects nothing). The folder is handed on as an absolute path,
// so a name such as "--automation" never reaches the program bare. A file's
// folder is cut from its path in place: $(dirname ...) would drop the
// newlines a folder's name may end with.
std::string nautilus_script(const fs::path& exe, const DesktopMenuEntry& e) {
  std::string s =
      "#!/bin/sh\n"
      "# Written by Corvane for the file manager's Scripts menu; replaced on every install.\n"
      "dir=${1:-$PWD}\n"
      "case $dir in /*) ;; *) dir=${PWD%/}/$dir ;; esac\n"
      "[ -d \"$dir\" ] || { dir=${dir%/*}; dir=${dir:-/}; }\n"
      "exec " +
      sh_word(exe.string()) + " --open \"$dir\"";
  if (!e.agent.empty()) s += " --agent " + sh_word(e.agent);
  return s + "\n";
}

// A script's file name is its menu text: no "/" or control characters, not
// hidden, and unique within the folder.
std::string script_name(const DesktopMenuEntry& e, std::set<std::string>& taken) {
  std::string name;
  for (unsigned char c : e.label) {
    // "/" becomes U+2215 so the label stays a single file name. Bytes at or above 0x80 pass
    // through, so UTF-8 labels keep their text.
    if (c == '/') name += "\u2215";
    else if (c < 0x20 || c == 0x7f) name += ' ';
    else name += static_cast<char>(c);
  }
  // An empty or dot-leading name gets the key in front: label ".x" with key "k" gives "k .x".
  if (name.empty() || name.starts_with('.')) name = e.key + " " + name;
  std::string unique = name;
  // Repeats get " (2)", " (3)" and so on; taken is shared by every entry of one install.
  for (int n = 2; taken.contains(unique); ++n) unique = name + " (" + std::to_string(n) + ")";
  taken.insert(unique);
  return unique;
}

// Nemo reads its Exec with shell-style word splitting; %F is the selected
// folder and %P the folder shown (the background of a folder).
std::string nemo_action(std::string_view icon, const fs::path& exe, const DesktopMenuEntry& e, bool background) {
  auto kf = new_key_file();
  constexpr std::string_view g = "Nemo Action";
  std::string exec = sh_word(exe.string());
  if (!e.agent.empty()) exec += " --agent " + sh_word(e.agent);
  exec += background ? " --open %P" : " --open %F";
  set(kf.get(), g, "Active", "true");
  set(kf.get(), g, "Name", std::string(kMenuLabel) + ": " + e.label);
  set(kf.get(), g, "Comment", "Start " + e.label + " in this folder");
  set(kf.get(), g, "Exec", exec);
  set(kf.get(), g, "Icon-Name", std::string(icon));
  set(kf.get(), g, "Selection", background ? "none" : "s");
  set(kf.get(), g, "Extensions", background ? "any;" : "dir;");
  set(kf.get(), g, "Quote", "double");
  return key_file_text(kf.get());
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The prefix is "<name>-", so only that desktop id's actions are removed. A directory error ends
// the scan without a report.
void remove_nemo_actions(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".nemo_action")) remove_quietly(it->path());
  }
}

// Every file of one product's menu: name is its desktop id, label its
// Nautilus folder.
void remove_menu_files(const Paths& p, std::string_view name, std::string_view label) {
  std::string file = std::string(name) + ".desktop";
  remove_quietly(p.icon / (std::string(name) + ".svg"));
  remove_quietly(p.applications / file);
  remove_quietly(p.dolphin / file);
  remove_quietly(p.dolphin_kf5 / file);
  remove_quietly(p.nautilus / label);
  remove_nemo_actions(p.nemo, std::string(name) + "-");
}

Result<void> write_entry_and_icon(const Paths& p, std::string_view app_id, const fs::path& exe,
                                  const std::vector<DesktopMenuEntry>& entries, std::string_view icon_svg) {
  // The icon goes first; if it fails, no launcher entry is written.
  if (auto r = write_file(p.icon / (std::string(app_id) + ".svg"), icon_svg, false); !r) return r;
  return write_file(p.applications / (std::string(app_id) + ".desktop"), desktop_entry(app_id, exe, entries), false);
}

void update_desktop_cache(const fs::path& applications) {
  // Best effort only: a missing tool, a failure or a timeout after ten seconds is ignored.
  auto tool = resolve_program("update-desktop-database", std::nullopt);
  if (!tool) return;
  ProcessOptions o;
  o.argv = {tool->string(), "-q", applications.string()};
  o.timeout = kCacheUpdateTimeout;
  (void)run_process(o);
}

}  // namespace

// Quotes the argument when it is empty or holds a reserved character; "%" is always doubled
// because it starts field codes. "/a b" becomes "/a b" in double quotes, while 50% stays unquoted
// as 50%%.
std::string desktop_exec_arg(std::string_view arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    if (c == '%') out += "%%";
    else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += std::string("\\") + c;
    else out += c;
  }
  if (quote) out += '"';
  return out;
}

// Reverses desktop_exec_arg. A field code that starts an argument drops that whole argument; one
// inside an argument is removed; a lone trailing "%" stays literal. An unclosed quote gives
// nullopt. For example, "/x y" in double quotes followed by --open %f gives ["/x y", "--open"].
std::optional<std::vector<std::string>> split_desktop_exec(std::string_view exec) {
  std::vector<std::string> args;
  std::string cur;
  bool in_arg = false, quoted = false, field_code = false;
  auto end_arg = [&] {
    if (in_arg && !field_code) args.push_back(cur);
    cur.clear();
    in_arg = field_code = false;
  };
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < exec.size()) cur += exec[++i];
      else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') cur += exec[++i];
      else cur += c;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      end_arg();
    } else if (c == '"') {
      in_arg = quoted = true;
    } else if (c == '%' && i + 1 < exec.size()) {
      in_arg = true;
      if (exec[i + 1] == '%') cur += exec[++i];
      else ++i, field_code = cur.empty();
    } else {
      in_arg = true;
      cur += c;
    }
  }
  if (quoted) return std::nullopt;
  end_arg();
  return args;
}

std::optional<fs::path> desktop_applications_folder() {
  auto p = menu_paths();
  if (!p) return std::nullopt;
  return p->applications;
}

Result<void> install_desktop_menu(std::string_view app_id, const fs::path& exe,
                                  const std::vector<DesktopMenuEntry>& entries, std::string_view icon_svg) {
  auto p = menu_paths();
  if (!p) return fail("No folder for per-user data ($XDG_DATA_HOME or $HOME) is known.");
  // Clearing first removes files of entries, labels or script names that the new set no longer
  // has.
  for (auto former : kFormerNames) remove_menu_files(*p, former, kFormerLabel);
  remove_menu_files(*p, app_id, kMenuLabel);

  std::string desktop_file = std::string(app_id) + ".desktop";
  if (auto r = write_entry_and_icon(*p, app_id, exe, entries, icon_svg); !r) return r;
  // Dolphin runs service menus only from executable files.
  if (auto r = write_file(p->dolphin / desktop_file, dolphin_service_menu(app_id, exe, entries), true); !r) return r;
  std::set<std::string> taken;
  for (const auto& e : entries) {
    // Scripts sit in a subfolder named by the menu label, which Nautilus shows as a submenu.
    auto script = p->nautilus / kMenuLabel / script_name(e, taken);
    if (auto r = write_file(script, nautilus_script(exe, e), true); !r) return r;
  }
  for (const auto& e : entries) {
    for (bool background : {false, true}) {
      // With app id "a" and key "k", this gives a-k.nemo_action and a-k-here.nemo_action. The "a-"
      // prefix is what remove_nemo_actions matches.
      std::string name = std::string(app_id) + "-" + e.key + (background ? "-here" : "") + ".nemo_action";
      if (auto r = write_file(p->nemo / name, nemo_action(app_id, exe, e, background), false); !r) return r;
    }
  }
  update_desktop_cache(p->applications);
  return {};
}

void remove_desktop_menu(std::string_view app_id) {
  auto p = menu_paths();
  if (!p) return;
  for (auto former : kFormerNames) remove_menu_files(*p, former, kFormerLabel);
  remove_menu_files(*p, app_id, kMenuLabel);
  update_desktop_cache(p->applications);
}

// Only the launcher entry and icon: no file manager menus, no cleanup and no cache refresh.
Result<void> write_desktop_entry(std::string_view app_id, const fs::path& exe,
                                 const std::vector<DesktopMenuEntry>& entries, std::string_view icon_svg) {
  auto p = menu_paths();
  if (!p) return fail("No folder for per-user data ($XDG_DATA_HOME or $HOME) is known.");
  return write_entry_and_icon(*p, app_id, exe, entries, icon_svg);
}

// Succeeds only when the data folder is "<prefix>/share" and "<prefix>/" plus kInstalledProgram is
// executable; /home/u/.local/share/ leads to /home/u/.local. A trailing slash leaves an empty file
// name, so the parent is taken.
std::optional<fs::path> program_installed_with_data_home() {
  auto data = data_home();
  if (!data) return std::nullopt;
  fs::path share = data->lexically_normal();
  if (share.filename().empty()) share = share.parent_path();
  if (share.filename() != "share") return std::nullopt;
  auto program = share.parent_path() / kInstalledProgram;
  if (!is_executable_file(program)) return std::nullopt;
  return program;
}

// Reads the Exec of the kTerminalEntryKey action from the launcher or Dolphin file. It returns
// nullopt when the file, group or key is missing, or when Exec has an open quote or yields no
// arguments.
std::optional<std::vector<std::string>> installed_menu_command(std::string_view app_id, MenuFile file) {
  auto p = menu_paths();
  if (!p) return std::nullopt;
  auto kf = new_key_file();
  auto folder = file == MenuFile::ServiceMenu ? p->dolphin : p->applications;
  auto path = (folder / (std::string(app_id) + ".desktop")).string();
  if (!g_key_file_load_from_file(kf.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  std::string group = "Desktop Action " + std::string(kTerminalEntryKey);
  glib::String exec(g_key_file_get_string(kf.get(), group.c_str(), "Exec", nullptr));
  if (!exec) return std::nullopt;
  auto args = split_desktop_exec(exec.get());
  if (!args || args->empty()) return std::nullopt;
  return args;
}

}  // namespace corvane::platform
