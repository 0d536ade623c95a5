#pragma once
// Files that are not regular files, made at a path: what a hostile or
// careless folder may hold where a file is expected.
#include <filesystem>
#include <functional>
#include <vector>

namespace corvane::test {

struct SpecialFile {
  const char* what;
  // Makes the file at the path. Answers a descriptor to close afterwards (the
  // FIFO's peer, the socket), -1 for none, -2 when this machine does not
  // allow it (creating a device needs privileges).
  std::function<int(const std::filesystem::path&)> make;
};

// A FIFO without a peer, with an idle writer and with an idle reader, a
// character device (/dev/zero's numbers) and a listening-less socket.
std::vector<SpecialFile> special_files();

// Makes each special file at path in turn and runs check while it is there
// (its peer open); kinds this machine does not allow are skipped and said so.
void with_each_special_file(const std::filesystem::path& path, const std::function<void(const char* what)>& check);

}  // namespace corvane::test
