#include "checkpoints/checkpoints.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/local_time.h"
#include "platform/process_id.h"
#include "system/git.h"
#include "system/git_trees.h"
#include "system/repo.h"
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
// object format, HEAD's commit and tree when there is a commit, and the
// files git keeps HEAD, the refs and the settings in.
struct Start {
  std::string top;
  fs::path user_index, objects, head_file, refs, config;
  std::string object_format;
  std::optional<std::string> head, head_tree;
};

Result<Start> read_start(const std::string& path) {
  // One run answers everything in a repository with commits; without any,
  // naming HEAD fails and a second run asks for the rest.
  std::vector<std::string> args = {"rev-parse",  "--show-object-format", "--show-toplevel", "--git-path", "index",
                                   "--git-path", "objects",              "--git-path",      "HEAD",       "--git-path",
                                   "refs",       "--git-path",           "config"};
  auto out = git_run(path, [&] {
    auto with_head = args;
    with_head.insert(with_head.end(), {"HEAD", "HEAD^{tree}", "--"});
    return with_head;
  }());
  bool with_head = out.has_value();
  if (!out) out = git_run(path, args);
  if (!out) return fail(out.error());
  auto lines = split_lines(*out);
  if (lines.size() < 7) return fail("git did not name the top-level folder");
  auto git_path = [&](std::string_view line) {
    fs::path p{std::string(line)};
    return p.is_absolute() ? p : fs::path(path) / p;
  };
  Start start;
  start.object_format = std::string(trim(lines[0]));
  start.top = std::string(trim(lines[1]));
  start.user_index = git_path(lines[2]);
  start.objects = git_path(lines[3]);
  start.head_file = git_path(lines[4]);
  start.refs = git_path(lines[5]);
  start.config = git_path(lines[6]);
  if (with_head && lines.size() >= 9 && !trim(lines[7]).empty()) {
    start.head = std::string(trim(lines[7]));
    start.head_tree = std::string(trim(lines[8]));
  }
  return start;
}

bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A branch name that names the same file for git and for us; anything
// unusual is left to git.
bool plain_branch_ref(std::string_view ref) {
  if (!ref.starts_with("refs/heads/") || ref.ends_with(".lock") || ref.ends_with('/')) return false;
  if (ref.find("..") != std::string_view::npos || ref.find("@{") != std::string_view::npos) return false;
  for (unsigned char c : ref)
    if (c <= ' ' || c == 0x7f || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\')
      return false;
  for (size_t at = 0; at <= ref.size();) {
    size_t end = std::min(ref.find('/', at), ref.size());
    if (end == at || ref[at] == '.') return false;
    at = end + 1;
  }
  return true;
}

bool missing(const fs::path& path) {
  auto found = platform::identify_path(path);
  return !found && found.error() == ENOENT;
}

enum class Read { Found, Missing, Unknown };

Read read_small_file(const fs::path& file, std::string& out) {
  auto fd = platform::open_regular_read(file);
  if (!fd) return fd.error() == ENOENT || fd.error() == ENOTDIR ? Read::Missing : Read::Unknown;
  // packed-refs of a repository with very many tags is left to git.
  auto text = platform::read_all(fd->get(), 16u << 20);
  if (!text) return Read::Unknown;
  out = std::move(*text);
  return Read::Found;
}

struct PackedRef {
  std::string name, id;
};

// The refs of the packed-refs file (none when there is none); nullopt when
// it cannot be read.
std::optional<std::vector<PackedRef>> packed_refs(const Start& start) {
  std::string text;
  Read got = read_small_file(start.refs.parent_path() / "packed-refs", text);
  if (got == Read::Unknown) return std::nullopt;
  std::vector<PackedRef> refs;
  for (auto line : split_lines(text)) {
    size_t blank = line.find(' ');
    if (line.starts_with('#') || line.starts_with('^') || blank == std::string_view::npos) continue;
    refs.push_back({std::string(line.substr(blank + 1)), std::string(line.substr(0, blank))});
  }
  return refs;
}

// HEAD's commit read from the files git keeps it in (none: an unborn
// branch); nullopt when that is not plain, and git must be asked.
std::optional<std::optional<std::string>> head_from_files(const Start& start) {
  std::string text;
  if (read_small_file(start.head_file, text) != Read::Found) return std::nullopt;
  std::string_view head = trim(text);
  if (is_object_id(head)) return std::optional<std::string>(std::string(head));
  if (!head.starts_with("ref: ")) return std::nullopt;
  std::string_view branch = head.substr(5);
  if (!plain_branch_ref(branch)) return std::nullopt;
  std::string loose;
  switch (read_small_file(start.refs / std::string(branch.substr(5)), loose)) {
    case Read::Found:
      if (!is_object_id(trim(loose))) return std::nullopt;
      return std::optional<std::string>(std::string(trim(loose)));
    case Read::Unknown:
      return std::nullopt;
    case Read::Missing:
      break;
  }
  auto packed = packed_refs(start);
  if (!packed) return std::nullopt;
  for (const auto& ref : *packed)
    if (ref.name == branch) {
      if (!is_object_id(ref.id)) return std::nullopt;
      return std::optional<std::string>(ref.id);
    }
  return std::optional<std::string>();
}

// What git's answers about a space's repository depend on besides HEAD:
// where the folder is, that no repository began between it and the top
// level, the ".git" entry there and the settings file.
struct Witness {
  fs::path folder;
  platform::FileIdentity dot_git;
  std::optional<platform::FileIdentity> config;
  bool operator==(const Witness&) const = default;
};

std::optional<Witness> take_witness(const std::string& path, const Start& start) {
  std::error_code ec;
  fs::path folder = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  fs::path top(start.top);
  if (folder != top && !folder.string().starts_with(top.string() + "/")) return std::nullopt;
  for (fs::path at = folder; at != top; at = at.parent_path())
    if (!missing(at / ".git")) return std::nullopt;
  auto dot_git = platform::identify_path(top / ".git");
  if (!dot_git) return std::nullopt;
  // A folder's own times change with every file git writes in it.
  if (dot_git->folder) dot_git->size = 0, dot_git->mtime_ns = 0;
  auto config = platform::identify_path(start.config);
  return Witness{folder, *dot_git, config ? std::optional(*config) : std::nullopt};
}

// What git said of each space's repository at the last snapshot, and what
// that answer depends on: while all of it and HEAD are unchanged, the next
// snapshot asks git nothing more; while only HEAD moved, staging starts at
// once and git confirms the rest meanwhile.
struct Known {
  Start start;
  std::optional<Witness> witness;
};
constexpr size_t kMaxKnown = 256;
std::mutex known_mutex;
std::unordered_map<std::string, Known> known_repositories;

// A copy of what a space's entry holds, taken under the map's lock.
template <class T>
std::optional<T> entry_of(std::mutex& mutex, const std::unordered_map<std::string, T>& map, const std::string& path) {
  std::lock_guard lock(mutex);
  auto found = map.find(path);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<Known> remembered(const std::string& path) { return entry_of(known_mutex, known_repositories, path); }

void remember(const std::string& path, std::optional<Known> known) {
  std::lock_guard lock(known_mutex);
  if (!known) {
    known_repositories.erase(path);
    return;
  }
  if (known_repositories.size() >= kMaxKnown) known_repositories.clear();
  known_repositories[path] = std::move(*known);
}

// The checkpoint a space's last snapshot made, with its tree.
struct Made {
  std::string ref, commit, tree;
};
std::unordered_map<std::string, Made> made_here;

void remember_made(const std::string& path, Made made) {
  std::lock_guard lock(known_mutex);
  if (made_here.size() >= kMaxKnown) made_here.clear();
  made_here[path] = std::move(made);
}

// The newest checkpoint's tree, read from the refs' files, when the newest
// is still the one this space's last snapshot made; nullopt: git is asked.
std::optional<std::string> newest_made_here(const std::string& path, const Start& start) {
  std::optional<Made> made = entry_of(known_mutex, made_here, path);
  const std::string prefix = std::string(kCheckpointRefs) + "/";
  if (!made || !made->ref.starts_with(prefix)) return std::nullopt;
  auto packed = packed_refs(start);
  if (!packed) return std::nullopt;
  // The newest by name, as "for-each-ref --sort=-refname" orders them.
  std::string newest;
  auto loose = platform::list_dir(start.refs / std::string(kCheckpointRefs.substr(5)));
  if (!loose && loose.error() != ENOENT) return std::nullopt;
  if (loose)
    for (const auto& entry : *loose) {
      std::string name = prefix + entry.name;
      if (entry.type != platform::EntryType::File || !is_checkpoint_id(name)) return std::nullopt;
      newest = std::max(newest, name);
    }
  const PackedRef* packed_newest = nullptr;
  for (const auto& ref : *packed) {
    if (!ref.name.starts_with(prefix)) continue;
    if (!is_checkpoint_id(ref.name)) return std::nullopt;
    newest = std::max(newest, ref.name);
    if (ref.name == made->ref) packed_newest = &ref;
  }
  if (newest != made->ref) return std::nullopt;
  // A loose ref hides a packed one of the same name.
  std::string value;
  Read got = read_small_file(start.refs / made->ref.substr(5), value);
  if (got == Read::Unknown || (got == Read::Missing && !packed_newest)) return std::nullopt;
  std::string_view id = got == Read::Found ? trim(value) : std::string_view(packed_newest->id);
  if (id != made->commit) return std::nullopt;
  return made->tree;
}

// git's answer, with what it depends on as it was once git had answered.
// HEAD read from its files must agree, or the next snapshot asks again.
Result<Known> ask_git(const std::string& path) {
  auto start = read_start(path);
  if (!start) return fail(start.error());
  Known known{std::move(*start), std::nullopt};
  auto head = head_from_files(known.start);
  if (head && *head == known.start.head) known.witness = take_witness(path, known.start);
  return known;
}

// The remembered answer when nothing it depends on has changed.
std::optional<Start> still_valid(const std::string& path, const Known& known) {
  if (!known.witness) return std::nullopt;
  auto head = head_from_files(known.start);
  if (!head || *head != known.start.head) return std::nullopt;
  if (take_witness(path, known.start) != known.witness) return std::nullopt;
  return known.start;
}

// Writes the ref as git's files backend does; false when the refs are not
// kept that way or the write failed, and git must write it.
bool write_ref_file(const Start& start, std::string_view ref, const std::string& id) {
  if (!ref.starts_with("refs/")) return false;
  if (!missing(start.refs.parent_path() / "reftable")) return false;
  return platform::replace_through_lock(start.refs / std::string(ref.substr(5)), id + "\n").has_value();
}

// The index a space's last snapshot staged: where files changed before it
// and not since, its stat data is fresher than the user's index.
struct Staged {
  fs::path user_index, objects;
  std::shared_ptr<const std::string> bytes;
  int64_t mtime_ns = 0;
};
// A large repository's index takes megabytes: a few spaces' at most, and
// none of a repository so large that keeping it would cost more memory than
// hashing again costs time.
constexpr size_t kMaxStaged = 4;
constexpr size_t kMaxStagedIndexBytes = 8u << 20;
std::mutex staged_mutex;
std::unordered_map<std::string, Staged> staged_here;

void keep_staged(const std::string& path, Staged staged) {
  std::lock_guard lock(staged_mutex);
  staged_here.erase(path);
  if (staged.bytes->size() > kMaxStagedIndexBytes) return;
  if (staged_here.size() >= kMaxStaged) staged_here.erase(staged_here.begin());
  staged_here[path] = std::move(staged);
}

// Objects are written here only in SHA-1 repositories with an objects
// folder of their own; git writes them otherwise.
bool own_objects(const Start& start) {
  auto objects = platform::stat_path(start.objects, true);
  return start.object_format == "sha1" && objects && objects->dir;
}

// The temporary index starts as the user's with the stat data of the last
// staged index where that one is fresher, so that git does not hash again
// what changed before the last snapshot and not since. An object named only
// by the last staged index is used only while it is still there (freshened,
// as git does, so that a pruning meanwhile keeps it).
//
// With carry, the files the last snapshot staged that the user's index
// lacks (new files, mostly) are carried over too, unless a repository of
// their own now holds them: git would stage them again unless its ignore
// rules now ignore them, which the caller asks git about (carried).
bool start_index(const std::string& path, const Start& start, const fs::path& to, bool carry,
                 std::vector<std::string>& carried) {
  carried.clear();
  auto fd = platform::open_read_beneath(start.user_index.parent_path(), start.user_index.filename().string());
  if (!fd) return false;
  auto meta = platform::stat_fd(fd->get());
  if (!meta || !meta->regular || meta->size == 0) return false;
  auto staged = own_objects(start) ? entry_of(staged_mutex, staged_here, path) : std::nullopt;
  if (staged && staged->user_index == start.user_index && staged->objects == start.objects) {
    if (auto mapped = platform::map_file(fd->get())) {
      // Many files may hold the same bytes: each object is looked at once.
      std::unordered_map<std::string, bool> present;
      auto object_present = [&](const std::string& id) {
        auto [at, added] = present.try_emplace(id, false);
        if (added) at->second = platform::touch_existing(start.objects / id.substr(0, 2) / id.substr(2));
        return at->second;
      };
      // Folders looked at: whether a repository begins there.
      std::unordered_map<std::string, bool> nested;
      std::function<bool(std::string_view)> outside_repositories;
      if (carry)
        outside_repositories = [&](std::string_view name) {
          for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
            std::string folder(name.substr(0, slash));
            auto [at, added] = nested.try_emplace(folder, false);
            if (added) at->second = !missing(fs::path(start.top) / folder / ".git");
            if (at->second) return false;
          }
          return true;
        };
      auto merged = index_with_stat_cache(mapped->bytes(), *staged->bytes, object_present, outside_repositories);
      if (merged && platform::write_with_time(to, merged->bytes, staged->mtime_ns)) {
        carried = std::move(merged->carried);
        return true;
      }
    }
  }
  // Otherwise the user's index as it is, with its stat data and its own
  // time, so that git trusts the cached stats (and treats the same entries
  // as racily clean) as it does for the user's index.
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

std::string not_restorable(std::string_view where) {
  return "\u201C" + std::string(where) +
         "\u201D is a git repository of its own now, and restoring would change files in it. Move it out of this "
         "repository, then restore.";
}

// The files and links under a folder (relative to top); an error when a
// repository begins anywhere in it.
Result<void> files_under(const std::string& top, const std::string& folder, std::vector<std::string>& out) {
  if (!missing(fs::path(top) / folder / ".git")) return fail(not_restorable(folder));
  auto entries = platform::list_dir(fs::path(top) / folder);
  if (!entries) return {};
  for (const auto& entry : *entries) {
    std::string rel = folder + "/" + entry.name;
    if (entry.type == platform::EntryType::Dir) {
      if (auto r = files_under(top, rel, out); !r) return r;
    } else if (entry.type == platform::EntryType::File || entry.type == platform::EntryType::Link) {
      out.push_back(std::move(rel));
    }
  }
  return {};
}

// What a restore to target overwrites or removes on disk beyond what the
// snapshot staged: files the target holds that are ignored now, and what
// stands where the target has something of another kind (a folder where it
// has a file goes with everything in it, ignored files too; a file or link
// where it has a folder goes). All of it is staged, ignored or not; answers
// the files removed to make room. A repository of its own in the way cannot
// be kept in a checkpoint: the restore is refused.
Result<std::vector<std::string>> stage_what_restore_replaces(const std::string& top, const std::string& target,
                                                            const GitEnv& index_env) {
  // The target against the staged index: what it has ("D") or has
  // otherwise ("M", "T") is what the restore writes; of what it lacks ("A"),
  // what the user's index tracks is what it deletes.
  auto diff = git_run_env(top, {"diff-index", "--cached", "-z", "--no-renames", "--raw", target}, index_env);
  if (!diff) return fail(diff.error());
  std::vector<std::string> stage, removed;
  enum class Seen { Folder, Ends };
  std::unordered_map<std::string, Seen> folders;
  auto pieces = split_nul(*diff);
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::string_view head = pieces[i];
    const std::string path(pieces[i + 1]);
    const char status = head.empty() ? ' ' : head.back();
    const bool writes = status == 'D' || status == 'M' || status == 'T';
    if (!writes && status != 'A') continue;
    const bool gitlink = head.starts_with(":160000 ");
    // Folders on the way: a file or link there makes room for a folder.
    bool reached = true;
    for (size_t slash = path.find('/'); reached && slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      if (auto seen = folders.find(folder); seen != folders.end()) {
        reached = seen->second == Seen::Folder;
        continue;
      }
      auto meta = platform::stat_path(fs::path(top) / folder, false);
      if (meta && meta->dir) {
        if (!missing(fs::path(top) / folder / ".git")) return fail(not_restorable(folder));
        folders.emplace(folder, Seen::Folder);
        continue;
      }
      reached = false;
      if (!writes) break;
      folders.emplace(folder, Seen::Ends);
      if (meta && (meta->regular || meta->link)) {
        stage.push_back(folder);
        removed.push_back(folder);
      }
    }
    if (!reached || !writes) continue;
    auto meta = platform::stat_path(fs::path(top) / path, false);
    if (!meta) continue;
    if (meta->dir) {
      // git leaves a folder alone where the target has a repository.
      if (gitlink) continue;
      size_t before = removed.size();
      if (auto r = files_under(top, path, removed); !r) return fail(r.error());
      if (removed.size() > before) stage.push_back(path);
    } else if (meta->regular || meta->link) {
      // Not in the staged index: ignored.
      if (status == 'D') stage.push_back(path);
      if (gitlink) removed.push_back(path);
    }
  }
  // Long lists go in several runs to stay below the argument size limit.
  constexpr size_t kPerRun = 500;
  for (size_t i = 0; i < stage.size(); i += kPerRun) {
    std::vector<std::string> args = {"--literal-pathspecs", "add", "-f", "--"};
    for (size_t j = i; j < std::min(stage.size(), i + kPerRun); ++j) args.push_back(stage[j]);
    if (auto r = git_run_env(top, args, index_env); !r) return fail(r.error());
  }
  return removed;
}

// The temporary index as git staged it, with its time.
std::optional<Staged> read_staged(const Start& start, const fs::path& index) {
  auto fd = platform::open_regular_read(index);
  if (!fd) return std::nullopt;
  auto bytes = platform::read_all(fd->get());
  auto identity = platform::identify_path(index);
  if (!bytes || !identity) return std::nullopt;
  return Staged{start.user_index, start.objects, std::make_shared<const std::string>(std::move(*bytes)),
                identity->mtime_ns};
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

// Where a space's repository is: the remembered place when nothing it
// depends on changed (start), else git is asked, at once when nothing is
// remembered, meanwhile otherwise (checked).
struct Located {
  std::optional<Known> before;
  std::optional<Start> start;
  std::future<Result<Known>> checked;
};

Result<Located> locate(const std::string& path, bool check_location) {
  Located at;
  at.before = check_location ? remembered(path) : std::nullopt;
  at.start = at.before ? still_valid(path, *at.before) : std::nullopt;
  if (!at.start && at.before) {
    at.checked = std::async(std::launch::async, ask_git, path);
  } else if (!at.start) {
    auto asked = ask_git(path);
    if (!asked) return fail(asked.error());
    at.start = asked->start;
    at.before = std::move(*asked);
    remember(path, at.before);
  }
  return at;
}

// The working tree staged into a temporary index as a checkpoint holds it,
// and the tree it makes.
struct StagedTree {
  std::unique_ptr<IndexFile> index;
  GitEnv env;
  Start known;
  uint64_t ms = 0;
  bool own = false;
  std::optional<Staged> staged;
  std::optional<IndexTrees> built;
  std::string tree;
  // Before a restore: the files it removes to make room.
  std::vector<std::string> removed;
};

// Nothing inside when the repository moved or changed since it was
// remembered: the caller starts again from git's answer.
Result<std::optional<StagedTree>> stage_tree(const std::string& path, Located& at, const std::string* restore_target) {
  auto started = [&]() -> Result<Start> {
    if (at.start) return *at.start;
    auto asked = at.checked.get();
    if (!asked) return fail(asked.error());
    at.start = asked->start;
    remember(path, std::move(*asked));
    return *at.start;
  };

  StagedTree out;
  out.ms = now_ms();
  uint32_t counter = checkpoint_index_counter.fetch_add(1);
  // A private folder of ours, never a shared temporary name.
  auto folder = platform::private_temp_folder();
  if (!folder) return fail("Couldn't create a private temporary folder for the checkpoint index.");
  out.index = std::make_unique<IndexFile>(IndexFile{*folder / ("corvane-ckpt-" + std::to_string(platform::current_process_id()) + "-" +
                                                              std::to_string(out.ms) + "-" + std::to_string(counter) + ".idx")});
  const fs::path& index = out.index->path;
  out.env = {{"GIT_INDEX_FILE", index.string()}};
  const GitEnv& index_env = out.env;
  const Start& before = at.before->start;
  const std::string top = before.top;
  // The user's index gives the same tree as HEAD plus "add -A" would, at the
  // cost of a status run instead of hashing the whole tree.
  std::vector<std::string> carried;
  auto begin_index = [&](bool carry) -> Result<void> {
    if (start_index(path, before, index, carry, carried)) return {};
    auto known = started();
    if (!known) return fail(known.error());
    if (known->head)
      if (auto r = git_run_env(top, {"read-tree", *known->head}, index_env); !r) return fail(r.error());
    return {};
  };
  if (auto r = begin_index(restore_target == nullptr); !r) return fail(r.error());
  // Whether git now ignores a file carried over is asked while it stages.
  std::future<Result<bool>> ignored;
  if (!carried.empty()) ignored = std::async(std::launch::async, git_ignores_any, top, carried);
  auto skipped = stage_working_tree(top, index_env);
  if (ignored.valid()) {
    auto any = ignored.get();
    // Staged again from the user's index alone when git ignores one of them
    // now or could not stage them (one became a repository without commits).
    if (!any || *any || !skipped) {
      if (auto r = begin_index(false); !r) return fail(r.error());
      skipped = stage_working_tree(top, index_env);
    }
  }

  auto known = started();
  if (!known) return fail(known.error());
  if (known->top != top || known->user_index != before.user_index) return std::optional<StagedTree>();
  out.known = *known;
  if (!skipped) return fail(skipped.error());
  if (restore_target) {
    auto removed = stage_what_restore_replaces(top, *restore_target, index_env);
    if (!removed) return fail(removed.error());
    out.removed = std::move(*removed);
  }
  out.own = own_objects(out.known);
  out.staged = out.own ? read_staged(out.known, index) : std::nullopt;
  if (out.staged) {
    // git wrote it a moment ago into our private folder.
    if (auto trees = trees_of_index(*out.staged->bytes, IndexChecksum::Trust))
      out.built = std::move(*trees);
    else
      out.staged.reset();
  }
  if (out.built) {
    out.tree = out.built->root;
  } else {
    // Every entry's object is known to exist: it came from the user's index
    // or HEAD, or "add" has just written it. Checking each one again costs a
    // lookup per file, more than the rest of the step on a large tree.
    auto written = git_run_env(top, {"write-tree", "--missing-ok"}, index_env);
    if (!written) return fail(written.error());
    out.tree = std::move(*written);
  }
  return std::optional<StagedTree>(std::move(out));
}

// The working tree staged now, as a checkpoint made now would hold it.
Result<StagedTree> stage_now(const std::string& path, const std::string* restore_target) {
  for (bool check_location : {true, false}) {
    auto at = locate(path, check_location);
    if (!at) return fail(at.error());
    auto staged = stage_tree(path, *at, restore_target);
    if (!staged) return fail(staged.error());
    if (*staged) return std::move(**staged);
    // Moved or changed since last time: start again from git's answer.
    remember(path, std::nullopt);
  }
  return fail("The repository kept moving while it was read.");
}

// The line of a checkpoint's message that names the empty folders of its
// working tree, as a JSON list.
constexpr std::string_view kEmptyFoldersLine = "Empty folders: ";
// Entries looked at while looking for empty folders inside untracked ones.
constexpr size_t kEmptyFolderWalkCap = 20000;

// The working tree's empty folders (outside ignored ones): those git calls
// untracked, and those left empty by deleted tracked files.
std::vector<std::string> empty_folders(const std::string& top) {
  std::set<std::string> out;
  size_t looked = 0;
  auto is_dir = [&](const std::string& rel) {
    auto meta = platform::stat_path(fs::path(top) / rel, false);
    return meta && meta->dir;
  };
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    auto entries = platform::list_dir(fs::path(top) / rel);
    if (!entries) return;
    if (entries->empty()) out.insert(rel);
    for (const auto& e : *entries) {
      if (++looked > kEmptyFolderWalkCap) return;
      if (e.type == platform::EntryType::Dir && e.name != ".git") walk(rel + "/" + e.name);
    }
  };
  if (auto others = git_run(top, {"ls-files", "-z", "--others", "--directory", "--exclude-standard"}))
    for (auto piece : split_nul(*others)) {
      if (!piece.ends_with('/')) continue;
      std::string rel(piece.substr(0, piece.size() - 1));
      // A nested repository is not an empty folder.
      if (!platform::stat_path(fs::path(top) / rel / ".git", false) && is_dir(rel)) walk(rel);
    }
  if (auto deleted = git_run(top, {"ls-files", "-z", "--deleted"}))
    for (auto piece : split_nul(*deleted)) {
      size_t slash = piece.rfind('/');
      if (slash == std::string_view::npos) continue;
      std::string rel(piece.substr(0, slash));
      if (!is_dir(rel)) continue;
      auto entries = platform::list_dir(fs::path(top) / rel);
      if (entries && entries->empty()) out.insert(rel);
    }
  return {out.begin(), out.end()};
}

// Makes the folders a checkpoint names that are missing, never through a
// link and never where something else stands.
void make_empty_folders(const std::string& top, const std::string& sha) {
  auto commit = git_run(top, {"cat-file", "commit", sha});
  if (!commit) return;
  // The last such line: the one written after the label.
  size_t at = commit->rfind("\n" + std::string(kEmptyFoldersLine));
  if (at == std::string::npos) return;
  size_t start = at + 1 + kEmptyFoldersLine.size();
  size_t end = commit->find('\n', start);
  Json names = Json::parse(commit->substr(start, end == std::string::npos ? std::string::npos : end - start), nullptr, false);
  if (!names.is_array()) return;
  for (const auto& name : names) {
    if (!name.is_string()) continue;
    const std::string& rel = name.get_ref<const std::string&>();
    fs::path inner(rel);
    bool plain = !rel.empty() && !inner.is_absolute() &&
                 std::none_of(inner.begin(), inner.end(), [](const fs::path& part) {
                   return part.empty() || part == "." || part == ".." || part == ".git";
                 });
    if (!plain) continue;
    fs::path folder(top);
    for (const auto& part : inner) {
      folder /= part;
      auto meta = platform::stat_path(folder, false);
      if (meta && meta->dir) continue;
      std::error_code ec;
      if (meta || !fs::create_directory(folder, ec)) break;
    }
  }
}

// What a restore asks of its safety checkpoint besides the tree: the empty
// folders to record, and the working tree's tree handed back.
struct SafetyExtras {
  std::vector<std::string> empty_folders;
  std::string tree;
};

Result<std::optional<Checkpoint>> snapshot(const std::string& path, const std::string& label, bool force,
                                           const std::string* restore_target, std::vector<std::string>* removed,
                                           SafetyExtras* extras = nullptr, bool check_location = true) {
  auto at = locate(path, check_location);
  if (!at) return fail(at.error());
  // The newest checkpoint does not depend on the working tree: unless it is
  // the one made here last time, git is asked for it while the tree is staged.
  std::optional<std::string> newest_tree;
  std::future<std::optional<std::string>> asked_tree;
  if (!force) {
    if (at->start) newest_tree = newest_made_here(path, *at->start);
    if (!newest_tree) asked_tree = std::async(std::launch::async, newest_checkpoint_tree, path);
  }
  auto staged_tree = stage_tree(path, *at, restore_target);
  if (!staged_tree) return fail(staged_tree.error());
  if (!*staged_tree) {
    remember(path, std::nullopt);
    return snapshot(path, label, force, restore_target, removed, extras, false);
  }
  StagedTree& st = **staged_tree;
  if (removed) *removed = std::move(st.removed);
  const Start& known = st.known;
  const std::string& tree = st.tree;
  if (extras) extras->tree = tree;
  // git holds no folders: a state with empty ones is kept whole only by a
  // checkpoint of its own that names them.
  if (extras && !extras->empty_folders.empty()) force = true;

  if (!force) {
    auto base = asked_tree.valid() ? asked_tree.get() : newest_tree;
    if (!base) base = known.head_tree;
    if (base && *base == tree) {
      if (st.staged) keep_staged(path, std::move(*st.staged));
      return std::optional<Checkpoint>();
    }
  }

  std::string_view trimmed = trim(label);
  std::string message = std::string(kCheckpointSubject) + std::string(trimmed.empty() ? "Manual" : trimmed);
  // As a command-line argument would be: up to a NUL, and valid UTF-8.
  message = utf8_lossy(message.substr(0, message.find('\0')));
  std::string label_kept(strip_all_prefixes(message, kCheckpointSubject));
  if (extras && !extras->empty_folders.empty())
    message += "\n\n" + std::string(kEmptyFoldersLine) + Json(extras->empty_folders).dump(-1, ' ', false, Json::error_handler_t::replace);
  int64_t seconds = static_cast<int64_t>(st.ms / 1000);
  std::string commit = commit_text(
      {tree, known.head, kIdentityName, kIdentityEmail, seconds, platform::utc_offset_minutes(seconds), message});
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
  remember_made(path, {ref, commit_id, tree});
  if (st.staged) keep_staged(path, std::move(*st.staged));
  return std::optional<Checkpoint>(
      Checkpoint{ref, commit_id, std::move(label_kept), st.ms});
}

}  // namespace

