#include "checkpoints/staging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process_id.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

std::atomic<uint32_t> index_counter{0};

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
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
bool start_index(const SnapshotCache& cache, const std::string& path, const RepoStart& start, const fs::path& to,
                 bool carry, std::vector<std::string>& carried) {
  carried.clear();
  auto fd = platform::open_read_beneath(start.user_index.parent_path(), start.user_index.filename().string());
  if (!fd) return false;
  auto meta = platform::stat_fd(fd->get());
  if (!meta || !meta->regular || meta->size == 0) return false;
  auto staged = own_objects(start) ? cache.staged(path) : std::nullopt;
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
std::optional<StagedIndex> read_staged(const RepoStart& start, const fs::path& index) {
  auto fd = platform::open_regular_read(index);
  if (!fd) return std::nullopt;
  auto bytes = platform::read_all(fd->get());
  auto identity = platform::identify_path(index);
  if (!bytes || !identity) return std::nullopt;
  return StagedIndex{start.user_index, start.objects, std::make_shared<const std::string>(std::move(*bytes)),
                     identity->mtime_ns};
}

// The working tree staged now, as a checkpoint made now would hold it.
Result<StagedTree> stage_now(SnapshotCache& cache, const std::string& path) {
  for (bool check_location : {true, false}) {
    auto at = locate(cache, path, check_location);
    if (!at) return fail(at.error());
    auto staged = stage_tree(cache, path, *at, nullptr);
    if (!staged) return fail(staged.error());
    if (*staged) return std::move(**staged);
    // Moved or changed since last time: start again from git's answer.
    cache.forget(path);
  }
  return fail("The repository kept moving while it was read.");
}

}  // namespace

IndexFile::~IndexFile() {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(fs::path(path.string() + ".lock"), ec);
}

Result<Located> locate(SnapshotCache& cache, const std::string& path, bool check_location) {
  Located at;
  at.before = check_location ? cache.known(path) : std::nullopt;
  at.start = at.before ? still_valid(path, *at.before) : std::nullopt;
  if (!at.start && at.before) {
    at.checked = std::make_unique<Meanwhile<Result<KnownRepo>>>([path] { return ask_git(path); });
  } else if (!at.start) {
    auto asked = ask_git(path);
    if (!asked) return fail(asked.error());
    at.start = asked->start;
    at.before = std::move(*asked);
    cache.remember(path, *at.before);
  }
  return at;
}

Result<std::optional<StagedTree>> stage_tree(SnapshotCache& cache, const std::string& path, Located& at,
                                             const std::string* restore_target) {
  auto started = [&]() -> Result<RepoStart> {
    if (at.start) return *at.start;
    auto asked = at.checked->get();
    if (!asked) return fail(asked.error());
    at.start = asked->start;
    cache.remember(path, std::move(*asked));
    return *at.start;
  };

  StagedTree out;
  out.ms = now_ms();
  uint32_t counter = index_counter.fetch_add(1);
  // A private folder of ours, never a shared temporary name.
  auto folder = platform::private_temp_folder();
  if (!folder) return fail("Couldn't create a private temporary folder for the checkpoint index.");
  out.index = std::make_unique<IndexFile>(
      IndexFile{*folder / ("corvane-ckpt-" + std::to_string(platform::current_process_id()) + "-" +
                           std::to_string(out.ms) + "-" + std::to_string(counter) + ".idx")});
  const fs::path& index = out.index->path;
  out.env = {{"GIT_INDEX_FILE", index.string()}};
  const GitEnv& index_env = out.env;
  const RepoStart& before = at.before->start;
  const std::string top = before.top;
  // The user's index gives the same tree as HEAD plus "add -A" would, at the
  // cost of a status run instead of hashing the whole tree.
  std::vector<std::string> carried;
  auto begin_index = [&](bool carry) -> Result<void> {
    if (start_index(cache, path, before, index, carry, carried)) return {};
    auto known = started();
    if (!known) return fail(known.error());
    if (known->head)
      if (auto r = git_run_env(top, {"read-tree", *known->head}, index_env); !r) return fail(r.error());
    return {};
  };
  if (auto r = begin_index(restore_target == nullptr); !r) return fail(r.error());
  // Whether git now ignores a file carried over is asked while it stages.
  std::optional<Meanwhile<Result<bool>>> ignored;
  if (!carried.empty()) ignored.emplace([top, names = carried] { return git_ignores_any(top, names); });
  auto skipped = stage_working_tree(top, index_env);
  if (ignored) {
    auto any = ignored->get();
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
    if (auto trees = trees_of_index(*out.staged->bytes, IndexChecksum::Trust)) out.built = std::move(*trees);
    else out.staged.reset();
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

SharedStagings::Stage SharedStagings::stage(SnapshotCache& cache, const std::string& path) {
  std::promise<Stage> mine;
  std::shared_future<Stage> flight;
  {
    std::unique_lock lock(lock_);
    if (auto found = in_flight_.find(path); found != in_flight_.end()) {
      flight = found->second;
      lock.unlock();
      return flight.get();
    }
    flight = mine.get_future().share();
    in_flight_.emplace(path, flight);
  }
  auto land = [&] {
    std::lock_guard lock(lock_);
    in_flight_.erase(path);
  };
  try {
    auto staged = stage_now(cache, path);
    land();
    if (!staged) {
      mine.set_value(fail(staged.error()));
    } else {
      if (staged->staged) cache.keep_staged(path, std::move(*staged->staged));
      mine.set_value(std::make_shared<StagedTree>(std::move(*staged)));
    }
  } catch (...) {
    land();
    mine.set_exception(std::current_exception());
  }
  return flight.get();
}

}  // namespace corvane
