#pragma once
// Restoring a checkpoint: a safety checkpoint of everything the restore
// overwrites or removes (empty folders too), then only the files that
// differ written, and the checkpoint's empty folders made.
#include <string>
#include <vector>

#include "core/result.h"

namespace corvane {

// The working tree's empty folders (outside ignored ones): those git calls
// untracked, and those left empty by deleted tracked files.
std::vector<std::string> empty_folders(const std::string& top);

// Makes the folders a checkpoint names that are missing, never through a
// link and never where something else stands.
void make_empty_folders(const std::string& top, const std::string& sha);

// The paths a restore to target must write or remove, NUL-separated: those
// whose content, kind or mode differ between the working tree (as tree) and
// the target; of those the target lacks, only the ones git tracks.
Result<std::string> paths_to_restore(const std::string& top, const std::string& tree, const std::string& target);

}  // namespace corvane
