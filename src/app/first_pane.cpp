#include "app/first_pane.h"

#include <algorithm>
#include <filesystem>

#include "host/stores.h"
#include "platform/known_folders.h"
#include "pty/first_pane.h"

namespace corvane {
namespace {

const Json* member(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& obj, const char* name) {
  auto* v = member(obj, name);
  return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

// The first leaf of a layout tree, in the order the page mounts its views.
std::optional<std::string> first_leaf(const Json& node, int depth = 0) {
  if (!node.is_object() || depth > 64) return std::nullopt;
  auto type = text(node, "type");
  if (type == "leaf") return text(node, "paneId");
  if (type != "split") return std::nullopt;
  auto* a = member(node, "a");
  return a ? first_leaf(*a, depth + 1) : std::nullopt;
}

// The session's first pane shown: the first leaf of the active space's
// active tab. Nothing when the document would not be restored at all;
// a pane with an empty profile when it would be but the pane is not a plain
// shell (nothing is started then).
std::optional<SpawnRequest> restored_first(const Json& doc) {
  auto* spaces = member(doc, "spaces");
  auto* tabs = member(doc, "tabs");
  auto* panes = member(doc, "panes");
  auto* version = member(doc, "version");
  if (!version || *version != 1 || !spaces || !spaces->is_array() || spaces->empty() || !tabs || !tabs->is_array() ||
      !panes || !panes->is_array())
    return std::nullopt;
  SpawnRequest none;
  auto active_id = text(doc, "activeSpaceId");
  const Json* space = &(*spaces)[0];
  for (auto& s : *spaces)
    if (active_id && text(s, "id") == active_id) space = &s;
  // Pinned spaces come first; the page then falls back to the first of them.
  if (!active_id || text(*space, "id") != active_id) return none;
  auto space_id = text(*space, "id");
  auto tab_id = text(*space, "activeTabId");
  const Json* tab = nullptr;
  for (auto& t : *tabs)
    if (text(t, "spaceId") == space_id && (!tab_id || text(t, "id") == tab_id)) {
      tab = &t;
      break;
    }
  if (!tab || !member(*tab, "root")) return none;
  auto leaf = first_leaf(*member(*tab, "root"));
  if (!leaf) return none;
  for (auto& p : *panes) {
    if (text(p, "id") != leaf) continue;
    auto profile = text(p, "profileId");
    auto cwd = text(p, "cwd");
    auto* agent = member(p, "launchedAgent");
    if (!profile || !cwd || (agent && *agent == true)) return none;
    SpawnRequest req;
    req.profile_id = *profile;
    req.cwd = *cwd;
    return req;
  }
  return none;
}

}  // namespace

std::optional<SpawnRequest> expected_first_request(const FirstPaneInputs& in) {
  const Json empty = Json::object();
  const Json& settings = in.settings ? *in.settings : empty;
  auto* restore = member(settings, "restoreSession");
  bool restoring = !(restore && restore->is_boolean() && !restore->get<bool>());
  if (restoring && in.session && !in.session->is_null()) {
    if (auto req = restored_first(*in.session)) {
      if (req->profile_id.empty()) return std::nullopt;
      return req;
    }
  }
  std::string folder = in.home;
  if (in.launch) {
    // An agent's pane, or a folder the page will say is missing.
    if (in.launch->agent) return std::nullopt;
    if (in.launch->cwd && !in.launch->cwd->empty()) folder = *in.launch->cwd;
    if (in.is_folder && !in.is_folder(folder)) return std::nullopt;
  }
  SpawnRequest req;
  auto chosen = text(settings, "defaultProfile");
  if (chosen && std::find(in.shell_ids.begin(), in.shell_ids.end(), *chosen) != in.shell_ids.end())
    req.profile_id = *chosen;
  else req.profile_id = in.shell_ids.empty() ? "sh" : in.shell_ids.front();
  req.cwd = folder;
  return req;
}

void start_expected_first_pane(std::optional<LaunchRequest> launch, PtyState& ptys, Catalog& catalog,
                               uint64_t spawns_before) {
  FirstPaneInputs in;
  in.launch = std::move(launch);
  if (auto s = load_store("settings"); s && *s) in.settings = **s;
  if (auto s = load_store("session"); s && *s) in.session = **s;
  auto home = platform::home_folder();
  in.home = home ? home->string() : "/";
  bool empty = false;
  {
    std::lock_guard g(catalog.shells_lock);
    empty = catalog.shells.empty();
  }
  // Detected without the lock held, as pty_spawn does: the page's own
  // requests never wait on it.
  auto detected = empty ? detect_shells() : std::vector<ShellProfile>{};
  {
    std::lock_guard g(catalog.shells_lock);
    if (catalog.shells.empty()) catalog.shells = std::move(detected);
    for (auto& sh : catalog.shells) in.shell_ids.push_back(sh.id);
  }
  in.is_folder = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
  };
  auto req = expected_first_request(in);
  if (!req) return;
  // The page's first guess of its terminal before it has measured one.
  req->cols = 80;
  req->rows = 24;
  (void)start_first_pane(ptys, catalog, *req, spawns_before);
}

}  // namespace corvane
