#include "updater/session.h"

#include <map>
#include <mutex>
#include <vector>

namespace corvane::updater {
namespace {

struct Staged {
  StagedRelease release;
  std::filesystem::path exe;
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

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

Result<OJson> check_offer(const Settings& settings, std::string_view current_version,
                          const std::filesystem::path& exe) {
  auto r = check(settings, current_version);
  if (!r) return fail(r.error());
  if (!*r) return OJson(nullptr);
  auto& h = handles();
  std::lock_guard g(h.lock);
  uint64_t rid = h.next++;
  const Update& u = **r;
  h.offers[rid] = u;
  return OJson{{"rid", rid},
               {"currentVersion", u.current_version},
               {"version", u.version},
               {"date", u.date},
               {"body", u.body},
               {"rawJson", u.raw},
               {"packageManager", self_update_refusal(exe).has_value()}};
}

Result<uint64_t> download_offer(const Settings& settings, uint64_t rid, const std::filesystem::path& exe,
                                const Progress& progress) {
  if (auto refusal = self_update_refusal(exe)) return fail(*refusal);
  auto& h = handles();
  Update offer;
  std::vector<std::filesystem::path> replaced;
  {
    std::lock_guard g(h.lock);
    auto it = h.offers.find(rid);
    if (it == h.offers.end()) return fail("the update is no longer available");
    offer = it->second;
    // A new download replaces what any earlier one staged.
    for (const auto& [_, s] : h.staged) replaced.push_back(s.release.folder);
    h.staged.clear();
  }
  for (const auto& folder : replaced) remove_folder(folder);
  remove_stale_staged(exe);
  auto folder = staged_path(exe);
  std::error_code ec;
  if (!std::filesystem::create_directory(folder, ec) || ec)
    return fail("Could not write the update to " + exe.parent_path().string() + ": " +
                (ec ? ec.message() : std::make_error_code(std::errc::file_exists).message()));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  // A refused download removes what it wrote itself.
  auto archive = folder / "release.tar.gz";
  if (auto got = download(settings, offer, archive, progress); !got) {
    remove_folder(folder);
    return fail(got.error());
  }
  auto release = unpack_release(archive, folder);
  if (!release) {
    remove_folder(folder);
    return fail(release.error());
  }
  std::lock_guard g(h.lock);
  uint64_t bytes = h.next++;
  h.staged[bytes] = Staged{*release, exe};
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
  if (auto refusal = self_update_refusal(staged.exe)) {
    remove_folder(staged.release.folder);
    return fail(*refusal);
  }
  if (auto r = replace_program(staged.release, staged.exe); !r) return fail(r.error());
  return staged.exe;
}

}  // namespace corvane::updater
