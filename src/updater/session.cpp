#include "updater/session.h"

#include <map>
#include <mutex>

namespace corvane::updater {
namespace {

struct Staged {
  std::filesystem::path file, exe;
};

struct Handles {
  std::mutex lock;
  uint64_t next = 1;
  std::map<uint64_t, Update> offers;
  std::map<uint64_t, Staged> staged;
};

Handles& handles() {
  static Handles h;
  return h;
}

}  // namespace

Result<OJson> check_offer(const Settings& settings, std::string_view current_version) {
  auto r = check(settings, current_version);
  if (!r) return fail(r.error());
  if (!*r) return OJson(nullptr);
  auto& h = handles();
  std::lock_guard g(h.lock);
  uint64_t rid = h.next++;
  const Update& u = **r;
  h.offers[rid] = u;
  return OJson{{"rid", rid},     {"currentVersion", u.current_version}, {"version", u.version},
               {"date", u.date}, {"body", u.body},                      {"rawJson", u.raw}};
}

Result<uint64_t> download_offer(const Settings& settings, uint64_t rid, const std::filesystem::path& exe,
                                const Progress& progress) {
  auto& h = handles();
  Update offer;
  {
    std::lock_guard g(h.lock);
    auto it = h.offers.find(rid);
    if (it == h.offers.end()) return fail("the update is no longer available");
    offer = it->second;
    // A new download replaces the file any earlier one staged.
    h.staged.clear();
  }
  remove_stale_staged(exe);
  auto file = staged_path(exe);
  // A refused download removes what it wrote itself.
  if (auto got = download(settings, offer, file, progress); !got) return fail(got.error());
  if (auto sealed = seal_executable(file); !sealed) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return fail(sealed.error());
  }
  std::lock_guard g(h.lock);
  uint64_t bytes = h.next++;
  h.staged[bytes] = Staged{file, exe};
  return bytes;
}

Result<std::filesystem::path> install_download(uint64_t bytes_rid) {
  Staged staged;
  {
    auto& h = handles();
    std::lock_guard g(h.lock);
    auto it = h.staged.find(bytes_rid);
    if (it == h.staged.end()) return fail("Update.install called before Update.download");
    staged = it->second;
    h.staged.erase(it);
  }
  if (auto r = replace_executable(staged.file, staged.exe); !r) return fail(r.error());
  return staged.exe;
}

}  // namespace corvane::updater
