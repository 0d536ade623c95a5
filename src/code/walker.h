#pragma once
// The project walker: a depth-first walk of a folder that honours the
// project's ignore files (".ignore", ".gitignore", ".git/info/exclude" of
// the walked folder and every folder below), lists hidden entries, never
// follows links and never enters ".git".
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"

namespace corvane::code {

struct WalkEntry {
  std::string rel;   // relative to the walked folder, "/" separators
  std::string name;  // the last component
  size_t depth;      // 1 for the folder's own entries
  platform::EntryType type;
};

// Calls visit for each entry in walk order, a folder's contents right after
// the folder; visit answers false to end the walk. Unreadable folders are
// skipped.
void project_walk(const std::filesystem::path& folder, size_t max_depth,
                  const std::function<bool(const WalkEntry&)>& visit);

}  // namespace corvane::code
