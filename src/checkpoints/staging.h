#pragma once
// The working tree staged into a temporary index of ours, as a checkpoint
// holds it, without touching the user's index: started from the user's
// index (and the stat data of the last staging), then "git add -A".
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "checkpoints/snapshot_cache.h"
#include "core/meanwhile.h"
#include "system/git.h"
#include "system/git_trees.h"

namespace corvane {

// Where a space's repository is: the remembered place when nothing it
// depends on changed (start), else git is asked, at once when nothing is
// remembered, meanwhile otherwise (checked).
struct Located {
  std::optional<KnownRepo> before;
  std::optional<RepoStart> start;
  std::unique_ptr<Meanwhile<Result<KnownRepo>>> checked;
};
Result<Located> locate(SnapshotCache& cache, const std::string& path, bool check_location);

// The temporary index file, removed however the staging ends.
struct IndexFile {
  std::filesystem::path path;
  ~IndexFile();
};

// The working tree staged into a temporary index as a checkpoint holds it,
// and the tree it makes.
struct StagedTree {
  std::unique_ptr<IndexFile> index;
  GitEnv env;
  RepoStart known;
  uint64_t ms = 0;  // when it was staged: the checkpoint's time
  bool own = false;
  std::optional<StagedIndex> staged;
  std::optional<IndexTrees> built;
  std::string tree;
  // Before a restore: the files it removes to make room.
  std::vector<std::string> removed;
};

// Nothing inside when the repository moved or changed since it was
// remembered: the caller forgets it and starts again from git's answer.
// Before a restore to restore_target, what the restore overwrites or
// removes is staged too.
Result<std::optional<StagedTree>> stage_tree(SnapshotCache& cache, const std::string& path, Located& at,
                                             const std::string* restore_target);

// Comparisons asked for together (the panel asks for twenty at once) share
// one staging of the working tree, as a checkpoint made now would hold it.
class SharedStagings {
 public:
  using Stage = Result<std::shared_ptr<StagedTree>>;
  Stage stage(SnapshotCache& cache, const std::string& path);

 private:
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_future<Stage>> in_flight_;
};

}  // namespace corvane
