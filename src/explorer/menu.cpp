#include "explorer/menu.h"

#include <cstdio>

#include "context/app_context.h"
#include "context/window_icon.h"
#include "core/dispatcher.h"
#include "platform/desktop_menu.h"
#include "platform/process.h"

namespace corvane {
namespace {

std::string exe_text() {
  auto exe = platform::current_exe();
  return exe ? exe->string() : std::string();
}

std::vector<platform::DesktopMenuEntry> menu_entries(const std::vector<MenuAgent>& agents) {
  std::vector<platform::DesktopMenuEntry> entries;
  for (size_t i = 0; i < agents.size(); ++i) {
    char number[24];
    // The two-digit index keeps entries in the given order: the third agent, with id "a.b!", gets
    // key "03ab" and id "ab". From the hundredth agent on, the index has three digits.
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    std::string safe = menu_safe_id(agents[i].id);
    entries.push_back({number + safe, agents[i].name, safe});
  }
  // The Terminal entry always comes last and carries an empty agent id, so the menu is never
  // empty.
  entries.push_back({std::string(platform::kTerminalEntryKey), "Terminal", ""});
  return entries;
}

}  // namespace

// Keeps only ASCII letters, digits and '-'; an id made only of other characters becomes empty.
std::string menu_safe_id(const std::string& id) {
  std::string out;
  for (unsigned char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
      out += static_cast<char>(c);
  return out;
}

// Each item is an object with string "id" and "name", or a two-string array. The first bad item
// fails the whole list, and a missing id is reported before a missing name. Extra object fields
// are ignored.
Result<std::vector<MenuAgent>> parse_menu_agents(const Json& agents) {
  if (!agents.is_array()) return fail(mismatch_reason(agents, "a sequence"));
  std::vector<MenuAgent> out;
  for (const auto& item : agents) {
    if (item.is_object()) {
      auto id = item.find("id");
      auto name = item.find("name");
      if (id == item.end() || name == item.end())
        return fail("missing field `" + std::string(id == item.end() ? "id" : "name") + "`");
      if (!id->is_string()) return fail(mismatch_reason(*id, "a string"));
      if (!name->is_string()) return fail(mismatch_reason(*name, "a string"));
      out.push_back({id->get<std::string>(), name->get<std::string>()});
    } else if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
      out.push_back({item[0].get<std::string>(), item[1].get<std::string>()});
    } else {
      return fail(mismatch_reason(item, "struct MenuAgent"));
    }
  }
  return out;
}

// The service menu is the menu's own file; the desktop entry may be an
// install's. The menu points at this program only when both name it.
ExplorerStatus explorer_status() {
  ExplorerStatus s;
  s.exe = exe_text();
  auto menu = platform::installed_menu_command(kAppIdentifier, platform::MenuFile::ServiceMenu);
  auto entry = platform::installed_menu_command(kAppIdentifier, platform::MenuFile::DesktopEntry);
  // installed reflects the service menu alone. exeMatches also needs a known exe and needs the
  // first part of both installed commands to equal it exactly.
  s.installed = menu.has_value();
  // Paths on Linux are case-sensitive: the registered program is compared as it stands.
  s.exeMatches = s.installed && !s.exe.empty() && menu->front() == s.exe && entry && entry->front() == s.exe;
  return s;
}

ExplorerStatus explorer_install(const std::vector<MenuAgent>& agents, std::string& error) {
  auto exe = platform::current_exe();
  if (!exe) {
    error = "Couldn't find the path of the running program.";
    // Even with no program path, the current status is returned alongside the error.
    return explorer_status();
  }
  // A failed install still reports the status read from disk afterwards.
  if (auto r = platform::install_desktop_menu(kAppIdentifier, *exe, menu_entries(agents), window_icon_svg()); !r)
    error = r.error();
  return explorer_status();
}

ExplorerStatus explorer_remove() {
  // The removal's outcome is not checked. The desktop entry is rewritten only for an install under
  // the data home, and then with only the Terminal entry, because menu_entries({}) holds no
  // agents.
  platform::remove_desktop_menu(kAppIdentifier);
  // A per-user install's desktop entry is the file the menu's own replaced:
  // it goes back to the form the install gave it.
  if (auto installed = platform::program_installed_with_data_home())
    (void)platform::write_desktop_entry(kAppIdentifier, *installed, menu_entries({}), window_icon_svg());
  return explorer_status();
}

OJson explorer_status_json(const ExplorerStatus& s) {
  OJson j;
  j["installed"] = s.installed;
  j["exeMatches"] = s.exeMatches;
  j["exe"] = s.exe;
  return j;
}

}  // namespace corvane
