#pragma once
// The "Open in Corvane" menu of the Linux desktop, all of it per user under
// $XDG_DATA_HOME: a desktop entry for Corvane in the applications folder with
// one desktop action per menu entry, the hicolor icon it names, and action
// files for the file managers that read per-user ones (Dolphin service menus,
// Nautilus scripts, Nemo actions). Nothing needs root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::platform {

struct DesktopMenuEntry {
  std::string key;    // ASCII letters, digits and "-" only; orders the entries
  std::string label;  // shown as it stands
  std::string agent;  // the --agent value; empty for the terminal entry
};

// The key of the entry whose command tells whether the menu is installed.
inline constexpr std::string_view kTerminalEntryKey = "90terminal";

// The desktop entry is "<app id>.desktop" and the icon "<app id>", so the
// desktop matches them to the running window and its launcher entry.

// Replaces every menu file (ours and the former product's) with a menu whose
// entries run `exe --open <folder> [--agent <id>]`; refreshes the desktop's
// cache when update-desktop-database is installed. Stops at the first
// failure and answers its text; files written before stay.
Result<void> install_desktop_menu(std::string_view app_id, const std::filesystem::path& exe,
                                  const std::vector<DesktopMenuEntry>& entries, std::string_view icon_svg);

// Removes every menu file, ours and the former product's; never fails.
void remove_desktop_menu(std::string_view app_id);

// Only the desktop entry and its icon, as an install puts them (the menu's
// entry takes their place while the menu is on).
Result<void> write_desktop_entry(std::string_view app_id, const std::filesystem::path& exe,
                                 const std::vector<DesktopMenuEntry>& entries, std::string_view icon_svg);

// Where make install and the packages put the program, under their prefix
// (packaging/linux/install.sh); its desktop entry is in <prefix>/share.
inline constexpr std::string_view kInstalledProgram = "lib/corvane/corvane";
// The program installed for this user where the menu's files go: a prefix
// whose share folder is $XDG_DATA_HOME (~/.local). Its desktop entry is the
// file the menu's own replaces.
std::optional<std::filesystem::path> program_installed_with_data_home();

// Which file's terminal entry is read: the file manager's service menu,
// which only the menu writes, or the desktop entry, which installs write too.
enum class MenuFile { ServiceMenu, DesktopEntry };
// The argument list of the terminal entry's command as the desktop reads it
// (unescaped, unquoted); none when that file holds none.
std::optional<std::vector<std::string>> installed_menu_command(std::string_view app_id, MenuFile file);

// The folder of the desktop entry: $XDG_DATA_HOME/applications.
std::optional<std::filesystem::path> desktop_applications_folder();

// One argument of a desktop entry's Exec value, quoted by the Desktop Entry
// rules (reserved characters inside double quotes, `"$\ escaped, % doubled);
// the result still goes through the string escaping of the file format.
std::string desktop_exec_arg(std::string_view arg);

// The inverse: an Exec value (already string-unescaped) split into arguments;
// field codes such as %f are dropped. None when the quoting is malformed.
std::optional<std::vector<std::string>> split_desktop_exec(std::string_view exec);

}  // namespace corvane::platform
