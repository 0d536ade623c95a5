#pragma once
// File access that stays beneath a folder even through symbolic links, and
// plain folder listing. Errors are errno values; EXDEV means the path would
// leave the folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace corvane::platform {

struct FileMeta {
  bool dir = false;
  bool regular = false;
  bool link = false;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;  // 0 when before 1970
};

template <class T>
using Errno = std::expected<T, int>;

// Not an errno value: a FIFO, device or socket where a file was expected.
// Opening or reading one could block for ever or never end.
inline constexpr int kNotRegularFile = -1;
// Not errno values either: no new file may be made in a file's folder, or
// none may replace it there (the file itself may be writable), and a link
// that points at nothing.
inline constexpr int kNoFileBeside = -2;
inline constexpr int kLinkToNothing = -3;
// os_error_text, or the words for the values above.
std::string file_error_text(int err);

// rel uses "/" separators; the empty text names root itself. Every link met
// on the way is resolved and must stay beneath root. Only a regular file or
// a folder is opened; anything else answers kNotRegularFile at once.
Errno<unique_fd> open_read_beneath(const std::filesystem::path& root, std::string_view rel);
// Created when missing (the parent must exist), else truncated. Only a
// regular file is opened.
Errno<unique_fd> open_write_beneath(const std::filesystem::path& root, std::string_view rel);
// Makes each missing folder of rel ("/" separators), every one beneath root
// as with the opens above. Answers the first folder that could not be made
// (its rel) with the error.
Errno<void> make_folders_beneath(const std::filesystem::path& root, std::string_view rel,
                                 std::string* failed = nullptr);
// Opens an existing regular file (links followed) for reading without ever
// blocking; anything else answers kNotRegularFile.
Errno<unique_fd> open_regular_read(const std::filesystem::path& path);
// follow_last false: a link at the end is examined itself.
Errno<FileMeta> stat_beneath(const std::filesystem::path& root, std::string_view rel, bool follow_last);

// Enough to tell that a file was replaced or rewritten since it was last
// looked at (git replaces its files by renaming new ones over them).
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool folder = false;
  uint32_t permissions = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// A link at path is looked at itself.
Errno<FileIdentity> identify_path(const std::filesystem::path& path);
Errno<FileIdentity> identify_fd(int fd);

// Keeps writers out of a file while it is read through fd (opened for
// reading only) until fd is closed: a program opening it for writing meanwhile
// waits that long. BeingWritten: some program has it open for writing now.
// Unknown: the file system or the file's owner allows no such hold.
enum class WriteHold { Held, BeingWritten, Unknown };
WriteHold hold_against_writers(int fd);

Errno<FileMeta> stat_fd(int fd);
Errno<FileMeta> stat_path(const std::filesystem::path& path, bool follow);
// Reads to the end, or EFBIG once more than limit bytes came, whatever the
// file's reported size.
Errno<std::string> read_all(int fd, uint64_t limit = UINT64_MAX);
// Up to max bytes from offset (fewer at the end of the file), without moving
// the file position; into buf, answering how many came.
Errno<size_t> read_at(int fd, uint64_t offset, char* buf, size_t max);
Errno<std::string> read_at(int fd, uint64_t offset, size_t max);
Errno<void> write_all(int fd, std::string_view bytes);
// Copies the open regular file from into a new private file at to (replaced
// when it exists) inside the kernel, and gives the copy from's modification
// time to the nanosecond.
Errno<void> copy_with_time(int from, const std::filesystem::path& to);
// Writes bytes into a new private file at to (replaced when it exists) with
// that modification time (nanoseconds since 1970).
Errno<void> write_with_time(const std::filesystem::path& to, std::string_view bytes, int64_t mtime_ns);
// A regular file's bytes mapped read-only as they are when mapped, every
// page present at once (no fault per page on first reading). The file must
// not shrink meanwhile: nobody else may write it.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(void* at, size_t size) : at_(at), size_(size) {}
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {static_cast<const char*>(at_), size_}; }

 private:
  void* at_ = nullptr;
  size_t size_ = 0;
};
Errno<MappedFile> map_file(int fd);
// Puts bytes at path as a new read-only file, whole or not at all: written
// to a temporary file beside it, then linked into place. A file already at
// path is kept (success); where the file system has no hard links it is
// replaced instead. A missing folder is made with the permissions of the
// folder above it.
Errno<void> publish_file(const std::filesystem::path& path, std::string_view bytes);
// Puts bytes at path as git updates a ref: written to "<path>.lock", which
// is made exclusively (EEXIST: somebody else holds the lock), then renamed
// over path. Missing folders are made with the permissions of the folder
// above; the file gets the read and write permissions of its folder.
Errno<void> replace_through_lock(const std::filesystem::path& path, std::string_view bytes);
// Puts bytes in a new file inside dir, named prefix and a unique ending,
// that only its owner may read; answers its path.
Errno<std::filesystem::path> write_private_file(const std::filesystem::path& dir, std::string_view prefix,
                                                std::string_view bytes);
