#pragma once
// A recursive file-system change watcher. Notifications arrive on the
// watcher's own thread through the callback. Dropping the handle stops it
// without waiting for that thread: a callback already under way may still
// finish afterwards, so the callback and filter must own what they use.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvane::platform {

enum class WatchKind { Create, Modify, Remove, Other };

struct WatchNotice {
  WatchKind kind;
  std::vector<std::filesystem::path> paths;  // absolute: the root joined with the changed name
};

// A notice, or the watcher's error text (lost events, a full watch table).
using WatchResult = std::expected<WatchNotice, std::string>;
using WatchCallback = std::function<void(WatchResult)>;
// Answers false for a folder that is not to be watched (nor anything below it).
using WatchFolderFilter = std::function<bool(const std::filesystem::path& folder)>;

struct FileWatch;
struct FileWatchDeleter {
  void operator()(FileWatch* w) const;
};
using FileWatchHandle = std::unique_ptr<FileWatch, FileWatchDeleter>;

// Watches root and every folder below it that the filter accepts; folders
// created later are watched and scanned, their files reported as created.
// A renamed entry is reported as two modifications, old and new name.
Result<FileWatchHandle> watch_tree(const std::filesystem::path& root, WatchCallback callback, WatchFolderFilter filter);

}  // namespace corvane::platform
