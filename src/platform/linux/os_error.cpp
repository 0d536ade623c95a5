/*
 * Turns an errno code into a short reason in plain words. Common codes map to fixed phrases, and
 * EACCES and EPERM, like EMFILE and ENFILE, share one phrase. Any other code takes the system's
 * own text from strerror_r, passed through as_reason. last_os_error reads errno at the moment it
 * is called.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include "core/utf8.h"

namespace corvane::platform {

std::string os_error_text(int code) {
  switch (code) {
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "it doesn't exist";
    case ENOTDIR: return "a part of its path is not a folder";
    case EISDIR: return "it is a folder";
    case ENAMETOOLONG: return "its name is too long";
    case ELOOP: return "its path has too many links";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "your disk quota is used up";
    case EROFS: return "the disk is read-only";
    case EIO: return "the disk or device reported an error";
    case EEXIST: return "it already exists";
    case ENOTEMPTY: return "the folder is not empty";
    case EBUSY: return "it is in use";
    case ETXTBSY: return "a running program uses the file";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case ENOMEM: return "there is not enough memory";
    case E2BIG: return "what it was given is too long";
    case ENOEXEC: return "it is not a program";
    case EAGAIN: return "the system is busy; try again";
    case EXDEV: return "it is on another disk";
    case ENXIO:
    case ENODEV: return "there is no such device";
    case EFBIG: return "the file is too large";
    case ETIMEDOUT: return "it took too long";
    case EOPNOTSUPP: return "the system doesn't support it here";
    case EINTR: return "it was interrupted";
    // Unlisted codes, including 0, fall through to the system's text.
    default: break;
  }
  // Rare ones: the system's words, without its number.
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return as_reason(strerror_r(code, buf, sizeof buf));
}

// Must run right after the failing call, before anything else can overwrite errno.
std::string last_os_error() { return os_error_text(errno); }

}  // namespace corvane::platform
