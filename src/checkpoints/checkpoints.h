#pragma once
// Checkpoints: commits of a working tree's whole state kept under a private
// ref namespace, made without touching the user's index, HEAD or branches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct Checkpoint {
  std::string id;
  std::string sha;
  std::string label;
  uint64_t at = 0;
};

struct RestoreResult {
  std::optional<Checkpoint> safety;
  std::vector<std::string> kept_new_files;
  // Files and links that stood where the checkpoint has something of another
  // kind (inside a folder where it has a file, say): removed, and held by
  // the safety checkpoint.
  std::vector<std::string> removed_new_files;
};

struct CheckpointStat {
  uint64_t files = 0;
  uint32_t added = 0;
  uint32_t removed = 0;
};

inline constexpr std::string_view kCheckpointRefs = "refs/corvane/checkpoints";
inline constexpr std::string_view kLegacyCheckpointRefs = "refs/pelsor/checkpoints";
inline constexpr std::string_view kCheckpointSubject = "Corvane checkpoint: ";
inline constexpr std::string_view kLegacyCheckpointSubject = "Pelsor checkpoint: ";

// What the commands keep between calls (checkpoints/state.h).
struct CheckpointState;

// Nothing (no error) when the working tree equals the newest checkpoint, or
// HEAD without checkpoints, and force is false.
Result<std::optional<Checkpoint>> snapshot_checkpoint(CheckpointState& state, const std::string& path,
                                                      const std::string& label, bool force);

Result<std::vector<Checkpoint>> list_checkpoints(const std::string& path);
// checkpoints/restore.cpp.
Result<RestoreResult> restore_checkpoint(CheckpointState& state, const std::string& path, const std::string& sha);
Result<void> delete_checkpoint(const std::string& path, const std::string& id);
// Against the working tree as a checkpoint made now would hold it, new
// files included; the user's index is not touched.
Result<CheckpointStat> stat_checkpoint(CheckpointState& state, const std::string& path, const std::string& sha);

bool validate_checkpoint_sha(std::string_view sha);
bool is_checkpoint_id(std::string_view id);
std::vector<Checkpoint> parse_checkpoint_list(std::string_view for_each_ref);
CheckpointStat parse_checkpoint_stat(std::string_view numstat);

OJson to_json(const Checkpoint& c);
OJson to_json(const RestoreResult& r);
OJson to_json(const CheckpointStat& s);

}  // namespace corvane
