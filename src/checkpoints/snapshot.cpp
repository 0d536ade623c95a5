#include "checkpoints/snapshot.h"

#include "checkpoints/staging.h"
#include "core/meanwhile.h"
#include "core/utf8.h"
#include "platform/local_time.h"
#include "system/git.h"
#include "system/git_trees.h"
#include "system/text.h"

namespace corvane {
namespace {

constexpr const char* kIdentityName = "Corvane";
constexpr const char* kIdentityEmail = "checkpoints@corvane.localhost";

// The tree of the newest checkpoint: the current namespace first, the
// legacy one only when the current holds none. One git run for both.
std::optional<std::string> newest_checkpoint_tree(const std::string& path) {
  auto r = git_run(path, {"for-each-ref", "--sort=-refname", "--format=%(refname) %(tree)",
                          std::string(kCheckpointRefs), std::string(kLegacyCheckpointRefs)});
  if (!r) return std::nullopt;
  std::optional<std::string> legacy;
  for (auto line : split_lines(*r)) {
    size_t blank = line.rfind(' ');
    if (blank == std::string_view::npos || blank + 1 == line.size()) continue;
    std::string_view name = line.substr(0, blank), tree = line.substr(blank + 1);
    if (name.starts_with(std::string(kCheckpointRefs) + "/")) return std::string(tree);
    if (!legacy) legacy = std::string(tree);
  }
  return legacy;
}

// The staged tree written as a checkpoint: its trees and commit (by git
// when the objects are not ours to write), then its ref.
Result<Checkpoint> write_checkpoint(SnapshotCache& cache, const std::string& path, const SnapshotRequest& request,
                                    const StagedTree& st) {
  const RepoStart& known = st.known;
  std::string_view trimmed = trim(request.label);
  std::string message = std::string(kCheckpointSubject) + std::string(trimmed.empty() ? "Manual" : trimmed);
  // As a command-line argument would be: up to a NUL, and valid UTF-8.
  message = utf8_lossy(message.substr(0, message.find('\0')));
  std::string label_kept(strip_all_prefixes(message, kCheckpointSubject));
  if (!request.empty_folders.empty())
    message += "\n\n" + std::string(kEmptyFoldersLine) +
               Json(request.empty_folders).dump(-1, ' ', false, Json::error_handler_t::replace);
  int64_t seconds = static_cast<int64_t>(st.ms / 1000);
  std::string commit = commit_text(
      {st.tree, known.head, kIdentityName, kIdentityEmail, seconds, platform::utc_offset_minutes(seconds), message});
  std::string commit_id;
  if (st.own) {
    if (st.built)
      for (const auto& made : st.built->new_trees)
        if (auto r = write_object(known.objects, made.id, "tree", made.content); !r) return fail(r.error());
    commit_id = object_id("commit", commit);
    if (auto r = write_object(known.objects, commit_id, "commit", commit); !r) return fail(r.error());
  } else {
    auto r = GitPending(known.top, {"hash-object", "-t", "commit", "-w", "--stdin"}).finish(commit);
    if (!r) return fail(r.error());
    commit_id = std::move(*r);
  }
  std::string ref = std::string(kCheckpointRefs) + "/" + std::to_string(st.ms);
  if (!write_ref_file(known, ref, commit_id))
    if (auto r = git_run(known.top, {"update-ref", ref, commit_id}); !r) return fail(r.error());
  cache.remember_made(path, {ref, commit_id, st.tree});
  return Checkpoint{ref, commit_id, std::move(label_kept), st.ms};
}

}  // namespace

Result<Snapshot> snapshot(SnapshotCache& cache, const std::string& path, const SnapshotRequest& request) {
  bool force = request.force || !request.empty_folders.empty();
  const std::string* restore_target = request.restore_target ? &*request.restore_target : nullptr;
  // Where the repository is remembered, then once more from git's answer
  // alone when it moved or changed meanwhile.
  for (bool check_location : {true, false}) {
    auto at = locate(cache, path, check_location);
    if (!at) return fail(at.error());
    // The newest checkpoint does not depend on the working tree: unless it
    // is the one made here last time, git is asked for it while the tree is
    // staged.
    std::optional<std::string> newest_tree;
    std::optional<Meanwhile<std::optional<std::string>>> asked_tree;
    if (!force) {
      if (at->start) newest_tree = newest_made_here(cache, path, *at->start);
      if (!newest_tree) asked_tree.emplace([path] { return newest_checkpoint_tree(path); });
    }
    auto staged = stage_tree(cache, path, *at, restore_target);
    if (!staged) return fail(staged.error());
    if (!*staged) {
      cache.forget(path);
      continue;
    }
    StagedTree& st = **staged;
    Snapshot out{std::nullopt, st.tree, std::move(st.removed)};
    if (!force) {
      auto base = asked_tree ? asked_tree->get() : newest_tree;
      if (!base) base = st.known.head_tree;
      if (base && *base == st.tree) {
        if (st.staged) cache.keep_staged(path, std::move(*st.staged));
        return out;
      }
    }
    auto made = write_checkpoint(cache, path, request, st);
    if (!made) return fail(made.error());
    if (st.staged) cache.keep_staged(path, std::move(*st.staged));
    out.made = std::move(*made);
    return out;
  }
  return fail("The repository kept moving while it was read.");
}

}  // namespace corvane
