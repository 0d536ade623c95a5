#pragma once
// What the checkpoint commands keep between calls, held by their command
// records: the snapshot cache and the stagings that comparisons share.
#include "checkpoints/snapshot_cache.h"
#include "checkpoints/staging.h"

namespace corvane {

struct CheckpointState {
  SnapshotCache cache;
  SharedStagings stagings;
};

}  // namespace corvane
