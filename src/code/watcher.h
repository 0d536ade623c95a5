#pragma once
// The code watcher: one process-wide watch of a space's folder whose changed
// files reach the page in batches through the "code-changed" event.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code/ignore.h"
#include "core/result.h"

namespace corvane::code {

enum class ChangeKind { Create, Write, Remove };
const char* change_kind_name(ChangeKind k);

// A kind already pending for a path, combined with a new one.
ChangeKind merge_change_kind(std::optional<ChangeKind> pending, ChangeKind incoming);

inline constexpr std::chrono::milliseconds kBatchWindow{120};

// Changes collected for one batch; the window opens with the first change
// and is not extended by later ones.
class PendingChanges {
 public:
  using Clock = std::chrono::steady_clock;
  void add(const std::string& path, ChangeKind kind, Clock::time_point now);
  std::optional<Clock::time_point> deadline() const;
  bool empty() const { return map_.empty(); }
  std::vector<std::pair<std::string, ChangeKind>> take();

 private:
  std::map<std::string, ChangeKind> map_;
  std::optional<Clock::time_point> first_;
};

// A batch as the files are when it is sent: a path gone since it was made
// is left out, one gone since it was written is reported removed.
std::vector<std::pair<std::string, ChangeKind>> settle_changes(const std::string& root,
                                                               std::vector<std::pair<std::string, ChangeKind>> changes);

// The rules of the root's ".gitignore" and of the ".gitignore" of each of
// its direct entries, all read as if they stood in the root's file.
IgnoreRules watch_ignore_rules(const std::string& root);

// The key under which a changed path is reported, or nothing when it is
// filtered out (outside root, inside ".git", ignored, an existing folder).
std::optional<std::string> watch_change_key(const std::string& root, const std::string& path, const IgnoreRules& rules);

Result<void> create_code_watcher(const std::string& root);
void drop_code_watcher();

}  // namespace corvane::code
