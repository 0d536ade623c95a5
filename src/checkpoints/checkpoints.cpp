#include "checkpoints/checkpoints.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/local_time.h"
#include "platform/process_id.h"
#include "system/git.h"
#include "system/git_trees.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::atomic<uint32_t> checkpoint_index_counter{0};

constexpr const char* kIdentityName = "Corvane";
constexpr const char* kIdentityEmail = "checkpoints@corvane.localhost";

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// Removes the temporary index file however the snapshot ends.
struct IndexFile {
  fs::path path;
  ~IndexFile() {
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(fs::path(path.string() + ".lock"), ec);
  }
};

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

// Where the snapshot starts: the top level, the user's index file, the
// object format, and HEAD's commit and tree when there is a commit.
struct Start {
  std::string top;
  fs::path user_index, objects;
  std::string object_format;
  std::optional<std::string> head, head_tree;
};

Result<Start> read_start(const std::string& path) {
  // One run answers everything in a repository with commits; without any,
  // naming HEAD fails and a second run asks for the rest.
  std::vector<std::string> args = {"rev-parse", "--show-object-format", "--show-toplevel", "--git-path", "index",
                                   "--git-path", "objects"};
  auto out = git_run(path, [&] {
    auto with_head = args;
    with_head.insert(with_head.end(), {"HEAD", "HEAD^{tree}", "--"});
    return with_head;
  }());
  bool with_head = out.has_value();
  if (!out) out = git_run(path, args);
  if (!out) return fail(out.error());
  auto lines = split_lines(*out);
  if (lines.size() < 4) return fail("git did not name the top-level folder");
  auto git_path = [&](std::string_view line) {
    fs::path p{std::string(line)};
    return p.is_absolute() ? p : fs::path(path) / p;
  };
  Start start;
  start.object_format = std::string(trim(lines[0]));
  start.top = std::string(trim(lines[1]));
  start.user_index = git_path(lines[2]);
  start.objects = git_path(lines[3]);
  if (with_head && lines.size() >= 6 && !trim(lines[4]).empty()) {
    start.head = std::string(trim(lines[4]));
    start.head_tree = std::string(trim(lines[5]));
  }
  return start;
}

// Where each space's repository had its top level and index at the last
// snapshot: the next one starts staging at once and checks them meanwhile.
struct Location {
  std::string top;
  fs::path user_index;
  bool operator==(const Location&) const = default;
};
constexpr size_t kMaxLocations = 256;
std::mutex locations_mutex;
std::unordered_map<std::string, Location> locations;

std::optional<Location> remembered_location(const std::string& path) {
  std::lock_guard lock(locations_mutex);
  auto found = locations.find(path);
  if (found == locations.end()) return std::nullopt;
  return found->second;
}

void remember_location(const std::string& path, std::optional<Location> where) {
  std::lock_guard lock(locations_mutex);
  if (!where) {
    locations.erase(path);
    return;
  }
  if (locations.size() >= kMaxLocations) locations.clear();
  locations[path] = std::move(*where);
}

// The user's index copied with its stat data and its own time, so that git
// trusts the cached stats (and treats the same entries as racily clean) as
// it does for the user's index instead of hashing every file again.
bool copy_user_index(const fs::path& from, const fs::path& to) {
  auto fd = platform::open_read_beneath(from.parent_path(), from.filename().string());
  if (!fd) return false;
  auto meta = platform::stat_fd(fd->get());
  if (!meta || !meta->regular || meta->size == 0) return false;
  if (platform::copy_with_time(fd->get(), to)) return true;
  // A partial copy must not be read as an index.
  std::error_code ec;
  fs::remove(to, ec);
  return false;
}

// Nested repositories without any commit: git cannot stage them, so a
// snapshot leaves them out with everything in them. Names end with "/".
std::vector<std::string> empty_nested_repositories(const std::string& top, const GitEnv& index_env) {
  std::vector<std::string> out;
  auto others = git_run_env(top, {"ls-files", "-z", "--others", "--exclude-standard"}, index_env);
  if (!others) return out;
  for (auto name : split_nul(*others)) {
    if (!name.ends_with('/')) continue;
    std::string folder = top + "/" + std::string(name);
    if (!git_run(folder, {"rev-parse", "--verify", "--quiet", "HEAD"})) out.emplace_back(name);
  }
  return out;
}

// Stages what the working tree holds, skipping empty nested repositories.
Result<std::vector<std::string>> stage_working_tree(const std::string& top, const GitEnv& index_env) {
  auto added = git_run_env(top, {"add", "-A", "--", "."}, index_env);
  if (added) return std::vector<std::string>();
  auto skipped = empty_nested_repositories(top, index_env);
  if (skipped.empty()) return fail(added.error());
  std::vector<std::string> args = {"add", "-A", "--", "."};
  for (const auto& name : skipped) args.push_back(":(exclude,literal)" + name.substr(0, name.size() - 1));
  if (auto r = git_run_env(top, args, index_env); !r) return fail(r.error());
  return skipped;
}