// Sets the file's times to now (what git calls freshening an object); false
// when there is no such file or its times cannot be set.
bool touch_existing(const std::filesystem::path& path);
// When the file was created (ns since the epoch, links followed); none where
// the file system does not record it.
std::optional<int64_t> file_birth_ns(const std::filesystem::path& path);
// A small kernel-made file such as /proc/<pid>/stat, read whole; none when it
// cannot be opened or read (the process may have ended meanwhile).
std::optional<std::string> read_proc_file(const std::string& path);

// A regular file we may run (links followed).
bool is_executable_file(const std::filesystem::path& path);
// This process may make, rename and remove entries in the folder.
bool can_write_folder(const std::filesystem::path& folder);
// A new file for writing that only its owner may read, replacing whatever was
// at path (a link there is removed, never followed).
Errno<unique_fd> create_private_file(const std::filesystem::path& path);
// Bytes added at the end of a file only its owner may read, made when missing.
Errno<void> append_private(const std::filesystem::path& path, std::string_view bytes);
// The same file held open for appending, with room for `room` more bytes
// set aside on its disk where the file system allows it: what is appended
// within that room still lands once the disk is full.
Errno<unique_fd> open_private_append_with_room(const std::filesystem::path& path, size_t room);
// Only the owner may enter, read or write the folder from now on.
Errno<void> make_owner_only(const std::filesystem::path& folder);
// The file becomes runnable by everyone and reaches the disk.
Errno<void> seal_executable(const std::filesystem::path& path);
// Puts bytes at path whole or not at all, for its owner alone: written to tmp
// (never through a link, FIFO or other non-file there), flushed to the disk,
// then renamed over path, the rename flushed with the folder. tmp is removed
// when anything fails after it was made.
Errno<void> replace_file_durably(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                 std::string_view bytes);
// Puts bytes in place of the file at rel beneath root, whole or not at all:
// written to a new file in the same folder (for a link, its target's
// folder) that nobody else can open meanwhile, given the old file's
// permissions and, where we may, its owner, flushed to the disk, then renamed
// over the file, the rename flushed with its folder. A file we may not write
// is refused even where its folder would let us replace it; where no new
// file may be made in the folder or put in its place, kNoFileBeside (never
// written in place).
// A temporary name, where one is needed, starts with kSaveTempPrefix.
inline constexpr const char* kSaveTempPrefix = ".corvane-save-";
Errno<void> replace_beneath(const std::filesystem::path& root, std::string_view rel, std::string_view bytes);
// Renamed over to, the rename itself flushed with to's folder so that it
// survives a crash.
Errno<void> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);
// a and b (files or folders, in one file system) swap names in one step,
// flushed like rename_durably; where the file system cannot swap, a moves
// aside, b takes its name and a takes b's.
Errno<void> exchange_durably(const std::filesystem::path& a, const std::filesystem::path& b);
// Every regular file and folder under root (root included, links not
// followed) reaches the disk.
Errno<void> flush_tree(const std::filesystem::path& root);

enum class EntryType { File, Dir, Link, Other };
struct DirEntry {
  std::string name;
  EntryType type;
};
// One folder's entries in the order the file system lists them, "." and ".."
// left out; a link is reported as a link. Stops quietly at a read error.
Errno<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir);

}  // namespace corvane::platform
