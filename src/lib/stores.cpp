/*
 * Keeps the latest unwritten value of each named JSON store in one map and writes it to
 * <name>.json in store_dir. The writing happens either on a detached writer thread woken by each
 * save, or synchronously in flush_store_writes. Both writers take write_lock, so only one batch is
 * written at a time. load_store answers from the map first and otherwise waits on write_lock, so
 * it never misses a value that was taken from the map but not yet renamed into place.
 */
#include "lib/stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "fatal/fatal.h"
#include "lib/utf8.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// Saving the same store twice before a write keeps only the second value.
struct PendingWrites {
  std::mutex write_lock;  // taken before map_lock
  std::mutex map_lock;
  std::condition_variable wakeup;
  std::unordered_map<std::string, Json> map;
};

std::mutex dir_lock;
// Allocated and never freed, so it stays valid during static destruction.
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
    } catch (...) {
      // Saves then reach disk at the next flush.
    }
    return created;
  }();
  return *p;
}

std::unordered_map<std::string, Json> take_all(PendingWrites& p) {
  std::lock_guard g(p.map_lock);
  return std::exchange(p.map, {});
}

// map_lock is released before write_lock is taken, which keeps the lock order. Write errors are
// discarded here, and the store file keeps its previous contents.
void store_writer_loop(PendingWrites* p) {
  for (;;) {
    {
      std::unique_lock g(p->map_lock);
      p->wakeup.wait(g, [&] { return !p->map.empty(); });
    }
    std::lock_guard w(p->write_lock);
    auto entries = take_all(*p);
    for (auto& [name, value] : entries) (void)write_store_file(name, value);
  }
}

Result<void> write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::last_os_error());
    // Without this check, a zero-byte write would loop forever.
    if (n == 0) return fail("failed to write whole buffer");
    off += static_cast<size_t>(n);
  }
  return {};
}

long long unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before the epoch is clamped to 0, so the corrupt-copy suffix never gets a minus
  // sign.
  return ms < 0 ? 0 : ms;
}

}  // namespace

fs::path store_dir() {
  std::lock_guard g(dir_lock);
  if (dir_override()) return *dir_override();
  return data_dir();
}

void set_store_dir_for_tests(fs::path dir) {
  std::lock_guard g(dir_lock);
  dir_override() = std::move(dir);
}

Result<void> check_store_name(const std::string& name) {
  if (name == "session" || name == "clipboard" || name == "settings" || name == "snippets") return {};
  return fail("invalid store name");
}

// Returns once the value is queued; only a bad name fails, and write errors never reach the
// caller.
Result<void> save_store(const std::string& name, Json value) {
  if (auto ok = check_store_name(name); !ok) return ok;
  PendingWrites& p = pending();
  {
    std::lock_guard g(p.map_lock);
    p.map[name] = std::move(value);
  }
  p.wakeup.notify_one();
  return {};
}

// Holding write_lock waits out any batch the writer thread is writing, then writes whatever
// remains on the calling thread.
void flush_store_writes() {
  PendingWrites& p = pending();
  std::lock_guard w(p.write_lock);
  auto entries = take_all(p);
  for (auto& [name, value] : entries) (void)write_store_file(name, value);
}

Result<void> write_store_file(const std::string& name, const Json& value) {
  fs::path dir = store_dir();
  fs::path path = dir / (name + ".json");
  fs::path tmp = dir / (name + ".json.tmp");
  // settings is indented by two spaces and the other stores are compact; invalid UTF-8 in strings
  // is replaced instead of throwing.
  std::string text = name == "settings" ? value.dump(2, ' ', false, Json::error_handler_t::replace)
                                        : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The temporary name is fixed per store, and O_NOFOLLOW refuses a symlink at that name. The real
  // file is untouched until the rename, so any earlier failure leaves only the .tmp file behind.
  platform::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(platform::last_os_error());
  ::fchmod(fd.get(), 0600);
  if (auto ok = write_all(fd.get(), text); !ok) return ok;
  if (::fsync(fd.get()) != 0) return fail(platform::last_os_error());
  if (::close(fd.release()) != 0) return fail(platform::last_os_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(platform::last_os_error());
  // The rename itself survives a crash only once the folder is synced.
  platform::unique_fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed folder fsync is not reported, because the rename has already happened.
  if (dfd) ::fsync(dfd.get());
  return {};
}

Result<std::optional<Json>> load_store(const std::string& name) {
  if (auto ok = check_store_name(name); !ok) return fail(ok.error());
  PendingWrites& p = pending();
  {
    std::lock_guard g(p.map_lock);
    // A queued value wins over the file, so a load right after a save reads that value back.
    if (auto it = p.map.find(name); it != p.map.end()) return std::optional<Json>(it->second);
  }
  std::lock_guard w(p.write_lock);
  fs::path path = store_dir() / (name + ".json");
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as no value, not as an error.
  if (!in) return std::optional<Json>();
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::optional<Json>();
  std::string text = ss.str();
  // A store that is not text at all is set aside like a corrupt one rather
  // than answered as empty and then overwritten by the page's defaults.
  bool utf8 = valid_utf8(text);
  std::string_view body = text;
  // A leading UTF-8 byte-order mark is skipped before parsing.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (utf8) {
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!value.is_discarded()) return std::optional<Json>(std::move(value));
  }
  // For example, a corrupt settings file found at 123 ms since the epoch is kept as
  // settings.corrupt-123.json. A failed copy is ignored, and the load still answers no value.
  fs::path copy = store_dir() / (name + ".corrupt-" + std::to_string(unix_millis()) + ".json");
  std::error_code ec;
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  return std::optional<Json>();
}

}  // namespace corvane
