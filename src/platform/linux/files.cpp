/*
 * Opens, reads, writes and replaces files on Linux, returning errno values in Errno, plus a few
 * codes of its own that file_error_text turns into sentences. The *_beneath functions keep every
 * path inside a root folder: open_beneath uses openat2 with RESOLVE_BENEATH, and open_fallback
 * checks realpath results against the root where that call is refused. Several of them check an
 * object twice: first through an O_PATH probe that does not act on it, then through fstat on the
 * descriptor really opened, because the path can change between the two. The writers build
 * complete files under temporary or no names and then move them into place with link or rename, so
 * readers see either the old bytes or the new ones.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/os_error.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

// An empty rel means the root itself; openat2 rejects an empty path with ENOENT, so "." is passed
// instead.
std::string rel_or_dot(std::string_view rel) { return rel.empty() ? std::string(".") : std::string(rel); }

// A plain prefix test would count "/a/bc" as beneath "/a/b", so a slash is added first: the prefix
// is "/a/b/". A root of "/" already ends with one, so every absolute path lies beneath it.
bool beneath(const std::string& real_root, const std::string& real) {
  if (real == real_root) return true;
  std::string prefix = real_root.ends_with('/') ? real_root : real_root + "/";
  return real.starts_with(prefix);
}

// realpath resolves every link, "." and ".." in the path. It fails with errno (ENOENT if any part
// is missing), which is passed on as it is.
Errno<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::unexpected(errno);
  return std::string(buf);
}

// Without openat2 (old kernels, filters): resolve with realpath and check the
// result lies beneath root before opening it without following links.
Errno<unique_fd> open_fallback(const fs::path& root, const std::string& rel, int flags, mode_t mode) {
  auto real_root = real_path(root.string());
  if (!real_root) return std::unexpected(real_root.error());
  fs::path full = root / rel;
  std::string target;
  if (auto r = real_path(full.string())) {
    target = *r;
  } else if (r.error() == ENOENT && (flags & O_CREAT)) {
    // A file to be created does not exist yet, so its parent is resolved instead and the last name
    // is appended to the result.
    auto parent = real_path(full.parent_path().string());
    if (!parent) return std::unexpected(parent.error());
    struct stat st{};
    // A dangling link at the end would create a file wherever it points.
    if (::lstat(full.c_str(), &st) == 0) return std::unexpected(EXDEV);
    target = *parent + "/" + full.filename().string();
    if (!beneath(*real_root, *parent)) return std::unexpected(EXDEV);
  } else {
    return std::unexpected(r.error());
  }
  // For an existing file this is the only root check; for a new one, target is the checked parent
  // plus a single name, so it passes.
  if (!beneath(*real_root, target)) return std::unexpected(EXDEV);
  // If the last component has become a link since realpath ran, it is not followed.
  int fd = ::open(target.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(errno);
  return unique_fd(fd);
}

// Opens rel relative to root as an O_PATH handle, so that openat2 resolves every part of rel,
// including links and "..", inside root. RESOLVE_NO_MAGICLINKS also refuses /proc-style links that
// would jump elsewhere. The call is retried on EINTR and EAGAIN.
Errno<unique_fd> open_beneath(const fs::path& root, std::string_view rel_text, int flags, mode_t mode) {
  std::string rel = rel_or_dot(rel_text);
  int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::unexpected(errno);
  unique_fd root_owner(root_fd);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a nonzero mode unless a file may be created, so the mode is passed only with
  // O_CREAT.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
  while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) return unique_fd(static_cast<int>(fd));
  // ENOSYS comes from kernels without openat2, and EPERM from filters that refuse the call; both
  // take the realpath route.
  if (errno == ENOSYS || errno == EPERM) {
    if (flags & O_PATH) flags &= ~(O_NOFOLLOW);
    return open_fallback(root, rel, flags, mode);
  }
  return std::unexpected(errno);
}

// The modification time is kept in milliseconds, for example tv_sec 1 and tv_nsec 500000000 give
// 1500. Times before 1970 (negative seconds) leave mtime_ms at its default.
FileMeta meta_of(const struct stat& st) {
  FileMeta m;
  m.dir = S_ISDIR(st.st_mode);
  m.regular = S_ISREG(st.st_mode);
  m.link = S_ISLNK(st.st_mode);
  m.size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0)
    m.mtime_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  return m;
}

// Accepts a regular file, and a directory only when dir_ok is set. Any other directory gives
// EISDIR, and anything else (FIFO, device, socket, link) gives kNotRegularFile.
Errno<void> expect_file(int fd, bool dir_ok) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISREG(st.st_mode) || (dir_ok && S_ISDIR(st.st_mode))) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  return std::unexpected(kNotRegularFile);
}

// Refuses FIFOs, devices and sockets before opening them for real: opening a
// device can act on it, and a FIFO blocks until its peer comes.
Errno<void> expect_file_beneath(const fs::path& root, std::string_view rel, bool dir_ok) {
  // With O_PATH the object is only looked up, not opened for I/O, so a device or FIFO is not
  // touched.
  auto probe = open_beneath(root, rel, O_PATH, 0);
  // A missing file is no error at this step. The caller's real open decides: read answers ENOENT,
  // and write creates the file.
  if (!probe) return probe.error() == ENOENT ? Errno<void>{} : std::unexpected(probe.error());
  return expect_file(probe->get(), dir_ok);
}

}  // namespace

// Opens a regular file or folder beneath root for reading. It is checked before opening and again
// on the descriptor. O_NONBLOCK keeps a FIFO swapped in between the two steps from blocking.
Errno<unique_fd> open_read_beneath(const fs::path& root, std::string_view rel) {
  if (auto ok = expect_file_beneath(root, rel, true); !ok) return std::unexpected(ok.error());
  auto fd = open_beneath(root, rel, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
  if (!fd) return fd;
  // Swapped for something else since the check.
  if (auto ok = expect_file(fd->get(), true); !ok) return std::unexpected(ok.error());
  return fd;
}

Errno<unique_fd> open_write_beneath(const fs::path& root, std::string_view rel) {
  if (auto ok = expect_file_beneath(root, rel, false); !ok) return std::unexpected(ok.error());
  // Non-blocking: a FIFO put there since the check fails at once without a
  // reader instead of waiting for one.
  auto fd = open_beneath(root, rel, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK, 0666);
  if (!fd) return fd;
  if (auto ok = expect_file(fd->get(), false); !ok) return std::unexpected(ok.error());
  return fd;
}

// Creates each missing folder of rel in turn, beneath root. For example "a/b" checks "a" and then
// "a/b". Empty parts from doubled slashes ("a//b" yields "a/") are skipped. On failure, *failed
// gets the prefix that could not be made.
Errno<void> make_folders_beneath(const fs::path& root, std::string_view rel, std::string* failed) {
  size_t end = 0;
  while (end < rel.size()) {
    // Searching from end + 1 steps past the slash found last time; a slash at position 0 is never
    // treated as a separator.
    end = rel.find('/', end + 1);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view folder = rel.substr(0, end);
    if (folder.empty() || folder.ends_with('/')) continue;
    auto fail = [&](int err) -> Errno<void> {
      if (failed) *failed = std::string(folder);
      return std::unexpected(err);
    };
    auto there = open_beneath(root, folder, O_PATH | O_DIRECTORY, 0);
    if (there) continue;
    if (there.error() != ENOENT) return fail(there.error());
    size_t slash = folder.rfind('/');
    // A top-level name has no parent part, and the empty string opens root itself through
    // rel_or_dot.
    std::string_view parent = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    std::string name(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
    auto dir = open_beneath(root, parent, O_PATH | O_DIRECTORY, 0);
    if (!dir) return fail(dir.error());
    // Made by another program meanwhile is as good; a link put there is
    // checked by the next open beneath root.
    if (::mkdirat(dir->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
    // Reopened beneath root, so a link planted at the new name that leads outside root fails here.
    auto made = open_beneath(root, folder, O_PATH | O_DIRECTORY, 0);
    if (!made) return fail(made.error());
  }
  return {};
}

// Opens a regular file by plain path, with links followed and no root confinement. An O_PATH probe
// rejects non-regular objects before a real open could act on them. The real open is then checked
// again in case the path changed.
Errno<unique_fd> open_regular_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_PATH);
  if (fd < 0) return std::unexpected(errno);
  unique_fd probe(fd);
  if (auto ok = expect_file(probe.get(), false); !ok) return std::unexpected(ok.error());
  fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  unique_fd file(fd);
  if (auto ok = expect_file(file.get(), false); !ok) return std::unexpected(ok.error());
  return file;
}

// Turns the three codes of this platform layer into sentences; every other value goes through
// os_error_text.
std::string file_error_text(int err) {
  switch (err) {
    case kNotRegularFile: return "it is not a regular file";
    case kNoFileBeside:
      return "its folder doesn't let you add or replace files, which saving it safely needs; the file is unchanged";
    case kLinkToNothing: return "it is a link to a file that doesn't exist";
    default: return os_error_text(err);
  }
}

// When follow_last is false, O_PATH with O_NOFOLLOW gives a handle on the link itself, so the
// answer can report link set.
Errno<FileMeta> stat_beneath(const fs::path& root, std::string_view rel, bool follow_last) {
  auto fd = open_beneath(root, rel, O_PATH | (follow_last ? 0 : O_NOFOLLOW), 0);
  if (!fd) return std::unexpected(fd.error());
  return stat_fd(fd->get());
}

Errno<FileMeta> stat_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return meta_of(st);
}

namespace {
// Device and inode name the file. The permission bits, size and nanosecond mtime tell whether it
// changed; for example tv_sec 2 and tv_nsec 5 give 2000000005.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev),
                      static_cast<uint64_t>(st.st_ino),
                      S_ISDIR(st.st_mode),
                      static_cast<uint32_t>(st.st_mode & 07777),
                      static_cast<uint64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
}  // namespace

// lstat is used, so a link is identified as itself and not as its target.
Errno<FileIdentity> identify_path(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return identity_of(st);
}

Errno<FileIdentity> identify_fd(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return identity_of(st);
}

WriteHold hold_against_writers(int fd) {
  // A read lease. Its break is told by a signal (SIGIO, which would end the
  // process, unless another is named); SIGURG is ignored unless handled.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return WriteHold::Unknown;
  // A read lease is granted only while no one has the file open for writing; EAGAIN means someone
  // does. Any other failure leaves the answer Unknown.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return WriteHold::Held;
  return errno == EAGAIN ? WriteHold::BeingWritten : WriteHold::Unknown;
}

// follow chooses stat, which reports a link's target, or lstat, which reports the link.
Errno<FileMeta> stat_path(const fs::path& path, bool follow) {
  struct stat st{};
  int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::unexpected(errno);
  return meta_of(st);
}

// Reads until end of file, failing with EFBIG past limit bytes. Because out never grows beyond
// limit, limit - out.size() cannot wrap: with limit 100, 90 bytes held and 20 more read, the
// result is EFBIG.
Errno<std::string> read_all(int fd, uint64_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    if (static_cast<uint64_t>(n) > limit - out.size()) return std::unexpected(EFBIG);
    out.append(buf, static_cast<size_t>(n));
  }
}

// mkostemp replaces XXXXXX with a unique suffix and creates the file with mode 0600. If writing or
// closing fails, the file is removed and the path is not returned.
Errno<fs::path> write_private_file(const fs::path& dir, std::string_view prefix, std::string_view bytes) {
  std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  unique_fd file(fd);
  auto written = write_all(file.get(), bytes);
  if (!written || ::close(file.release()) != 0) {
    // When the writing succeeded, the failure came from close, so errno holds its reason.
    int err = written ? errno : written.error();
    ::unlink(name.c_str());
    return std::unexpected(err);
  }
  return fs::path(name);
}

// pread can return fewer bytes than asked, so it is called until max bytes have been read or end
// of file is reached. A result below max therefore means the file ended.
Errno<size_t> read_at(int fd, uint64_t offset, char* buf, size_t max) {
  size_t got = 0;
  while (got < max) {
    ssize_t n = ::pread(fd, buf + got, max - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// The buffer is sized to max and then cut to the bytes actually read.
Errno<std::string> read_at(int fd, uint64_t offset, size_t max) {
  std::string out(max, '\0');
  auto got = read_at(fd, offset, out.data(), max);
  if (!got) return std::unexpected(got.error());
  out.resize(*got);
  return out;
}

// The source is left empty so that its destructor unmaps nothing.
MappedFile::MappedFile(MappedFile&& o) noexcept
    : at_(std::exchange(o.at_, nullptr)), size_(std::exchange(o.size_, 0)) {}

// Releases its own mapping before taking the other one.
MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (at_) ::munmap(at_, size_);
    at_ = std::exchange(o.at_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (at_) ::munmap(at_, size_);
}

// mmap rejects a length of 0, so an empty file gets an empty MappedFile. The mapping is private
// and read-only, and MAP_POPULATE reads the pages in at once.
Errno<MappedFile> map_file(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  if (st.st_size == 0) return MappedFile();
  void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) return std::unexpected(errno);
  return MappedFile(at, static_cast<size_t>(st.st_size));
}

namespace {

// Makes folder, and the folders above it that are missing, each with the
// permissions of the one above it: shared with a group when those are.
Errno<void> make_folder_like_above(const fs::path& folder, int depth = 0) {
  // The depth limit of 64, and reaching a path that is its own parent (the file system root), both
  // stop the recursion with ENOENT.
  if (depth > 64 || folder.empty() || folder == folder.parent_path()) return std::unexpected(ENOENT);
  struct stat above{};
  // When the folder above is missing too, it is made first, recursively, and then stat'ed again
  // for its permissions.
  if (::stat(folder.parent_path().c_str(), &above) != 0) {
    if (errno != ENOENT) return std::unexpected(errno);
    if (auto r = make_folder_like_above(folder.parent_path(), depth + 1); !r) return r;
    if (::stat(folder.parent_path().c_str(), &above) != 0) return std::unexpected(errno);
  }
  // A folder that already exists counts as made and keeps its own permissions.
  if (::mkdir(folder.c_str(), 0777) != 0) return errno == EEXIST ? Errno<void>() : std::unexpected(errno);
  (void)::chmod(folder.c_str(), above.st_mode & 07777);
  return {};
}

}  // namespace

// Writes the bytes to a read-only temporary file in the target's folder and hard-links it to path.
// A file already at path is left as it is, and that counts as success. The temporary name is
// removed in every case except a successful rename fallback.
Errno<void> publish_file(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  std::string temp_name = (folder / "tmp_obj_XXXXXX").string();
  int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  // ENOENT from mkostemp means the folder is missing; it is made and the attempt repeated once.
  if (fd < 0 && errno == ENOENT) {
    if (auto r = make_folder_like_above(folder); !r) return r;
    temp_name = (folder / "tmp_obj_XXXXXX").string();
    fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(errno);
  unique_fd file(fd);
  auto written = write_all(file.get(), bytes);
  if (written && ::fchmod(file.get(), 0444) != 0) written = std::unexpected(errno);
  if (written && ::close(file.release()) != 0) written = std::unexpected(errno);
  // EEXIST skips this branch, so the existing file stays and the result is the success from
  // writing.
  if (written && ::link(temp_name.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    // File systems without hard links: the same bytes may replace a file.
    if (::rename(temp_name.c_str(), path.c_str()) == 0) return {};
    written = std::unexpected(errno);
  }
  ::unlink(temp_name.c_str());
  return written;
}

// Writes the bytes to path + ".lock" and renames it over path. O_EXCL makes a second writer fail
// with EEXIST while one is at work. The file gets its folder's permission bits without execute, so
// a folder with 0775 gives 0664. On failure, the lock file made here is removed.
Errno<void> replace_through_lock(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  std::string lock = path.string() + ".lock";
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  unique_fd file(::open(lock.c_str(), kFlags, 0600));
  if (!file && errno == ENOENT) {
    if (auto r = make_folder_like_above(folder); !r) return r;
    file = unique_fd(::open(lock.c_str(), kFlags, 0600));
  }
  if (!file) return std::unexpected(errno);
  struct stat in{};
  Errno<void> written;
  // The folder's mode is read here, before writing, and used for the file's permissions further
  // down.
  if (::stat(folder.c_str(), &in) != 0) written = std::unexpected(errno);
  if (written) written = write_all(file.get(), bytes);
  if (written && ::fchmod(file.get(), in.st_mode & 0666) != 0) written = std::unexpected(errno);
  if (written && ::close(file.release()) != 0) written = std::unexpected(errno);
  if (written && ::rename(lock.c_str(), path.c_str()) == 0) return {};
  if (written) written = std::unexpected(errno);
  ::unlink(lock.c_str());
  return written;
}

std::optional<int64_t> file_birth_ns(const fs::path& path) {
  struct statx st{};
  // Birth time is not kept by every file system; a clear STATX_BTIME bit in the answer means none
  // was given.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME)) return std::nullopt;
  return static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
}

// A null times argument sets both times to now. A missing path is not created and gives false.
bool touch_existing(const fs::path& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

std::optional<std::string> read_proc_file(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // Files are read up to 1 MiB; anything larger, or any failure, gives nullopt.
  auto text = read_all(fd.get(), 1u << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// write may take only part of the bytes, so it is called until all are written. A write of 0 bytes
// is reported as EIO, so the loop cannot spin.
Errno<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Errno<unique_fd> create_private_file(const fs::path& to) {
  // What cannot be removed (a folder) is named in the error, not "exists".
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  // O_EXCL with O_NOFOLLOW fails if anything, including a link, reappears at the name between the
  // unlink and this open. A new file gets mode 0600.
  unique_fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(errno);
  return out;
}

namespace {
// futimens sets both access and modification time, in that order.
Errno<void> set_mtime(int fd, const struct timespec& atime, const struct timespec& mtime) {
  const struct timespec times[2] = {atime, mtime};
  if (::futimens(fd, times) != 0) return std::unexpected(errno);
  return {};
}
}  // namespace

Errno<void> write_with_time(const fs::path& to, std::string_view bytes, int64_t mtime_ns) {
  auto out = create_private_file(to);
  if (!out) return std::unexpected(out.error());
  if (auto w = write_all(out->get(), bytes); !w) return w;
  // Splits nanoseconds into seconds and the rest: 1500000000 gives 1 s and 500000000 ns. The
  // access time is set to the same value.
  const struct timespec at = {static_cast<time_t>(mtime_ns / 1000000000), static_cast<long>(mtime_ns % 1000000000)};
  return set_mtime(out->get(), at, at);
}

// Copies a regular file into a new private file at to and gives the copy the source's access and
// modification times.
Errno<void> copy_with_time(int from, const fs::path& to) {
  struct stat st{};
  if (::fstat(from, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  auto created = create_private_file(to);
  if (!created) return std::unexpected(created.error());
  unique_fd out = std::move(*created);
  loff_t in_at = 0;
  bool kernel_copy = true;
  for (;;) {
    if (kernel_copy) {
      // The kernel advances in_at, and the output's own file position advances with it. Either
      // loop therefore continues exactly where the other stopped. Up to 1 GiB is asked for per
      // call.
      ssize_t n = ::copy_file_range(from, &in_at, out.get(), nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      // Older kernels and some file systems copy only through user space.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return std::unexpected(errno);
      kernel_copy = false;
    }
    char buf[65536];
    ssize_t n = ::pread(from, buf, sizeof buf, in_at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    if (auto w = write_all(out.get(), std::string_view(buf, static_cast<size_t>(n))); !w) return w;
    in_at += n;
  }
  return set_mtime(out.get(), st.st_atim, st.st_mtim);
}

// fdopendir takes over fd, and closedir closes it. Until then fd stays valid for the fstatat calls
// below.
Errno<std::vector<DirEntry>> list_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::Other;
    unsigned char t = e->d_type;
    // Some file systems report no type in readdir, so the entry is stat'ed without following
    // links. An entry that vanished meanwhile is skipped.
    if (t == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (t == DT_DIR) type = EntryType::Dir;
    else if (t == DT_REG) type = EntryType::File;
    else if (t == DT_LNK) type = EntryType::Link;
    out.push_back({std::string(name), type});
  }
  ::closedir(d);
  return out;
}

bool is_executable_file(const fs::path& path) {
  struct stat st{};
  // stat follows links. access checks the real user and group ids, not the effective ones.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Adding or removing entries needs both write and search permission on the folder.
bool can_write_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

Errno<void> append_private(const fs::path& path, std::string_view bytes) {
  // The mode 0600 applies only when the file is created here; an existing file keeps its own.
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(errno);
  return write_all(fd.get(), bytes);
}

Errno<unique_fd> open_private_append_with_room(const fs::path& path, size_t room) {
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno);
  struct stat st{};
  // Blocks past the end, the size left as it is; not every file system can.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
    (void)::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(room));
  return fd;
}

Errno<void> make_owner_only(const fs::path& folder) {
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(errno);
  return {};
}

Errno<void> seal_executable(const fs::path& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // fsync writes the new mode to disk along with the contents.
  if (!fd || ::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// fsync on the folder writes its entries, such as a rename just made, to disk. An empty path means
// the current folder. Failures are ignored.
void flush_folder(const fs::path& folder) {
  unique_fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

}  // namespace

Errno<void> rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  flush_folder(to.parent_path());
  return {};
}

Errno<void> exchange_durably(const fs::path& a, const fs::path& b) {
  // RENAME_EXCHANGE swaps the two names in a single step. Both folders are then flushed, or one
  // when they are the same.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    flush_folder(a.parent_path());
    if (a.parent_path() != b.parent_path()) flush_folder(b.parent_path());
    return {};
  }
  // Only "not supported" errors fall back to three plain renames: a to a.swap, b to a, and a.swap
  // to b.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(errno);
  fs::path aside = a;
  aside += ".swap";
  if (::rename(a.c_str(), aside.c_str()) != 0) return std::unexpected(errno);
  // When the second step fails, a's file is moved back from the .swap name.
  if (::rename(b.c_str(), a.c_str()) != 0) {
    int err = errno;
    (void)::rename(aside.c_str(), a.c_str());
    return std::unexpected(err);
  }
  if (::rename(aside.c_str(), b.c_str()) != 0) return std::unexpected(errno);
  flush_folder(a.parent_path());
  if (a.parent_path() != b.parent_path()) flush_folder(b.parent_path());
  return {};
}

// Walks the tree depth first with lstat, so links are not followed. Each regular file is fsync'ed,
// and each folder after its contents. Other types are skipped. The first failure stops the walk.
Errno<void> flush_tree(const fs::path& root) {
  struct stat st{};
  if (::lstat(root.c_str(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) {
    auto entries = list_dir(root);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries)
      if (auto r = flush_tree(root / e.name); !r) return r;
  } else if (!S_ISREG(st.st_mode)) {
    return {};
  }
  unique_fd fd(::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd || ::fsync(fd.get()) != 0) return std::unexpected(errno);
  return {};
}

namespace {

// The bytes in the new file fd, on the disk before it is named.
Errno<void> write_durably(int fd, std::string_view bytes) {
  // fsync after writing puts the bytes on disk before the caller gives the file its name.
  if (auto ok = write_all(fd, bytes); !ok) return ok;
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

// Writes the bytes to tmp, puts them on disk and renames tmp over path, flushing the folder. The
// result has mode 0600, set on tmp as well when tmp already existed, since O_CREAT's mode applies
// only to a new file.
Errno<void> replace_file_durably(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
  // Non-blocking and no links: a FIFO or link put at the temporary path fails
  // at once instead of hanging the writer or writing elsewhere.
  unique_fd fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd) return std::unexpected(errno);
  // With O_NONBLOCK a FIFO at tmp opens or fails at once; fstat on the descriptor then rejects
  // anything not regular.
  if (auto meta = stat_fd(fd.get()); !meta || !meta->regular)
    return std::unexpected(meta ? kNotRegularFile : meta.error());
  // A partial file (full disk) would hold the space until the next write.
  auto fail_and_clean = [&](int err) -> Errno<void> {
    // The descriptor is closed before the name is removed.
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  };
  ::fchmod(fd.get(), 0600);
  if (auto ok = write_durably(fd.get(), bytes); !ok) return fail_and_clean(ok.error());
  if (::close(fd.release()) != 0) return fail_and_clean(errno);
  if (auto moved = rename_durably(tmp, path); !moved) return fail_and_clean(moved.error());
  return {};
}

namespace {

// Where a file beneath root really is (a link's target), as a folder
// beneath root and a name in it.
struct Place {
  std::string folder;  // rel of the folder, "" for root itself
  std::string name;
};

// Reads the absolute path fd refers to from /proc/self/fd and splits its part below root at the
// last slash. Root "/r" and real "/r/a/b.txt" give folder "a" and name "b.txt". Root itself, or a
// path outside it, gives EXDEV.
Errno<Place> real_place(const fs::path& root, int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not end the text with a NUL, so its length n is used. One byte is kept spare.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(errno);
  std::string real(buf, static_cast<size_t>(n));
  auto real_root = real_path(root.string());
  if (!real_root) return std::unexpected(real_root.error());
  if (real == *real_root || !beneath(*real_root, real)) return std::unexpected(EXDEV);
  std::string rel = real.substr(real_root->size() + (real_root->ends_with('/') ? 0 : 1));
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return Place{"", rel};
  return Place{rel.substr(0, slash), rel.substr(slash + 1)};
}

// kSaveTempPrefix is followed by 16 hex digits of randomness. If getrandom fails, the process id
// shifted up 32 bits is XORed with the current time.
std::string temp_name() {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
    r = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  char name[40];
  std::snprintf(name, sizeof name, "%s%016llx", kSaveTempPrefix, static_cast<unsigned long long>(r));
  return name;
}

// A new file in the folder that nobody else can open while it is written:
// unnamed where the file system allows, else under a temporary name (tmp).
Errno<unique_fd> new_file_in(int dir, mode_t mode, std::string* tmp) {
  // O_TMPFILE makes a file with no name in dir. EOPNOTSUPP comes from file systems without it, and
  // EISDIR or EINVAL from kernels that lack it. Those cases fall back to up to 16 random names
  // made with O_EXCL.
  int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) return unique_fd(fd);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temp_name();
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      *tmp = name;
      return unique_fd(fd);
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Names the unnamed file fd in dir under a temporary name.
Errno<std::string> name_in(int dir, int fd) {
  // linkat on the /proc/self/fd link with AT_SYMLINK_FOLLOW gives the unnamed file a name in dir.
  // A random name is tried up to 16 times while each one already exists.
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temp_name();
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

// Replaces the file at rel beneath root with bytes, following links that stay beneath root. A
// complete new file is built beside the real target and renamed over it, so it is never seen half
// written. An existing file keeps its owner and mode where allowed. EAGAIN means the file changed
// after it was found.
Errno<void> replace_beneath(const fs::path& root, std::string_view rel, std::string_view bytes) {
  // The file as it is now, through any links, which must stay beneath root.
  std::optional<struct stat> old;
  Place place;
  if (auto found = open_beneath(root, rel, O_PATH, 0)) {
    struct stat st{};
    if (::fstat(found->get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
    old = st;
    auto real = real_place(root, found->get());
    if (!real) return std::unexpected(real.error());
    place = std::move(*real);
  } else if (found.error() != ENOENT) {
    return std::unexpected(found.error());
  } else {
    // A link to nothing: where it points is not ours to guess.
    if (open_beneath(root, rel, O_PATH | O_NOFOLLOW, 0)) return std::unexpected(kLinkToNothing);
    // A missing file is created at rel itself: the part before the last slash names its folder.
    size_t slash = rel.rfind('/');
    place.folder = slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
    place.name = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  }
  auto dir = open_beneath(root, place.folder, O_RDONLY | O_DIRECTORY, 0);
  if (!dir) return std::unexpected(dir.error());
  const int d = dir->get();
  if (old) {
    // Still the file that was found, and one we may write: a read-only file
    // stays so even where its folder would let us replace it.
    struct stat now{};
    if (::fstatat(d, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    // The name must still hold the file found at the start; otherwise it was replaced meanwhile
    // and EAGAIN asks for a retry.
    if (now.st_dev != old->st_dev || now.st_ino != old->st_ino) return std::unexpected(EAGAIN);
    // AT_EACCESS checks with the effective ids, the ones the real writes will use.
    if (::faccessat(d, place.name.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(errno);
  }
  // Private until it is complete; a new file gets the usual permissions
  // (the umask applied), an existing one keeps its own.
  std::string tmp;
  auto made = new_file_in(d, old ? 0600 : 0666, &tmp);
  if (!made) {
    int err = made.error();
    // Being refused a new file beside an existing one becomes kNoFileBeside.
    if (old && (err == EACCES || err == EPERM)) return std::unexpected(kNoFileBeside);
    return std::unexpected(err);
  }
  unique_fd fd = std::move(*made);
  auto fail_and_clean = [&](int err) -> Errno<void> {
    fd.reset();
    // An unnamed file has no tmp name; closing it is enough to discard it.
    if (!tmp.empty()) ::unlinkat(d, tmp.c_str(), 0);
    return std::unexpected(err);
  };
  if (auto ok = write_all(fd.get(), bytes); !ok) return fail_and_clean(ok.error());
  // After the writing, which would clear set-id bits: the owner where we may
  // give it, else at least the group, then the permissions.
  if (old) {
    // Giving the file its old owner needs privilege. When that fails, only the group is set, with
    // an owner of -1 meaning unchanged.
    if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0)
      (void)::fchown(fd.get(), static_cast<uid_t>(-1), old->st_gid);
    if (::fchmod(fd.get(), old->st_mode & 07777) != 0) return fail_and_clean(errno);
  }
  // The bytes are on disk before the file gets any name.
  if (::fsync(fd.get()) != 0) return fail_and_clean(errno);
  if (tmp.empty()) {
    auto named = name_in(d, fd.get());
    if (!named) return fail_and_clean(named.error());
    tmp = *named;
  }
  // renameat replaces the old file in one step, so readers see either the old file or the complete
  // new one.
  if (::renameat(d, tmp.c_str(), d, place.name.c_str()) != 0) {
    // A folder that lets us add files but not replace another's (sticky).
    int err = errno;
    return fail_and_clean(old && (err == EACCES || err == EPERM) ? kNoFileBeside : err);
  }
  (void)::fsync(d);
  return {};
}

}  // namespace corvane::platform
