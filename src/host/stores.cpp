#include "host/stores.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/dispatcher.h"
#include "core/utf8.h"
#include "fatal/fatal.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process_id.h"
#include "platform/unique_fd.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// A store file is read whole; anything larger is refused rather than read
// until memory runs out.
constexpr uint64_t kStoreReadLimit = 256ull << 20;
// A value larger than this is refused before it is queued: it would be held
// in memory and written again at every save.
constexpr size_t kStoreValueLimit = 32u << 20;

// Each save is answered once its value (or a later one of the same store)
// has been written or has failed: "ok" means the disk holds it.
struct PendingWrites {
  std::mutex write_lock;  // taken before map_lock
  std::mutex map_lock;
  std::condition_variable wakeup;
  std::condition_variable written;
  struct Queued {
    Json value;
    uint64_t generation = 0;
  };
  std::unordered_map<std::string, Queued> map;
  // Per store: the last generation queued, and the last one whose write
  // ended with its result.
  std::unordered_map<std::string, uint64_t> queued;
  struct Done {
    uint64_t generation = 0;
    Result<void> result;
    // The value whose write failed, kept so that it can be written again:
    // the page does not send it a second time.
    std::optional<Json> unsaved;
  };
  std::unordered_map<std::string, Done> done;
  // The process whose "persist" thread writes; a forked child has none.
  uint32_t writer_process = 0;
};

std::mutex dir_lock;
std::optional<fs::path>& dir_override() {
  static auto* d = new std::optional<fs::path>();
  return *d;
}

void store_writer_loop(PendingWrites* p);

PendingWrites& pending() {
  static PendingWrites* p = [] {
    auto* created = new PendingWrites();
    try {
      std::thread t(store_writer_loop, created);
      pthread_setname_np(t.native_handle(), "persist");
      t.detach();
      created->writer_process = platform::current_process_id();
    } catch (...) {
      // Saves then write their stores themselves.
    }
    return created;
  }();
  return *p;
}

std::unordered_map<std::string, PendingWrites::Queued> take_all(PendingWrites& p) {
  std::lock_guard g(p.map_lock);
  return std::exchange(p.map, {});
}

void write_and_record(PendingWrites& p, const std::string& name, PendingWrites::Queued& q) {
  auto result = write_store_file(name, q.value);
  {
    std::lock_guard g(p.map_lock);
    std::optional<Json> unsaved;
    if (!result) unsaved = std::move(q.value);
    p.done[name] = {q.generation, std::move(result), std::move(unsaved)};
  }
  p.written.notify_all();
}

// Writes again each store whose last write failed and that has nothing newer
// queued; called with write_lock held.
void retry_unsaved(PendingWrites& p) {
  std::vector<std::pair<std::string, PendingWrites::Queued>> again;
  {
    std::lock_guard g(p.map_lock);
    for (auto& [name, done] : p.done)
      if (!done.result && done.unsaved && !p.map.contains(name))
        again.push_back({name, {*done.unsaved, done.generation}});
  }
  for (auto& [name, queued] : again) write_and_record(p, name, queued);
}

void store_writer_loop(PendingWrites* p) {
  for (;;) {
    {
      std::unique_lock g(p->map_lock);
      p->wakeup.wait(g, [&] { return !p->map.empty(); });
    }
    std::lock_guard w(p->write_lock);
    auto entries = take_all(*p);
    for (auto& [name, queued] : entries) write_and_record(*p, name, queued);
  }
}

long long unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// The length of the value written compactly, escapes aside: counted over
// its members, never by writing a copy of its text.
size_t compact_size(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      size_t n = v.empty() ? 2 : v.size() + 1;
      for (const auto& e : v) n += compact_size(e);
      return n;
    }
    case Json::value_t::object: {
      size_t n = v.empty() ? 2 : v.size() + 1;
      for (const auto& [key, e] : v.items()) n += key.size() + 3 + compact_size(e);
      return n;
    }
    default: return v.dump().size();
  }
}

// What a store holds, as the user knows it.
std::string_view store_contents(std::string_view name) {
  if (name == "session") return "layout";
  if (name == "clipboard") return "clipboard history";
  return name;
}

// Why a store file could not be written or read, in the user's words, with
// the file it was.
std::string store_error(std::string_view name, bool saving, const fs::path& file, int err) {
  const std::string why = platform::file_error_text(err);
  return "Your " + std::string(store_contents(name)) + (saving ? " couldn't be saved to " : " couldn't be read from ") +
         file.string() + ": " + why;
}

// Why a write to this store must not happen now: its file exists but cannot
// be read (replacing it would lose what the user cannot see), or the store
// or temporary path is something we would not write through.
std::optional<std::string> write_blocker(const std::string& name) {
  fs::path dir = store_dir();
  fs::path path = dir / (name + ".json");
  fs::path tmp = dir / (name + ".json.tmp");
  if (auto meta = platform::stat_path(tmp, false)) {
    if (meta->link) return store_error(name, true, tmp, ELOOP);
    if (meta->dir) return store_error(name, true, tmp, EISDIR);
    if (!meta->regular) return store_error(name, true, tmp, platform::kNotRegularFile);
  }
  auto fd = platform::open_regular_read(path);
  if (!fd && fd.error() != ENOENT) return store_error(name, false, path, fd.error());
  return std::nullopt;
}

}  // namespace

