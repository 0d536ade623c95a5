#include "checkpoints/git_files.h"

#include <algorithm>
#include <cerrno>

#include "checkpoints/checkpoints.h"
#include "system/git.h"
#include "system/git_trees.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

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

// The refs of the packed-refs file (none when there is none); nullopt when
// it cannot be read.
std::optional<std::vector<RefValue>> packed_refs(const RepoStart& start) {
  std::string text;
  Read got = read_small_file(start.refs.parent_path() / "packed-refs", text);
  if (got == Read::Unknown) return std::nullopt;
  std::vector<RefValue> refs;
  for (auto line : split_lines(text)) {
    size_t blank = line.find(' ');
    if (line.starts_with('#') || line.starts_with('^') || blank == std::string_view::npos) continue;
    refs.push_back({std::string(line.substr(blank + 1)), std::string(line.substr(0, blank))});
  }
  return refs;
}

}  // namespace

Result<RepoStart> read_start(const std::string& path) {
  // One run answers everything in a repository with commits; without any,
  // naming HEAD fails and a second run asks for the rest.
  std::vector<std::string> args = {"rev-parse",
                                   "--show-object-format",
                                   "--show-toplevel",
                                   "--git-path",
                                   "index",
                                   "--git-path",
                                   "objects",
                                   "--git-path",
                                   "HEAD",
                                   "--git-path",
                                   "refs",
                                   "--git-path",
                                   "config"};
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
  RepoStart start;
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

bool missing(const fs::path& path) {
  auto found = platform::identify_path(path);
  return !found && found.error() == ENOENT;
}

std::optional<std::optional<std::string>> head_from_files(const RepoStart& start) {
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
    case Read::Unknown: return std::nullopt;
    case Read::Missing: break;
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

std::optional<Witness> take_witness(const std::string& path, const RepoStart& start) {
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

std::optional<RefValue> newest_checkpoint_in_files(const RepoStart& start) {
  const std::string prefix = std::string(kCheckpointRefs) + "/";
  auto packed = packed_refs(start);
  if (!packed) return std::nullopt;
  std::string newest;
  auto loose = platform::list_dir(start.refs / std::string(kCheckpointRefs.substr(5)));
  if (!loose && loose.error() != ENOENT) return std::nullopt;
  if (loose)
    for (const auto& entry : *loose) {
      std::string name = prefix + entry.name;
      if (entry.type != platform::EntryType::File || !is_checkpoint_id(name)) return std::nullopt;
      newest = std::max(newest, name);
    }
  const RefValue* packed_newest = nullptr;
  for (const auto& ref : *packed) {
    if (!ref.name.starts_with(prefix)) continue;
    if (!is_checkpoint_id(ref.name)) return std::nullopt;
    newest = std::max(newest, ref.name);
  }
  if (newest.empty()) return std::nullopt;
  for (const auto& ref : *packed)
    if (ref.name == newest) packed_newest = &ref;
  // A loose ref hides a packed one of the same name.
  std::string value;
  Read got = read_small_file(start.refs / newest.substr(5), value);
  if (got == Read::Unknown || (got == Read::Missing && !packed_newest)) return std::nullopt;
  return RefValue{newest, got == Read::Found ? std::string(trim(value)) : packed_newest->id};
}

bool own_objects(const RepoStart& start) {
  auto objects = platform::stat_path(start.objects, true);
  return start.object_format == "sha1" && objects && objects->dir;
}

bool write_ref_file(const RepoStart& start, std::string_view ref, const std::string& id) {
  if (!ref.starts_with("refs/")) return false;
  if (!missing(start.refs.parent_path() / "reftable")) return false;
  return platform::replace_through_lock(start.refs / std::string(ref.substr(5)), id + "\n").has_value();
}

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

}  // namespace corvane
