#include "pty/pane_watch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "catalog/agent_sessions.h"
#include "core/events.h"
#include "platform/pty.h"
#include "platform/thread.h"
#include "pty/registry.h"
#include "pty/typed_lines.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Quiet output for this long means the screen has settled.
constexpr int64_t kSettledMs = 250;
// Every watched pane is looked at this often anyway.
constexpr int64_t kSlowCheckMs = 2000;
constexpr auto kWakeup = 250ms;

std::atomic<uint64_t> session_rounds{0};

struct WatchedPane {
  uint32_t id = 0;
  std::weak_ptr<PaneHandle> pane;
  pid_t shell = 0;
  PaneWatch watch;
  std::shared_ptr<OutputClock> output_at;
  int64_t seen_output = 0;
  int64_t checked_at = 0;
  pid_t group = 0;
  std::string agent;    // as last reported
  std::string session;  // as last reported
};

struct Watcher {
  std::mutex lock;
  std::condition_variable wakeup;
  std::vector<std::shared_ptr<WatchedPane>> entries;  // under lock
  bool running = false;                         // under lock
};

Watcher& watcher() {
  static auto* w = new Watcher;  // its thread outlives every static destructor
  return *w;
}

void report(WatchedPane& e, const char* kind, std::string& last, const std::string& value) {
  if (value == last) return;
  last = value;
  emit_event("pane-meta", watch_meta(e.id, kind, value));
}

// Each agent pane's own conversation, settled over all of them at once:
// the files a pane's own processes hold open, and those the agents (or a
// server they share, which runs in a session of its own and proves nothing
// by what it holds) wrote since the panes started, with the prompts in them.
void check_sessions(const std::vector<std::shared_ptr<WatchedPane>>& entries) {
  std::vector<WatchedPane*> watched;
  std::vector<PaneConversations> panes;
  // Read on as they grow (watcher thread only); dropped once out of sight.
  static std::map<std::filesystem::path, ConversationFile> files;
  std::set<std::filesystem::path> seen;
  std::map<std::filesystem::path, int64_t> folders;  // the earliest start of an agent keeping files there
  for (const auto& e : entries)
    if (e->watch.session_of_file && !e->pane.expired()) {
      auto [it, added] = folders.emplace(e->watch.conversations, e->watch.started_ns);
      if (!added) it->second = std::min(it->second, e->watch.started_ns);
    }
  auto look = [&](const std::filesystem::path& file, const std::string& id, int64_t since) {
    seen.insert(file);
    auto it = files.find(file);
    if (it == files.end()) it = files.emplace(file, conversation_file(id, file)).first;
    // Made before any of the agents started: no new conversation of theirs.
    if (it->second.created_ns && *it->second.created_ns >= since) read_conversation(it->second, file);
  };
  for (const auto& e : entries) {
    auto pane = e->pane.lock();
    if (!e->watch.session_of_file || !pane) continue;
    PaneConversations p;
    p.started_ns = e->watch.started_ns;
    p.owned = e->session;
    auto own_session = platform::process_session(e->shell);
    std::set<std::string> held;
    for (pid_t pid : platform::process_descendants(e->shell)) {
      if (!own_session || platform::process_session(pid) != own_session) continue;
      for (const auto& file : platform::open_files(pid))
        if (auto id = e->watch.session_of_file(file)) {
          if (held.insert(*id).second) p.held.push_back(*id);
          look(file, *id, folders[e->watch.conversations]);
        }
    }
    for (uint64_t key : pane->typed->keys())
      if (!typed_elsewhere(key, pane->typed.get())) p.typed.push_back(key);
    if (e->watch.cwd) p.folder = *e->watch.cwd;
    else if (auto shell = platform::process_command(e->shell)) p.folder = shell->cwd;
    panes.push_back(std::move(p));
    watched.push_back(e.get());
  }
  for (const auto& [folder, since] : folders)
    if (!folder.empty())
      for (const auto& file : recent_conversation_files(folder, since))
        if (auto id = session_of_file(folder, file)) look(file, *id, since);
  std::erase_if(files, [&](const auto& f) { return !seen.contains(f.first); });
  std::vector<ConversationFile> conversations;
  for (const auto& [file, c] : files) conversations.push_back(c);
  auto owned = assign_conversations(panes, conversations);
  for (size_t i = 0; i < watched.size(); ++i)
    if (!owned[i].empty()) report(*watched[i], "session", watched[i]->session, owned[i]);
  // What an agent's integration reports was started by that agent: its own.
  for (const auto& e : entries)
    if (!e->watch.reported_file.empty() && !e->pane.expired())
      if (auto id = reported_conversation(e->watch.reported_file)) report(*e, "session", e->session, *id);
}