Result<std::optional<Checkpoint>> snapshot_checkpoint(const std::string& path, const std::string& label, bool force) {
  return snapshot(path, label, force, nullptr, nullptr);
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

// The paths a restore to target must write or remove: those whose content,
// kind or mode differ between the working tree (as tree) and the target;
// of those the target lacks, only the ones git tracks, which it removes.
Result<std::string> paths_to_restore(const std::string& top, const std::string& tree, const std::string& target) {
  auto diff = git_run(top, {"diff-tree", "-r", "-z", "--no-renames", "--name-status", tree, target});
  if (!diff) return fail(diff.error());
  auto pieces = split_nul(*diff);
  std::string out;
  std::vector<std::string_view> gone;
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (pieces[i] == "D") gone.push_back(pieces[i + 1]);
    else out.append(pieces[i + 1]).push_back('\0');
  }
  if (!gone.empty()) {
    auto tracked = git_run(top, {"ls-files", "-z", "--cached"});
    if (!tracked) return fail(tracked.error());
    std::unordered_set<std::string_view> index;
    for (auto p : split_nul(*tracked)) index.insert(p);
    for (auto p : gone)
      if (index.contains(p)) out.append(p).push_back('\0');
  }
  return out;
}

Result<RestoreResult> restore_checkpoint(const std::string& path, const std::string& sha) {
  if (!validate_checkpoint_sha(sha)) return fail("invalid checkpoint");
  auto top_out = git_run(path, {"rev-parse", "--show-toplevel"});
  if (!top_out) return fail(top_out.error());
  std::string top(trim(*top_out));
  // Whatever the restore overwrites or removes stays recoverable from this
  // checkpoint, empty folders included.
  std::vector<std::string> removed;
  SafetyExtras extras{empty_folders(top), {}};
  auto safety = snapshot(top, "Before restore", false, &sha, &removed, &extras);
  if (!safety) return fail(safety.error());
  // Only what differs is written: a file that already holds the
  // checkpoint's bytes and mode is left alone, untouched for watchers.
  auto paths = paths_to_restore(top, extras.tree, sha);
  if (!paths) return fail(paths.error());
  if (!paths->empty()) {
    auto r = GitPending(top, {"--literal-pathspecs", "restore", "--source=" + sha, "--worktree",
                              "--pathspec-from-file=-", "--pathspec-file-nul"})
                 .finish(std::move(*paths));
    if (!r) return fail(r.error());
  }
  make_empty_folders(top, sha);
  auto files = git_run(top, {"ls-tree", "-r", "-z", "--name-only", sha});
  if (!files) return fail(files.error());
  std::unordered_set<std::string_view> in_checkpoint;
  for (auto name : split_nul(*files)) in_checkpoint.insert(name);
  RestoreResult result{*safety, {}, {}};
  auto others = git_run(top, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (others)
    for (auto name : split_nul(*others))
      // A name ending in "/" is a nested repository, not a file.
      if (!name.ends_with('/') && !in_checkpoint.contains(name)) result.kept_new_files.emplace_back(name);
  // Counted as removed only when git did remove it.
  for (auto& name : removed) {
    auto meta = platform::stat_path(fs::path(top) / name, false);
    if (!meta || meta->dir) result.removed_new_files.push_back(std::move(name));
  }
  std::sort(result.removed_new_files.begin(), result.removed_new_files.end());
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

namespace {

// Comparisons asked for together (the panel asks for twenty at once) share
// one staging of the working tree.
using SharedStage = Result<std::shared_ptr<StagedTree>>;
std::mutex stages_mutex;
std::unordered_map<std::string, std::shared_future<SharedStage>> stages_in_flight;

SharedStage shared_stage_now(const std::string& path) {
  std::promise<SharedStage> mine;
  std::shared_future<SharedStage> flight;
  {
    std::unique_lock lock(stages_mutex);
    if (auto found = stages_in_flight.find(path); found != stages_in_flight.end()) {
      flight = found->second;
      lock.unlock();
      return flight.get();
    }
    flight = mine.get_future().share();
    stages_in_flight.emplace(path, flight);
  }
  auto land = [&] {
    std::lock_guard lock(stages_mutex);
    stages_in_flight.erase(path);
  };
  try {
    auto staged = stage_now(path, nullptr);
    land();
    if (!staged) {
      mine.set_value(fail(staged.error()));
    } else {
      if (staged->staged) keep_staged(path, std::move(*staged->staged));
      mine.set_value(std::make_shared<StagedTree>(std::move(*staged)));
    }
  } catch (...) {
    land();
    mine.set_exception(std::current_exception());
  }
  return flight.get();
}

}  // namespace

Result<CheckpointStat> stat_checkpoint(const std::string& path, const std::string& sha) {
  if (!validate_checkpoint_sha(sha)) return fail("invalid checkpoint");
  // Against the working tree as a checkpoint made now would hold it, new
  // files included; the user's index is not touched.
  auto staged = shared_stage_now(path);
  if (!staged) return fail(staged.error());
  auto r = git_run_env(path, with_preview_limit({"diff", "--cached", "--numstat", "--no-ext-diff", "--no-textconv", sha, "--"}),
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
