// The checkpoint commands' entry points, and the lists and counts git gives
// of checkpoints. Making one: snapshot.cpp; restoring: restore.cpp; what
// they read of git's files, remember and stage: git_files.cpp,
// snapshot_cache.cpp, staging.cpp.
#include "checkpoints/checkpoints.h"

#include <algorithm>

#include "checkpoints/snapshot.h"
#include "checkpoints/state.h"
#include "system/git.h"
#include "system/repo.h"
#include "system/text.h"

namespace corvane {

Result<std::optional<Checkpoint>> snapshot_checkpoint(CheckpointState& state, const std::string& path,
                                                      const std::string& label, bool force) {
  auto made = snapshot(state.cache, path, {label, force, std::nullopt, {}});
  if (!made) return fail(made.error());
  return std::move(made->made);
}

std::vector<Checkpoint> parse_checkpoint_list(std::string_view text) {
  std::vector<Checkpoint> out;
  for (auto line : split_lines(text)) {
    size_t t1 = line.find('\t');
    std::string_view id = line.substr(0, t1);
    std::string_view sha, subject;
    if (t1 != std::string_view::npos) {
      size_t t2 = line.find('\t', t1 + 1);
      sha = line.substr(t1 + 1, t2 == std::string_view::npos ? std::string_view::npos : t2 - t1 - 1);
      if (t2 != std::string_view::npos) {
        subject = line.substr(t2 + 1);
        subject = subject.substr(0, subject.find('\t'));
      }
    }
    size_t slash = id.rfind('/');
    auto at = parse_u64(slash == std::string_view::npos ? id : id.substr(slash + 1));
    if (!at) continue;
    std::string_view label = strip_all_prefixes(strip_all_prefixes(subject, kCheckpointSubject),
                                                kLegacyCheckpointSubject);
    out.push_back({std::string(id), std::string(sha), std::string(label), *at});
  }
  auto current = [](const Checkpoint& c) { return c.id.starts_with(std::string(kCheckpointRefs) + "/"); };
  std::stable_sort(out.begin(), out.end(), [&](const Checkpoint& a, const Checkpoint& b) {
    if (a.at != b.at) return a.at > b.at;
    return current(a) && !current(b);
  });
  return out;
}

Result<std::vector<Checkpoint>> list_checkpoints(const std::string& path) {
  auto r = git_run(path,
                   {"for-each-ref", "--sort=-refname", "--format=%(refname)%09%(objectname)%09%(contents:subject)",
                    std::string(kCheckpointRefs), std::string(kLegacyCheckpointRefs)});
  if (!r) return fail(r.error());
  return parse_checkpoint_list(*r);
}

bool validate_checkpoint_sha(std::string_view sha) {
  if (sha.size() < 7 || sha.size() > 64) return false;
  return std::all_of(sha.begin(), sha.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

bool is_checkpoint_id(std::string_view id) {
  for (auto ns : {kCheckpointRefs, kLegacyCheckpointRefs}) {
    if (!id.starts_with(ns) || id.size() <= ns.size() || id[ns.size()] != '/') continue;
    std::string_view digits = id.substr(ns.size() + 1);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

Result<void> delete_checkpoint(const std::string& path, const std::string& id) {
  if (!is_checkpoint_id(id)) return fail("invalid checkpoint");
  if (auto r = git_run(path, {"update-ref", "-d", id}); !r) return fail(r.error());
  return {};
}

CheckpointStat parse_checkpoint_stat(std::string_view numstat) {
  CheckpointStat s;
  uint64_t added = 0, removed = 0;
  for (auto line : split_lines(numstat)) {
    ++s.files;
    size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    added += parse_u32(line.substr(0, t1)).value_or(0);
    removed += parse_u32(line.substr(t1 + 1, t2 == std::string_view::npos ? t2 : t2 - t1 - 1)).value_or(0);
  }
  // Totals beyond the 32-bit range stop at its top rather than wrapping.
  s.added = static_cast<uint32_t>(std::min<uint64_t>(added, UINT32_MAX));
  s.removed = static_cast<uint32_t>(std::min<uint64_t>(removed, UINT32_MAX));
  return s;
}

Result<CheckpointStat> stat_checkpoint(CheckpointState& state, const std::string& path, const std::string& sha) {
  if (!validate_checkpoint_sha(sha)) return fail("invalid checkpoint");
  auto staged = state.stagings.stage(state.cache, path);
  if (!staged) return fail(staged.error());
  auto r = git_run_env(
      path, with_preview_limit({"diff", "--cached", "--numstat", "--no-ext-diff", "--no-textconv", sha, "--"}),
      (*staged)->env);
  if (!r) return fail(r.error());
  return parse_checkpoint_stat(*r);
}

OJson to_json(const Checkpoint& c) {
  OJson j;
  j["id"] = c.id;
  j["sha"] = c.sha;
  j["label"] = c.label;
  j["at"] = c.at;
  return j;
}

OJson to_json(const RestoreResult& r) {
  OJson j;
  j["safety"] = r.safety ? to_json(*r.safety) : OJson(nullptr);
  j["keptNewFiles"] = r.kept_new_files;
  j["removedNewFiles"] = r.removed_new_files;
  return j;
}

OJson to_json(const CheckpointStat& s) {
  OJson j;
  j["files"] = s.files;
  j["added"] = s.added;
  j["removed"] = s.removed;
  return j;
}

}  // namespace corvane