// Files the target checkpoint holds that the snapshot left out although
// they are on disk (now ignored, for instance): a restore overwrites them,
// so they are staged too.
Result<void> stage_files_held_by(const std::string& top, const std::string& target, const GitEnv& index_env,
                                 const std::vector<std::string>& skipped) {
  auto held = git_run(top, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", target});
  if (!held) return fail(held.error());
  auto staged = git_run_env(top, {"ls-files", "-z", "--full-name"}, index_env);
  if (!staged) return fail(staged.error());
  std::unordered_set<std::string_view> in_index;
  for (auto name : split_nul(*staged)) in_index.insert(name);
  std::vector<std::string> missing;
  for (auto name : split_nul(*held)) {
    if (in_index.contains(name)) continue;
    if (std::any_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return name.starts_with(s); })) continue;
    auto meta = platform::stat_beneath(top, name, false);
    if (meta && !meta->dir) missing.emplace_back(name);
  }
  // Long lists go in several runs to stay below the argument size limit.
  constexpr size_t kPerRun = 500;
  for (size_t i = 0; i < missing.size(); i += kPerRun) {
    std::vector<std::string> args = {"--literal-pathspecs", "add", "-f", "--"};
    for (size_t j = i; j < std::min(missing.size(), i + kPerRun); ++j) args.push_back(missing[j]);
    if (auto r = git_run_env(top, args, index_env); !r) return fail(r.error());
  }
  return {};
}

// Objects are written here only in SHA-1 repositories with an objects
// folder of their own; git writes them otherwise.
bool own_objects(const Start& start) {
  auto objects = platform::stat_path(start.objects, true);
  return start.object_format == "sha1" && objects && objects->dir;
}

// The trees of the temporary index, built here when it holds only what is
// built exactly as git builds it; nothing otherwise.
std::optional<IndexTrees> index_trees(const fs::path& index) {
  auto fd = platform::open_regular_read(index);
  if (!fd) return std::nullopt;
  auto mapped = platform::map_file(fd->get());
  if (!mapped) return std::nullopt;
  auto trees = trees_of_index(mapped->bytes());
  if (!trees) return std::nullopt;
  return std::move(*trees);
}

// An object already there as a loose object is freshened, as git does, so
// that a pruning running meanwhile keeps it; the others are written as git
// writes loose objects.
Result<void> write_object(const fs::path& objects, const std::string& id, std::string_view type,
                          std::string_view content) {
  fs::path file = objects / id.substr(0, 2) / id.substr(2);
  if (platform::touch_existing(file)) return {};
  std::string bytes = loose_object(type, content);
  if (bytes.empty()) return fail("Couldn't compress a checkpoint object.");
  if (auto r = platform::publish_file(file, bytes); !r)
    return fail("Couldn't write a checkpoint object: " + platform::file_error_text(r.error()));
  return {};
}

