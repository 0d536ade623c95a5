#include "code/files.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "code/walker.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "system/git.h"
#include "system/repo.h"
#include "system/text.h"

namespace corvane::code {
namespace fs = std::filesystem;
namespace {

std::string os_text(int err) { return platform::file_error_text(err); }

uint64_t mtime_beneath(const std::string& root, const std::string& rel) {
  auto meta = platform::stat_beneath(root, rel, true);
  return meta ? meta->mtime_ms : 0;
}

}  // namespace

Result<std::string> resolve_in_space(std::string_view rel) {
  if (rel.starts_with('/') || rel.starts_with('\\') || has_path_prefix(rel)) return fail(std::string(kOutsideSpace));
  // ".." is refused between either separator, but only "/" separates: on
  // this system "\\" is an ordinary character of a file name.
  std::string out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.starts_with("..\\") || part.ends_with("\\..") ||
        part.find("\\..\\") != std::string_view::npos)
      return fail(std::string(kOutsideSpace));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool compare_dir_entries(const CodeEntry& a, const CodeEntry& b) {
  if (a.dir != b.dir) return a.dir;
  return platform::unicode_lower(a.name) < platform::unicode_lower(b.name);
}

Result<std::vector<CodeEntry>> code_list_dir(const std::string& root, const std::string& rel) {
  auto inner = resolve_in_space(rel);
  if (!inner) return fail(inner.error());
  // A folder that cannot be listed is said so, never answered as empty.
  if (auto problem = folder_problem(root)) return fail(*problem);
  std::vector<CodeEntry> out;
  // The folder itself must resolve beneath the root; a link inside the folder
  // is listed, never entered.
  auto meta = platform::stat_beneath(root, *inner, true);
  if (!meta && meta.error() == EXDEV) return fail(std::string(kOutsideSpace));
  if (!meta) return fail("Couldn't list " + shown_input(rel) + ": " + os_text(meta.error()));
  if (!meta->dir) return fail("Couldn't list " + shown_input(rel) + ": it is not a folder");
  fs::path folder = inner->empty() ? fs::path(root) : fs::path(root) / *inner;
  project_walk(folder, 1, [&](const WalkEntry& e) {
    std::string path = inner->empty() ? e.rel : *inner + "/" + e.rel;
    out.push_back({utf8_lossy(e.name), utf8_lossy(path), e.type == platform::EntryType::Dir});
    return true;
  });
  // Lower-case each name once rather than at every comparison.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(platform::unicode_lower(out[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (out[a.second].dir != out[b.second].dir) return out[a.second].dir;
    return a.first < b.first;
  });
  std::vector<CodeEntry> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

Result<std::vector<std::string>> code_list_files(const std::string& root, size_t cap) {
  // A space whose folder is gone is said so, never listed as empty.
  if (auto problem = folder_problem(root)) return fail(*problem);
  std::vector<std::string> out;
  if (cap == 0) return out;
  project_walk(root, SIZE_MAX, [&](const WalkEntry& e) {
    if (e.type != platform::EntryType::File) return true;
    out.push_back(utf8_lossy(e.rel));
    return out.size() < cap;
  });
  return out;
}

Result<CodeFile> code_read(const std::string& root, const std::string& rel) {
  auto inner = resolve_in_space(rel);
  if (!inner) return fail(inner.error());
  for (int attempt = 1;; ++attempt) {
    auto fd = platform::open_read_beneath(root, *inner);
    if (!fd && fd.error() == EXDEV) return fail(std::string(kOutsideSpace));
    if (!fd) return fail("Couldn't open " + shown_input(rel) + ": " + os_text(fd.error()));
    // A file some program is writing is read once it has finished; one kept
    // open for writing (a log) is read as it is after a while.
    bool last = attempt >= kReadAttempts;
    if (platform::hold_against_writers(fd->get()) == platform::WriteHold::BeingWritten && !last) {
      std::this_thread::sleep_for(kReadRetryPause);
      continue;
    }
    auto meta = platform::stat_fd(fd->get());
    auto before = platform::identify_fd(fd->get());
    if (!meta || !before)
      return fail("Couldn't open " + shown_input(rel) + ": " + os_text(meta ? before.error() : meta.error()));
    CodeFile file;
    file.size = meta->size;
    file.mtime = meta->mtime_ms;
    if (file.size > kReadLimit) return file;
    // A file that grows past its reported size (or reports none) is still
    // never loaded beyond the limit.
    auto bytes = platform::read_all(fd->get(), kReadLimit);
    if (!bytes && bytes.error() == EFBIG) return file;
    if (!bytes) return fail("Couldn't read " + shown_input(rel) + ": " + os_text(bytes.error()));
    // Written while it was read (where no hold was possible): what came may
    // be half of its text, so it is read again rather than answered.
    auto after = platform::identify_fd(fd->get());
    if (!after || *after != *before || bytes->size() != before->size) {
      if (last) return fail("Couldn't read " + shown_input(rel) + ": " + os_text(EAGAIN));
      std::this_thread::sleep_for(kReadRetryPause);
      continue;
    }
    std::string_view head = std::string_view(*bytes).substr(0, kBinarySniff);
    if (head.find('\0') != std::string_view::npos) {
      file.binary = true;
      return file;
    }
    file.lossy = !valid_utf8(*bytes);
    file.text = utf8_lossy(*bytes);
    return file;
  }
}

Result<uint64_t> code_write(const std::string& root, const std::string& rel, const std::string& text,
                            std::optional<uint64_t> expected, bool make_folders) {
  auto inner = resolve_in_space(rel);
  if (!inner) return fail(inner.error());
  if (inner->empty()) return fail("Couldn't save " + shown_input(rel) + ": " + os_text(EISDIR));
  if (size_t slash = inner->rfind('/'); make_folders && slash != std::string::npos) {
    std::string failed;
    auto made = platform::make_folders_beneath(root, std::string_view(*inner).substr(0, slash), &failed);
    if (!made && made.error() == EXDEV) return fail(std::string(kOutsideSpace));
    // The first of the folders that is not one: its name is taken.
    if (!made)
      return fail("Couldn't save " + shown_input(rel) + ": couldn't make the folder " + shown_input(failed) + ": " +
                  (made.error() == ENOTDIR ? std::string("a file has that name") : os_text(made.error())));
  }
  if (expected) {
    uint64_t m = mtime_beneath(root, *inner);
    if (m != 0 && m != *expected) return fail("changed-on-disk");
  }
  // Written beside the file and renamed over it: killed or failing at any
  // point, the file holds its old text or the new one, never a part.
  if (auto w = platform::replace_beneath(root, *inner, text); !w) {
    if (w.error() == EXDEV) return fail(std::string(kOutsideSpace));
    // Only the folder can be missing here: the file itself is made.
    std::string why = w.error() == ENOENT ? "its folder doesn't exist" : os_text(w.error());
    return fail("Couldn't save " + shown_input(rel) + ": " + why);
  }
  return mtime_beneath(root, *inner);
}

OJson to_json(const CodeEntry& e) {
  OJson j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["dir"] = e.dir;
  return j;
}

OJson to_json(const CodeFile& f) {
  OJson j;
  j["text"] = or_null(f.text);
  j["size"] = f.size;
  j["mtime"] = f.mtime;
  j["binary"] = f.binary;
  j["lossy"] = f.lossy;
  return j;
}

}  // namespace corvane::code