// False once the pane has ended.
bool check(WatchedPane& e) {
  auto pane = e.pane.lock();
  if (!pane) return false;
  std::optional<pid_t> group;
  {
    std::lock_guard g(pane->master_lock);
    if (!pane->master) return false;
    group = pane->master->foreground_group();
  }
  if (!group) return true;
  bool changed = *group != e.group;
  e.group = *group;
  bool shell = *group == e.shell;
  if (e.watch.identify && (changed || (!shell && e.agent.empty()))) {
    // A program that is no agent is asked again: it may exec into one.
    std::string agent;
    if (!shell)
      if (auto cmd = platform::process_command(*group)) agent = e.watch.identify(*cmd).value_or("");
    // A new job is named even as the agent last named: the shell's prompt
    // between them, which no check here saw, ended that one on the page.
    if (changed && !agent.empty()) e.agent.clear();
    report(e, "agent", e.agent, agent);
  }
  return true;
}

void watch_loop() {
  auto& w = watcher();
  std::unique_lock g(w.lock);
  for (;;) {
    w.wakeup.wait_for(g, kWakeup, [&] { return false; });
    while (w.entries.empty()) w.wakeup.wait(g);
    auto entries = w.entries;
    g.unlock();
    std::vector<std::shared_ptr<WatchedPane>> ended;
    bool sessions_due = false;
    int64_t now = output_clock_now();
    for (auto& e : entries) {
      int64_t out = e->output_at->load(std::memory_order_relaxed);
      bool settled = out != e->seen_output && now - out >= kSettledMs;
      if (!settled && now - e->checked_at < kSlowCheckMs) continue;
      e->seen_output = out;
      e->checked_at = now;
      bool alive = false;
      try {
        alive = check(*e);
      } catch (...) {
        alive = true;
      }
      if (!alive) ended.push_back(e);
      else if (e->watch.session_of_file || !e->watch.reported_file.empty()) sessions_due = true;
    }
    if (sessions_due) {
      std::erase_if(entries, [&](const auto& e) { return std::find(ended.begin(), ended.end(), e) != ended.end(); });
      try {
        check_sessions(entries);
      } catch (...) {
      }
      session_rounds.fetch_add(1, std::memory_order_release);
    }
    for (const auto& e : ended) {
      std::error_code ec;
      if (!e->watch.reported_file.empty()) std::filesystem::remove(e->watch.reported_file, ec);
    }
    g.lock();
    std::erase_if(w.entries, [&](const auto& e) { return std::find(ended.begin(), ended.end(), e) != ended.end(); });
  }
}

}  // namespace

int64_t output_clock_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t pane_watch_session_rounds() { return session_rounds.load(std::memory_order_acquire); }

OJson watch_meta(uint32_t id, const char* kind, const std::string& value) {
  OJson j;
  j["id"] = id;
  j["kind"] = kind;
  j["value"] = value;
  j["extra"] = "";
  return j;
}

void watch_pane(uint32_t id, const std::shared_ptr<PaneHandle>& pane, pid_t shell, PaneWatch watch,
                std::shared_ptr<OutputClock> output_at) {
  if (!watch.active() || shell <= 0) return;
  auto& w = watcher();
  auto e = std::make_shared<WatchedPane>();
  e->id = id;
  e->pane = pane;
  e->shell = shell;
  e->watch = std::move(watch);
  e->session = e->watch.session;
  e->output_at = std::move(output_at);
  {
    std::lock_guard g(w.lock);
    w.entries.push_back(std::move(e));
    if (!w.running)
      w.running = bool(platform::start_thread("pane-watch", [] {
        try {
          watch_loop();
        } catch (...) {
        }
      }));
  }
  w.wakeup.notify_all();
}

}  // namespace corvane
