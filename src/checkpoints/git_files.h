#pragma once
// What a checkpoint reads of a repository straight from git's files where
// they are plain (HEAD, the refs, the settings), and writes there as git's
// files backend does (a ref, a loose object); anything unusual is left to
// git. Saves a git run per snapshot.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/files.h"

namespace corvane {

// Where a snapshot starts: the top level, the user's index file, the object
// format, HEAD's commit and tree when there is a commit, and the files git
// keeps HEAD, the refs and the settings in.
struct RepoStart {
  std::string top;
  std::filesystem::path user_index, objects, head_file, refs, config;
  std::string object_format;
  std::optional<std::string> head, head_tree;
};

// Asks git (one run in a repository with commits, two without).
Result<RepoStart> read_start(const std::string& path);

// Nothing there: not a file, folder or link of any kind.
bool missing(const std::filesystem::path& path);

// HEAD's commit read from the files git keeps it in (none: an unborn
// branch); nullopt when that is not plain, and git must be asked.
std::optional<std::optional<std::string>> head_from_files(const RepoStart& start);

// What git's answers about a space's repository depend on besides HEAD:
// where the folder is, that no repository began between it and the top
// level, the ".git" entry there and the settings file.
struct Witness {
  std::filesystem::path folder;
  platform::FileIdentity dot_git;
  std::optional<platform::FileIdentity> config;
  bool operator==(const Witness&) const = default;
};
std::optional<Witness> take_witness(const std::string& path, const RepoStart& start);

// A ref's name and the object it names.
struct RefValue {
  std::string name, id;
};
// The newest checkpoint by name, as "for-each-ref --sort=-refname" orders
// them, read from the refs' files; nullopt when they are not plain.
std::optional<RefValue> newest_checkpoint_in_files(const RepoStart& start);

// Whether objects are written here: only in SHA-1 repositories with an
// objects folder of their own; git writes them otherwise.
bool own_objects(const RepoStart& start);
// Writes the ref as git's files backend does; false when the refs are not
// kept that way or the write failed, and git must write it.
bool write_ref_file(const RepoStart& start, std::string_view ref, const std::string& id);
// An object already there as a loose object is freshened, as git does, so
// that a pruning running meanwhile keeps it; the others are written as git
// writes loose objects.
Result<void> write_object(const std::filesystem::path& objects, const std::string& id, std::string_view type,
                          std::string_view content);

}  // namespace corvane
