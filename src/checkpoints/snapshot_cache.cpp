/*
 * Keeps three bounded maps per path under one mutex: git's answer about the repository with the
 * witness it depends on, the checkpoint made there last, and the last staged index. ask_git builds
 * the first entry and still_valid decides whether it may be reused. newest_made_here compares the
 * second entry with the refs' files, so a snapshot need not ask git for the newest checkpoint.
 */
#include "checkpoints/snapshot_cache.h"

#include "checkpoints/checkpoints.h"

namespace corvane {
namespace {

// Spaces remembered at most; then all are forgotten at once.
constexpr size_t kMaxKnown = 256;
// A large repository's index takes megabytes: a few spaces' at most, and
// none of a repository so large that keeping it would cost more memory than
// hashing again costs time.
constexpr size_t kMaxStaged = 4;
// 8u << 20 is 8,388,608 bytes, 8 MiB.
constexpr size_t kMaxStagedIndexBytes = 8u << 20;

// Returns a copy made under the caller's lock, so the result stays unchanged by later updates from
// other threads.
template <class T>
std::optional<T> entry_of(const std::unordered_map<std::string, T>& map, const std::string& path) {
  auto found = map.find(path);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::optional<KnownRepo> SnapshotCache::known(const std::string& path) const {
  std::lock_guard g(lock_);
  return entry_of(known_, path);
}

void SnapshotCache::remember(const std::string& path, KnownRepo known) {
  std::lock_guard g(lock_);
  // At 256 known paths all entries are dropped before the new one goes in; no single entry is
  // evicted.
  if (known_.size() >= kMaxKnown) known_.clear();
  known_[path] = std::move(known);
}

void SnapshotCache::forget(const std::string& path) {
  std::lock_guard g(lock_);
  known_.erase(path);
}

std::optional<MadeCheckpoint> SnapshotCache::made(const std::string& path) const {
  std::lock_guard g(lock_);
  return entry_of(made_, path);
}

void SnapshotCache::remember_made(const std::string& path, MadeCheckpoint made) {
  std::lock_guard g(lock_);
  if (made_.size() >= kMaxKnown) made_.clear();
  made_[path] = std::move(made);
}

std::optional<StagedIndex> SnapshotCache::staged(const std::string& path) const {
  std::lock_guard g(lock_);
  return entry_of(staged_, path);
}

void SnapshotCache::keep_staged(const std::string& path, StagedIndex staged) {
  std::lock_guard g(lock_);
  // The path's old entry goes first, so an index over 8 MiB leaves nothing kept for that path.
  staged_.erase(path);
  if (staged.bytes->size() > kMaxStagedIndexBytes) return;
  // With four kept, the map's first entry in hash order, an arbitrary one, makes room.
  if (staged_.size() >= kMaxStaged) staged_.erase(staged_.begin());
  staged_[path] = std::move(staged);
}

Result<KnownRepo> ask_git(const std::string& path) {
  auto start = read_start(path);
  if (!start) return fail(start.error());
  KnownRepo known{std::move(*start), std::nullopt};
  auto head = head_from_files(known.start);
  // A witness is taken only when HEAD read from the files agrees with git's answer; without one,
  // still_valid rejects the entry on every later call.
  if (head && *head == known.start.head) known.witness = take_witness(path, known.start);
  return known;
}

std::optional<RepoStart> still_valid(const std::string& path, const KnownRepo& known) {
  if (!known.witness) return std::nullopt;
  auto head = head_from_files(known.start);
  if (!head || *head != known.start.head) return std::nullopt;
  // Any change in the folder, the ".git" entry or the settings file's identity sends the caller
  // back to git.
  if (take_witness(path, known.start) != known.witness) return std::nullopt;
  return known.start;
}

std::optional<std::string> newest_made_here(const SnapshotCache& cache, const std::string& path,
                                            const RepoStart& start) {
  auto made = cache.made(path);
  if (!made || !made->ref.starts_with(std::string(kCheckpointRefs) + "/")) return std::nullopt;
  auto newest = newest_checkpoint_in_files(start);
  // The remembered tree counts only while the refs' newest checkpoint is exactly this ref and
  // commit; a newer or rewritten one makes the caller ask git.
  if (!newest || newest->name != made->ref || newest->id != made->commit) return std::nullopt;
  return made->tree;
}

}  // namespace corvane
