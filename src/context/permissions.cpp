#include "context/permissions.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace corvane {

struct PermissionList {
  std::vector<std::string> allowed;  // sorted "plugin:<plug-in>|<command>"
  std::string_view window_pattern;
};

namespace {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Apart from read-only queries, the window may only do what the page's own
// title bar, window handling and attention signals need.
// clang-format off
const std::array<PluginCommands, 13> kAllowed{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
              "resolve_external_bin"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
              "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
              "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
              "show_menu"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
}};
// clang-format on

const std::array<std::string_view, 38> kWindowCommands{"activity_name",
                                                       "available_monitors",
                                                       "close",
                                                       "current_monitor",
                                                       "cursor_position",
                                                       "destroy",
                                                       "get_all_windows",
                                                       "inner_position",
                                                       "inner_size",
                                                       "internal_toggle_maximize",
                                                       "is_always_on_top",
                                                       "is_closable",
                                                       "is_decorated",
                                                       "is_enabled",
                                                       "is_focused",
                                                       "is_fullscreen",
                                                       "is_maximizable",
                                                       "is_maximized",
                                                       "is_minimizable",
                                                       "is_minimized",
                                                       "is_resizable",
                                                       "is_visible",
                                                       "minimize",
                                                       "monitor_from_point",
                                                       "outer_position",
                                                       "outer_size",
                                                       "primary_monitor",
                                                       "request_user_attention",
                                                       "scale_factor",
                                                       "scene_identifier",
                                                       "set_focus",
                                                       "set_progress_bar",
                                                       "set_title",
                                                       "show",
                                                       "start_dragging",
                                                       "theme",
                                                       "title",
                                                       "toggle_maximize"};

PermissionList build() {
  PermissionList list;
  list.window_pattern = "main";
  auto add = [&](std::string_view plugin, std::string_view cmd) {
    list.allowed.push_back("plugin:" + std::string(plugin) + "|" + std::string(cmd));
  };
  for (const auto& p : kAllowed)
    for (auto c : p.commands) add(p.plugin, c);
  for (auto c : kWindowCommands) add("window", c);
  std::sort(list.allowed.begin(), list.allowed.end());
  return list;
}

// The glob of the permission entries, for the one pattern they use: "*" any
// run of characters, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

const PermissionList& permission_list() {
  static const PermissionList list = build();
  return list;
}

size_t permission_count(const PermissionList& list) { return list.allowed.size(); }

bool permission_allows(const PermissionList& list, std::string_view command, std::string_view window_label,
                       bool local_page) {
  if (!local_page) return false;
  if (!glob_match(list.window_pattern, window_label)) return false;
  return std::binary_search(list.allowed.begin(), list.allowed.end(), command,
                            [](auto a, auto b) { return std::string_view(a) < std::string_view(b); });
}

Result<void> check_permission(const PermissionList& list, std::string_view command, std::string_view window_label,
                              bool local_page) {
  if (permission_allows(list, command, window_label, local_page)) return {};
  return fail("Command " + shown_input(command) + " not allowed by ACL");
}

std::string with_lower_case_scheme(std::string_view url) {
  std::string out(url);
  // Schemes are case-insensitive; only ASCII letters can be in one.
  for (char& c : out) {
    if (c == ':' || c == '/') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool opener_url_allowed(std::string_view url) {
  const std::string normal = with_lower_case_scheme(url);
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    if (glob_match(pattern, normal)) return true;
  return false;
}

}  // namespace corvane