Result<std::optional<Checkpoint>> snapshot(const std::string& path, const std::string& label, bool force,
                                           const std::string* restore_target, bool check_location = true) {
  // The newest checkpoint does not depend on the working tree: ask for it
  // while the tree is being staged.
  std::future<std::optional<std::string>> base_tree;
  if (!force) base_tree = std::async(std::launch::async, newest_checkpoint_tree, path);
  // With the place of the repository known from last time, staging starts
  // at once and git confirms the place meanwhile.
  auto where = check_location ? remembered_location(path) : std::nullopt;
  std::future<Result<Start>> checked;
  std::optional<Start> start;
  if (where) {
    checked = std::async(std::launch::async, read_start, path);
  } else {
    auto read = read_start(path);
    if (!read) return fail(read.error());
    start = std::move(*read);
    where = Location{start->top, start->user_index};
    remember_location(path, where);
  }
  // Started now: its start-up overlaps staging, and it waits for input.
  GitPending ref_writer(path, {"update-ref", "--stdin"});
  auto started = [&]() -> Result<Start> {
    if (start) return *start;
    auto read = checked.get();
    if (read) start = *read;
    return read;
  };

  uint64_t ms = now_ms();
  uint32_t counter = checkpoint_index_counter.fetch_add(1);
  // A private folder of ours, never a shared temporary name.
  auto folder = platform::private_temp_folder();
  if (!folder) return fail("Couldn't create a private temporary folder for the checkpoint index.");
  IndexFile index{*folder / ("corvane-ckpt-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(ms) + "-" +
                             std::to_string(counter) + ".idx")};
  GitEnv index_env = {{"GIT_INDEX_FILE", index.path.string()}};
  const std::string& top = where->top;
  // The user's index gives the same tree as HEAD plus "add -A" would, at the
  // cost of a status run instead of hashing the whole tree.
  if (!copy_user_index(where->user_index, index.path)) {
    auto known = started();
    if (!known) return fail(known.error());
    if (known->head)
      if (auto r = git_run_env(top, {"read-tree", *known->head}, index_env); !r) return fail(r.error());
  }
  auto skipped = stage_working_tree(top, index_env);

  auto known = started();
  if (!known) return fail(known.error());
  if (Location{known->top, known->user_index} != *where) {
    // Moved or changed since last time: start again from git's answer.
    remember_location(path, std::nullopt);
    return snapshot(path, label, force, restore_target, false);
  }
  if (!skipped) return fail(skipped.error());
  if (restore_target) {
    if (auto r = stage_files_held_by(top, *restore_target, index_env, *skipped); !r) return fail(r.error());
  }
  const bool own = own_objects(*known);
  auto built = own ? index_trees(index.path) : std::nullopt;
  std::string tree;
  if (built) {
    tree = built->root;
  } else {
    // Every entry's object is known to exist: it came from the user's index
    // or HEAD, or "add" has just written it. Checking each one again costs a
    // lookup per file, more than the rest of the step on a large tree.
    auto written = git_run_env(top, {"write-tree", "--missing-ok"}, index_env);
    if (!written) return fail(written.error());
    tree = std::move(*written);
  }

  if (!force) {
    auto base = base_tree.get();
    if (!base) base = known->head_tree;
    if (base && *base == tree) return std::optional<Checkpoint>();
  }

  std::string_view trimmed = trim(label);
  std::string message = std::string(kCheckpointSubject) + std::string(trimmed.empty() ? "Manual" : trimmed);
  // As a command-line argument would be: up to a NUL, and valid UTF-8.
  message = utf8_lossy(message.substr(0, message.find('\0')));
  int64_t seconds = static_cast<int64_t>(ms / 1000);
  std::string commit = commit_text(
      {tree, known->head, kIdentityName, kIdentityEmail, seconds, platform::utc_offset_minutes(seconds), message});
  std::string commit_id;
  if (own) {
    if (built)
      for (const auto& made : built->new_trees)
        if (auto r = write_object(known->objects, made.id, "tree", made.content); !r) return fail(r.error());
    commit_id = object_id("commit", commit);
    if (auto r = write_object(known->objects, commit_id, "commit", commit); !r) return fail(r.error());
  } else {
    auto r = GitPending(top, {"hash-object", "-t", "commit", "-w", "--stdin"}).finish(commit);
    if (!r) return fail(r.error());
    commit_id = std::move(*r);
  }
  std::string ref = std::string(kCheckpointRefs) + "/" + std::to_string(ms);
  if (auto r = ref_writer.finish("update " + ref + " " + commit_id + "\n"); !r) return fail(r.error());
  return std::optional<Checkpoint>(
      Checkpoint{ref, commit_id, std::string(strip_all_prefixes(message, kCheckpointSubject)), ms});
}

}  // namespace

Result<std::optional<Checkpoint>> snapshot_checkpoint(const std::string& path, const std::string& label, bool force) {
  return snapshot(path, label, force, nullptr);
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
    std::string_view label = strip_all_prefixes(strip_all_prefixes(subject, kCheckpointSubject), kLegacyCheckpointSubject);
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
  auto r = git_run(path, {"for-each-ref", "--sort=-refname", "--format=%(refname)%09%(objectname)%09%(contents:subject)",
                          std::string(kCheckpointRefs), std::string(kLegacyCheckpointRefs)});
  if (!r) return fail(r.error());
  return parse_checkpoint_list(*r);
}

bool validate_checkpoint_sha(std::string_view sha) {
  if (sha.size() < 7 || sha.size() > 64) return false;
  return std::all_of(sha.begin(), sha.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_checkpoint_id(std::string_view id) {
  for (auto ns : {kCheckpointRefs, kLegacyCheckpointRefs}) {
    if (!id.starts_with(ns) || id.size() <= ns.size() || id[ns.size()] != '/') continue;
    std::string_view digits = id.substr(ns.size() + 1);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

Result<RestoreResult> restore_checkpoint(const std::string& path, const std::string& sha) {
  if (!validate_checkpoint_sha(sha)) return fail("invalid checkpoint");
  auto top_out = git_run(path, {"rev-parse", "--show-toplevel"});
  if (!top_out) return fail(top_out.error());
  std::string top(trim(*top_out));
  // Whatever the restore overwrites stays recoverable from this checkpoint.
  auto safety = snapshot(top, "Before restore", false, &sha);
  if (!safety) return fail(safety.error());
  if (auto r = git_run(top, {"restore", "--source=" + sha, "--worktree", "--", ":/"}); !r) return fail(r.error());
  auto files = git_run(top, {"ls-tree", "-r", "--name-only", sha});
  if (!files) return fail(files.error());
  std::unordered_set<std::string_view> in_checkpoint;
  for (auto line : split_lines(*files)) in_checkpoint.insert(line);
  RestoreResult result{*safety, {}};
  auto others = git_run(top, {"ls-files", "--others", "--exclude-standard"});
  if (others)
    for (auto line : split_lines(*others))
      // A name ending in "/" is a nested repository, not a file.
      if (!line.ends_with('/') && !in_checkpoint.contains(line)) result.kept_new_files.emplace_back(line);
  return result;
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

Result<CheckpointStat> stat_checkpoint(const std::string& path, const std::string& sha) {
  if (!validate_checkpoint_sha(sha)) return fail("invalid checkpoint");
  auto r = git_run(path, {"diff", "--numstat", "--no-ext-diff", "--no-textconv", sha});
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
