#include "code/watcher.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "platform/file_watch.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "system/text.h"

namespace corvane::code {
namespace fs = std::filesystem;
namespace {

// The unbounded queue from the watcher's thread to the event thread.
struct WatchChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<platform::WatchResult> queue;
  bool closed = false;

  void send(platform::WatchResult r) {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      queue.push_back(std::move(r));
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_one();
  }
};

struct ActiveWatch {
  std::string root;
  platform::FileWatchHandle watcher;
  std::shared_ptr<WatchChannel> channel;
  ActiveWatch() = default;
  ActiveWatch(ActiveWatch&&) = default;
  ActiveWatch& operator=(ActiveWatch&&) = default;
  ~ActiveWatch() {
    watcher.reset();  // stops it without waiting for its thread
    if (channel) channel->close();
  }
};

std::mutex slot_mu;
std::optional<ActiveWatch> code_watch_slot;
uint64_t code_watch_generation = 0;  // bumped by every watch and unwatch; guarded by slot_mu

std::string lexical(const std::string& text) {
  std::string s = text;
  while (s.starts_with("./")) s.erase(0, 2);
  return fs::path(s.empty() ? "." : s).lexically_normal().string();
}

void emit_batch(const std::string& root, std::vector<std::pair<std::string, ChangeKind>> changes) {
  OJson list = OJson::array();
  for (auto& [path, kind] : changes) {
    OJson c;
    c["path"] = path;
    c["kind"] = change_kind_name(kind);
    list.push_back(std::move(c));
  }
  OJson payload;
  payload["root"] = root;
  payload["changes"] = std::move(list);
  emit_event("code-changed", payload);
}

void code_watch_thread(std::shared_ptr<WatchChannel> channel, std::string root, IgnoreRules rules) {
  PendingChanges pending;
  for (;;) {
    std::unique_lock lock(channel->mu);
    auto ready = [&] { return !channel->queue.empty() || channel->closed; };
    if (auto deadline = pending.deadline()) channel->cv.wait_until(lock, *deadline, ready);
    else channel->cv.wait(lock, ready);
    if (!channel->queue.empty()) {
      auto msg = std::move(channel->queue.front());
      channel->queue.pop_front();
      lock.unlock();
      if (!msg) continue;  // watcher errors are dropped
      std::optional<ChangeKind> kind;
      switch (msg->kind) {
        case platform::WatchKind::Create: kind = ChangeKind::Create; break;
        case platform::WatchKind::Modify: kind = ChangeKind::Write; break;
        case platform::WatchKind::Remove: kind = ChangeKind::Remove; break;
        default: break;
      }
      if (!kind) continue;
      auto now = PendingChanges::Clock::now();
      for (const auto& p : msg->paths)
        if (auto key = watch_change_key(root, p.string(), rules)) pending.add(*key, *kind, now);
      continue;
    }
    if (channel->closed) return;  // the watch was dropped: pending changes go unsent
    lock.unlock();
    if (pending.deadline() && PendingChanges::Clock::now() >= *pending.deadline()) {
      try {
        auto batch = settle_changes(root, pending.take());
        if (!batch.empty()) emit_batch(root, std::move(batch));
      } catch (...) {
      }
    }
  }
}

}  // namespace

const char* change_kind_name(ChangeKind k) {
  switch (k) {
    case ChangeKind::Create: return "create";
    case ChangeKind::Write: return "write";
    case ChangeKind::Remove: return "remove";
  }
  return "write";
}

ChangeKind merge_change_kind(std::optional<ChangeKind> pending, ChangeKind incoming) {
  if (pending == ChangeKind::Create && incoming == ChangeKind::Write) return ChangeKind::Create;
  return incoming;
}

void PendingChanges::add(const std::string& path, ChangeKind kind, Clock::time_point now) {
  auto it = map_.find(path);
  if (it == map_.end()) map_.emplace(path, merge_change_kind(std::nullopt, kind));
  else it->second = merge_change_kind(it->second, kind);
  if (!first_) first_ = now;
}

std::optional<PendingChanges::Clock::time_point> PendingChanges::deadline() const {
  if (!first_) return std::nullopt;
  return *first_ + kBatchWindow;
}

std::vector<std::pair<std::string, ChangeKind>> PendingChanges::take() {
  std::vector<std::pair<std::string, ChangeKind>> out(map_.begin(), map_.end());
  map_.clear();
  first_.reset();
  return out;
}

