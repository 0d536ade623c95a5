#pragma once
// Making a checkpoint: the working tree staged as a checkpoint holds it,
// compared with the newest checkpoint (or HEAD), and written as a commit
// under the checkpoints' refs when it differs or when asked to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "checkpoints/snapshot_cache.h"

namespace corvane {

struct SnapshotRequest {
  std::string label;
  // A checkpoint even when nothing changed.
  bool force = false;
  // Before a restore: the checkpoint it restores. What the restore
  // overwrites or removes is staged too.
  std::optional<std::string> restore_target;
  // Named in the checkpoint's message; git holds no folders, so a state
  // with empty ones is always kept by a checkpoint of its own.
  std::vector<std::string> empty_folders;
};

struct Snapshot {
  std::optional<Checkpoint> made;  // none: nothing changed
  std::string tree;                // the working tree's, as staged
  // Before a restore: the files it removes to make room.
  std::vector<std::string> removed;
};

Result<Snapshot> snapshot(SnapshotCache& cache, const std::string& path, const SnapshotRequest& request);

// The line of a checkpoint's message that names the empty folders of its
// working tree, as a JSON list.
inline constexpr std::string_view kEmptyFoldersLine = "Empty folders: ";

}  // namespace corvane
