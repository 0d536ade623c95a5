#include "explorer/menu.h"

#include <cstdio>

#include "lib/dispatcher.h"
#include "platform/desktop_menu.h"
#include "platform/process.h"

namespace corvane {
namespace {

// The hicolor icon the desktop entry names: a prompt on the product's ink.
constexpr std::string_view kIconSvg = R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="52" fill="#0e1014"/>
  <rect x="8.5" y="8.5" width="239" height="239" rx="51.5" fill="none" stroke="#8f97ff" stroke-opacity="0.45"/>
  <path d="M70 86 L120 128 L70 170" fill="none" stroke="#8f97ff" stroke-width="20" stroke-linecap="round" stroke-linejoin="round"/>
  <path d="M134 172 H190" stroke="#e3e6ea" stroke-width="20" stroke-linecap="round"/>
</svg>
)";

std::string exe_text() {
  auto exe = platform::current_exe();
  return exe ? exe->string() : std::string();
}

std::vector<platform::DesktopMenuEntry> menu_entries(const std::vector<MenuAgent>& agents) {
  std::vector<platform::DesktopMenuEntry> entries;
  for (size_t i = 0; i < agents.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    std::string safe = menu_safe_id(agents[i].id);
    entries.push_back({number + safe, agents[i].name, safe});
  }
  entries.push_back({std::string(platform::kTerminalEntryKey), "Terminal", ""});
  return entries;
}

}  // namespace

std::string menu_safe_id(const std::string& id) {
  std::string out;
  for (unsigned char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out += static_cast<char>(c);
  return out;
}

Result<std::vector<MenuAgent>> parse_menu_agents(const Json& agents) {
  if (!agents.is_array()) return fail(mismatch_reason(agents, "a sequence"));
  std::vector<MenuAgent> out;
  for (const auto& item : agents) {
    if (item.is_object()) {
      auto id = item.find("id");
      auto name = item.find("name");
      if (id == item.end() || name == item.end()) return fail("missing field `" + std::string(id == item.end() ? "id" : "name") + "`");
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

ExplorerStatus explorer_status() {
  ExplorerStatus s;
  s.exe = exe_text();
  auto command = platform::installed_menu_command();
  s.installed = command.has_value();
  // Paths on Linux are case-sensitive: the registered program is compared as it stands.
  s.exeMatches = s.installed && !s.exe.empty() && command->front() == s.exe;
  return s;
}

ExplorerStatus explorer_install(const std::vector<MenuAgent>& agents, std::string& error) {
  auto exe = platform::current_exe();
  if (!exe) {
    error = "Couldn't find the path of the running program.";
    return explorer_status();
  }
  if (auto r = platform::install_desktop_menu(*exe, menu_entries(agents), kIconSvg); !r) error = r.error();
  return explorer_status();
}

ExplorerStatus explorer_remove() {
  platform::remove_desktop_menu();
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
