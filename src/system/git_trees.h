#pragma once
// The trees of a git index, built in-process as "git write-tree" builds them
// (SHA-1 repositories), and the text of a commit object. Whatever this
// cannot build exactly is refused with the reason, and left to git.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane {

struct NewTree {
  std::string id;  // hex
  std::string content;
};
struct IndexTrees {
  std::string root;  // hex id of the top-level tree
  // The trees the index's cache does not vouch for, children before parents.
  std::vector<NewTree> new_trees;
};

// index: the whole index file (versions 2 to 4). Refused: a checksum that
// does not match, unmerged or intent-to-add entries, sparse or split
// indexes, unknown required extensions, modes other than a file's,
// executable's, link's or submodule's, anything out of order. The checksum
// is left unchecked for an index that git has just written for us alone.
enum class IndexChecksum { Check, Trust };
Result<IndexTrees> trees_of_index(std::string_view index, IndexChecksum checksum = IndexChecksum::Check);

// A starting index for staging with fresher stat data: the user's index
// (its entries and its cache of trees), each entry replaced by the one of
// the same name in previous, a later index of the same repository, when
// both name the same object or object_present says previous's (hex id) is
// still there. The result is meant to carry previous's file time: the
// user's entries left in it have their size cleared, as git clears a racily
// clean entry, so that git looks at their content again. Both indexes must
// be readable as trees_of_index reads them (checksums are not checked) and
// without skip-worktree entries. The result has no checksum (all zero).
//
// carry is asked about each file or link of previous that the user's index
// lacks and that clashes with none of its entries (a file where the other
// has a folder); those it accepts are carried over too when their object
// is there. An empty carry carries none.
struct StartingIndex {
  std::string bytes;
  std::vector<std::string> carried;
};
Result<StartingIndex> index_with_stat_cache(std::string_view user, std::string_view previous,
                                            const std::function<bool(const std::string&)>& object_present,
                                            const std::function<bool(std::string_view)>& carry = {});

// The hex SHA-1 id of a loose object of that type and content.
std::string object_id(std::string_view type, std::string_view content);

// The bytes of a loose object file of that type and content (compressed
// as git compresses loose objects by default); empty when zlib fails.
std::string loose_object(std::string_view type, std::string_view content);

struct CommitText {
  std::string tree;
  std::optional<std::string> parent;
  std::string name, email;  // author and committer
  int64_t seconds = 0;      // since 1970
  int utc_offset_minutes = 0;
  std::string message;      // a final newline is added when missing
};
// The commit object's text as "git commit-tree" writes it (unsigned, UTF-8).
std::string commit_text(const CommitText& c);

}  // namespace corvane
