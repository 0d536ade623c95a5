/*
 * Builds a table of non-regular file kinds, each with a maker that creates one at a given path,
 * and runs a check against each kind in turn. with_each_special_file clears the path before each
 * maker, skips a kind whose maker answers -2, and keeps any descriptor the maker answered open
 * while the check runs. It closes that descriptor afterwards and clears the path once more at the
 * end.
 */
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane::test {

std::vector<SpecialFile> special_files() {
  return {
      {"FIFO without a peer", [](const std::filesystem::path& p) { return mkfifo(p.c_str(), 0600) == 0 ? -1 : -2; }},
      {"FIFO with an idle writer",
       [](const std::filesystem::path& p) {
         if (mkfifo(p.c_str(), 0600) != 0) return -2;
         // Opening a FIFO for writing without blocking fails unless a reader holds it open, so a
         // reader is opened first and closed once the writer holds the FIFO.
         int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
         int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
         ::close(reader);
         return writer;
       }},
      {"FIFO with an idle reader",
       [](const std::filesystem::path& p) {
         if (mkfifo(p.c_str(), 0600) != 0) return -2;
         return ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
       }},
      {"character device",
       [](const std::filesystem::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 ? -1 : -2; }},
      {"socket",
       [](const std::filesystem::path& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         if (fd < 0) return -2;
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
         // bind creates the socket file at the path; listen is never called on it.
         if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
         ::close(fd);
         return -2;
       }},
  };
}

void with_each_special_file(const std::filesystem::path& path, const std::function<void(const char* what)>& check) {
  for (const auto& kind : special_files()) {
    // Cleared first because mkfifo, mknod and bind each fail on a path that exists.
    std::filesystem::remove(path);
    int peer = kind.make(path);
    if (peer == -2) {
      // errno is still the value left by the maker's failing call.
      std::printf("skipped %s: %s\n", kind.what, std::strerror(errno));
      continue;
    }
    check(kind.what);
    if (peer >= 0) ::close(peer);
  }
  std::filesystem::remove(path);
}

}  // namespace corvane::test