fs::path store_dir() {
  std::lock_guard g(dir_lock);
  if (dir_override()) return *dir_override();
  return data_dir();
}

void set_store_dir_for_tests(fs::path dir) {
  {
    std::lock_guard g(dir_lock);
    dir_override() = std::move(dir);
  }
  // Failed writes to the folder before are nothing to the one now.
  PendingWrites& p = pending();
  std::lock_guard g(p.map_lock);
  for (auto& [name, done] : p.done) done.result = {};
}

Result<void> check_store_name(const std::string& name) {
  if (name == "session" || name == "clipboard" || name == "settings" || name == "snippets") return {};
  return fail("invalid store name");
}

Result<void> save_store(const std::string& name, Json value) {
  if (auto ok = check_store_name(name); !ok) return ok;
  if (size_t size = compact_size(value); size > kStoreValueLimit)
    return fail("the " + name + " store's value is too large to save (" + std::to_string(size) + " bytes; at most " +
                std::to_string(kStoreValueLimit) + ")");
  // Refused or failed, the write's error is the answer, and the store's
  // last write stays failed until one succeeds.
  PendingWrites& p = pending();
  std::unique_lock g(p.map_lock);
  uint64_t generation = ++p.queued[name];
  p.map[name] = {std::move(value), generation};
  if (p.writer_process != platform::current_process_id()) {
    g.unlock();
    flush_store_writes();
    g.lock();
  }
  p.wakeup.notify_one();
  p.written.wait(g, [&] { return p.done[name].generation >= generation; });
  return p.done[name].result;
}

std::vector<std::string> flush_store_writes() {
  PendingWrites& p = pending();
  std::lock_guard w(p.write_lock);
  auto entries = take_all(p);
  for (auto& [name, queued] : entries) write_and_record(p, name, queued);
  // A store whose last write failed (a full disk that has room again): its
  // value is written once more, so that only what still fails is lost.
  retry_unsaved(p);
  std::vector<std::string> failures;
  std::lock_guard g(p.map_lock);
  for (const auto& [name, done] : p.done)
    if (!done.result) failures.push_back(done.result.error());
  std::sort(failures.begin(), failures.end());
  return failures;
}

std::optional<std::string> unsaved_stores_text() {
  auto failures = flush_store_writes();
  if (failures.empty()) return std::nullopt;
  std::string text = "Corvane couldn't save your changes:";
  for (const auto& f : failures) text += "\n" + f;
  return text;
}

void remove_stale_store_files() {
  fs::path dir = store_dir();
  for (const char* name : {"session", "clipboard", "settings", "snippets"}) {
    fs::path tmp = dir / (std::string(name) + ".json.tmp");
    // Only a file we would have written: a folder or other thing there is
    // reported by the next save instead.
    if (auto meta = platform::stat_path(tmp, false); meta && meta->regular) {
      std::error_code ec;
      fs::remove(tmp, ec);
    }
  }
}

Result<void> write_store_file(const std::string& name, const Json& value) {
  if (auto blocked = write_blocker(name)) return fail(*blocked);
  fs::path dir = store_dir();
  fs::path path = dir / (name + ".json");
  fs::path tmp = dir / (name + ".json.tmp");
  std::string text = name == "settings" ? value.dump(2, ' ', false, Json::error_handler_t::replace)
                                        : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto ok = platform::replace_file_durably(path, tmp, text); !ok)
    return fail(store_error(name, true, tmp, ok.error()));
  return {};
}

Result<std::optional<Json>> load_store(const std::string& name) {
  if (auto ok = check_store_name(name); !ok) return fail(ok.error());
  PendingWrites& p = pending();
  {
    std::lock_guard g(p.map_lock);
    if (auto it = p.map.find(name); it != p.map.end()) return std::optional<Json>(it->second.value);
  }
  std::lock_guard w(p.write_lock);
  fs::path path = store_dir() / (name + ".json");
  // A store that exists but cannot be read is an error, never "empty": the
  // page would otherwise save its defaults over it.
  auto fd = platform::open_regular_read(path);
  if (!fd && fd.error() == ENOENT) return std::optional<Json>();
  if (!fd) return fail(store_error(name, false, path, fd.error()));
  auto bytes = platform::read_all(fd->get(), kStoreReadLimit);
  if (!bytes) return fail(store_error(name, false, path, bytes.error()));
  std::string text = std::move(*bytes);
  // A store that is not text at all is set aside like a corrupt one rather
  // than answered as empty and then overwritten by the page's defaults.
  bool utf8 = valid_utf8(text);
  std::string_view body = text;
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (utf8) {
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    // Nested beyond what the page may save: as unusable as a corrupt file.
    if (!value.is_discarded() && !json_too_deep(value)) return std::optional<Json>(std::move(value));
  }
  fs::path copy = store_dir() / (name + ".corrupt-" + std::to_string(unix_millis()) + ".json");
  std::error_code ec;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  return std::optional<Json>();
}

}  // namespace corvane
