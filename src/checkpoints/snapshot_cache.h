#pragma once
// What the snapshots of each space remember between them, bounded: git's
// answer about its repository with what that answer depends on, the
// checkpoint made there last, and the index staged there last. While none
// of it has changed, the next snapshot asks git nothing more.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "checkpoints/git_files.h"

namespace corvane {

// git's answer about a space's repository, with what it depends on as it
// was once git had answered (none: the next snapshot asks again).
struct KnownRepo {
  RepoStart start;
  std::optional<Witness> witness;
};

// The checkpoint a space's last snapshot made, with its tree.
struct MadeCheckpoint {
  std::string ref, commit, tree;
};

// The index a space's last snapshot staged: where files changed before it
// and not since, its stat data is fresher than the user's index.
struct StagedIndex {
  std::filesystem::path user_index, objects;
  std::shared_ptr<const std::string> bytes;
  int64_t mtime_ns = 0;
};

class SnapshotCache {
 public:
  std::optional<KnownRepo> known(const std::string& path) const;
  void remember(const std::string& path, KnownRepo known);
  // The repository moved or changed: git is asked afresh.
  void forget(const std::string& path);

  std::optional<MadeCheckpoint> made(const std::string& path) const;
  void remember_made(const std::string& path, MadeCheckpoint made);

  std::optional<StagedIndex> staged(const std::string& path) const;
  void keep_staged(const std::string& path, StagedIndex staged);

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, KnownRepo> known_;
  std::unordered_map<std::string, MadeCheckpoint> made_;
  std::unordered_map<std::string, StagedIndex> staged_;
};

// git's answer about path's repository. HEAD read from its files must agree,
// or the next snapshot asks again.
Result<KnownRepo> ask_git(const std::string& path);
// The remembered answer when nothing it depends on has changed.
std::optional<RepoStart> still_valid(const std::string& path, const KnownRepo& known);
// The newest checkpoint's tree, read from the refs' files, when the newest
// is still the one this space's last snapshot made; nullopt: git is asked.
std::optional<std::string> newest_made_here(const SnapshotCache& cache, const std::string& path,
                                            const RepoStart& start);

}  // namespace corvane