std::vector<std::pair<std::string, ChangeKind>> settle_changes(
    const std::string& root, std::vector<std::pair<std::string, ChangeKind>> changes) {
  std::vector<std::pair<std::string, ChangeKind>> out;
  for (auto& [path, kind] : changes) {
    if (!platform::stat_path(fs::path(root) / path, false)) {
      // Made and gone within one window (an editor's temporary file): nobody
      // saw it. Written and then gone (renamed away): it is a removal.
      if (kind == ChangeKind::Create) continue;
      kind = ChangeKind::Remove;
    }
    out.emplace_back(std::move(path), kind);
  }
  return out;
}

IgnoreRules watch_ignore_rules(const std::string& root) {
  IgnoreRules rules;
  fs::path base(root);
  auto add_file = [&](const fs::path& p) {
    auto meta = platform::stat_path(p, true);
    if (!meta || meta->dir) return;
    auto fd = platform::open_read_beneath(p.parent_path(), p.filename().string());
    if (!fd) return;
    if (auto text = platform::read_all(fd->get())) rules.add_lines(*text);
  };
  add_file(base / ".gitignore");
  if (auto entries = platform::list_dir(base))
    for (const auto& e : *entries) add_file(base / e.name / ".gitignore");
  return rules;
}

std::optional<std::string> watch_change_key(const std::string& root, const std::string& path,
                                            const IgnoreRules& rules) {
  fs::path rel = fs::path(lexical(path)).lexically_relative(lexical(root));
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
  for (const auto& part : rel)
    if (part == ".git") return std::nullopt;
  auto is_folder = [&] {
    auto meta = platform::stat_path(path, true);
    return meta && meta->dir;
  };
  std::string key = utf8_lossy(rel.generic_string());
  if (!rules.empty() && rules.match_with_parents(key, is_folder()) == IgnoreMatch::Ignore) return std::nullopt;
  if (is_folder()) return std::nullopt;
  if (key.empty()) return std::nullopt;
  return key;
}

Result<void> create_code_watcher(const std::string& root) {
  // The slot's lock is never held while a tree is read or watched, so that
  // code_unwatch on the window's thread returns at once.
  uint64_t generation;
  std::optional<ActiveWatch> previous;
  {
    std::lock_guard lock(slot_mu);
    if (code_watch_slot && code_watch_slot->root == root) return {};
    previous = std::move(code_watch_slot);
    code_watch_slot.reset();
    generation = ++code_watch_generation;
  }
  previous.reset();
  auto failed = [&](const std::string& why) { return fail("Couldn't watch " + shown_input(root) + ": " + why); };
  // Said before the watcher tries: it would name the missing part of a path.
  if (auto meta = platform::stat_path(root, true); !meta) return failed(platform::os_error_text(meta.error()));
  else if (!meta->dir) return failed("it is not a folder");
  IgnoreRules rules = watch_ignore_rules(root);
  auto channel = std::make_shared<WatchChannel>();
  std::string base = lexical(root);
  // Folders whose changes would all be dropped are not watched at all, which
  // keeps dependency trees from filling the watch table.
  auto filter = [rules, base](const fs::path& folder) {
    if (folder.filename() == ".git") return false;
    if (rules.empty()) return true;
    std::string rel = fs::path(lexical(folder.string())).lexically_relative(base).generic_string();
    return rules.match_with_parents(rel, true) != IgnoreMatch::Ignore;
  };
  auto watcher = platform::watch_tree(
      root, [channel](platform::WatchResult r) { channel->send(std::move(r)); }, filter);
  if (!watcher) return failed(watcher.error());
  ActiveWatch fresh;
  fresh.root = root;
  fresh.watcher = std::move(*watcher);
  fresh.channel = channel;
  {
    std::lock_guard lock(slot_mu);
    // A later watch or unwatch came first: this one is no longer wanted.
    if (generation != code_watch_generation) return {};
    std::thread(code_watch_thread, channel, root, std::move(rules)).detach();
    code_watch_slot.emplace(std::move(fresh));
  }
  return {};
}

void drop_code_watcher() {
  std::optional<ActiveWatch> dropped;
  {
    std::lock_guard lock(slot_mu);
    dropped = std::move(code_watch_slot);
    code_watch_slot.reset();
    ++code_watch_generation;
  }
}

}  // namespace corvane::code
