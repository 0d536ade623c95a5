/*
 * Parses a git index file and builds its tree objects in-process, in the byte layout "git
 * write-tree" produces. read_index checks the header, entries and extensions and returns an Index
 * whose entry names and ids point into the caller's bytes (or into Index::names for version 4), so
 * those bytes must outlive it. TreeBuilder walks the sorted entries recursively and reuses a
 * folder's id from the cache-tree whenever the cache still vouches for it. index_with_stat_cache
 * merges two indexes in name order into a fresh version 2 index, and marks each cached folder
 * holding a changed path as not valid.
 */
#include "system/git_trees.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace corvane {
namespace {

// Raw SHA-1 length; the index trailer checksum has the same length.
constexpr size_t kIdSize = 20;
// The code reads mode at byte 24, the object id at 40, flags at 60 and the size at 36 of this
// part.
constexpr size_t kEntryFixed = 62;  // stat data, mode, id and flags before the name
constexpr uint16_t kNameMask = 0x0fff;
constexpr uint16_t kStageMask = 0x3000;
// Tested on the first flags word; kIntentToAdd and kSkipWorktree are bits of the second word that
// follows it, so sharing 0x4000 with kSkipWorktree is no clash.
constexpr uint16_t kExtended = 0x4000;
constexpr uint16_t kIntentToAdd = 0x2000;
constexpr uint16_t kSkipWorktree = 0x4000;
// Deeper cache-tree nesting than any file system allows is a broken index.
constexpr int kMaxDepth = 4096;

using Id = const unsigned char*;

// Big-endian read, e.g. bytes 00 00 01 02 give 258.
uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Returns the raw 20-byte digest of a followed by b, or an empty string when SHA-1 cannot be
// fetched or any step fails; build tests for that empty result.
std::string sha1(std::string_view a, std::string_view b = {}) {
  // Looked up once: a lookup by name on every use costs more than hashing
  // a small tree.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  // The context is freed on every return path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &n) != 1 || n != kIdSize)
    return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

// Two lowercase digits per byte, e.g. 0xa5 gives "a5".
std::string hex(std::string_view raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// name, id and raw are views into the parsed bytes or Index::names, valid only while those live.
struct Entry {
  std::string_view name;
  uint32_t mode;
  Id id;
  const unsigned char* raw;  // the fixed part: stat data, mode, id, flags
};

// id points into the index bytes and is set only for valid nodes; children are sorted by name once
// read.
struct CacheNode {
  std::string_view name;
  int64_t entries = -1;  // negative: not valid
  Id id = nullptr;
  std::vector<CacheNode> children;
};

struct Index {
  bool extended = false;  // some entry has extended flags
  std::string names;  // version 4 only: the names as they are after expansion
  std::vector<Entry> entries;
  std::optional<CacheNode> cache;
};

// git's offset varint of index version 4.
std::optional<uint64_t> read_varint(const unsigned char*& p, const unsigned char* end) {
  // Each continuation byte adds one before shifting, so bytes 0x80 0x00 decode to (0+1)<<7 = 128,
  // not 0; the 2^56 guard stops the shift from overflowing.
  if (p >= end) return std::nullopt;
  unsigned char c = *p++;
  uint64_t value = c & 127;
  while (c & 128) {
    if (p >= end || value >= (uint64_t(1) << 56)) return std::nullopt;
    c = *p++;
    value = ((value + 1) << 7) | (c & 127);
  }
  return value;
}

// A tree entry's mode as git writes it: octal, no leading zero.
const char* mode_text(uint32_t mode) {
  switch (mode) {
    case 0100644: return "100644";
    case 0100755: return "100755";
    case 0120000: return "120000";
    case 0160000: return "160000";
    // Folders are written without a leading zero, matching git's tree format.
    case 040000: return "40000";
    default: return nullptr;
  }
}

// Folders never appear as index entries; only the four file kinds pass.
bool allowed_mode(uint32_t mode) { return mode != 040000 && mode_text(mode); }

// One cache-tree node and its subtrees: "<name>\0<entries> <subtrees>\n",
// then the tree id when the node is valid.
bool read_cache_node(const unsigned char*& p, const unsigned char* end, CacheNode& node, int depth) {
  // Bounds recursion so a crafted chain of nested nodes cannot exhaust the stack.
  if (depth > kMaxDepth) return false;
  auto nul = static_cast<const unsigned char*>(std::memchr(p, 0, end - p));
  if (!nul) return false;
  node.name = std::string_view(reinterpret_cast<const char*>(p), nul - p);
  p = nul + 1;
  // Reads an optional '-' and digits up to the terminator; digits stop being taken past 2^40, so
  // an overlong number fails on the terminator check. "-1 3\n" gives entries -1 and 3 subtrees.
  auto number = [&](unsigned char until) -> std::optional<int64_t> {
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    int64_t v = 0;
    const unsigned char* start = p;
    while (p < end && *p >= '0' && *p <= '9' && v < (int64_t(1) << 40)) v = v * 10 + (*p++ - '0');
    if (p == start || p >= end || *p != until) return std::nullopt;
    ++p;
    return negative ? -v : v;
  };
  auto entries = number(' ');
  auto subtrees = entries ? number('\n') : std::nullopt;
  if (!subtrees || *subtrees < 0) return false;
  node.entries = *entries;
  // A negative entry count means the node is invalid and no id follows.
  if (node.entries >= 0) {
    if (end - p < static_cast<ptrdiff_t>(kIdSize)) return false;
    node.id = p;
    p += kIdSize;
  }
  // Clamping by the remaining bytes keeps a huge subtree count from allocating before the size
  // check rejects it.
  node.children.resize(static_cast<size_t>(std::min<int64_t>(*subtrees, end - p)));
  if (node.children.size() != static_cast<size_t>(*subtrees)) return false;
  for (auto& child : node.children)
    if (!read_cache_node(p, end, child, depth + 1)) return false;
  // Sorted so TreeBuilder can binary-search a folder's node.
  std::sort(node.children.begin(), node.children.end(),
            [](const CacheNode& a, const CacheNode& b) { return a.name < b.name; });
  return true;
}

Result<Index> read_index(std::string_view bytes, IndexChecksum checksum) {
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header (12 bytes) and the trailer checksum must both fit.
  if (bytes.size() < 12 + kIdSize || std::memcmp(data, "DIRC", 4) != 0) return fail("not an index file");
  uint32_t version = be32(data + 4);
  if (version < 2 || version > 4) return fail("index version " + std::to_string(version));
  // Entries and extensions are parsed only up to the trailer.
  const unsigned char* end = data + bytes.size() - kIdSize;
  std::string_view trailer = bytes.substr(bytes.size() - kIdSize);
  // Newer git may leave the checksum out (all zero) to save its cost.
  if (checksum == IndexChecksum::Check && trailer != std::string(kIdSize, '\0') &&
      sha1(bytes.substr(0, bytes.size() - kIdSize)) != trailer)
    return fail("index checksum mismatch");

  Index index;
  uint32_t count = be32(data + 8);
  // Each entry needs at least kEntryFixed bytes, so a larger count cannot fit in the data.
  if (count > (end - data) / kEntryFixed) return fail("index entry count too large");
  index.entries.reserve(count);
  const unsigned char* p = data + 12;
  // Version 4 names are built in Index::names, which may move as it grows:
  // they are found by their position until all are read.
  std::vector<size_t> expanded_at;
  if (version == 4) expanded_at.reserve(count);
  std::string_view previous;
  size_t previous_at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - p < static_cast<ptrdiff_t>(kEntryFixed)) return fail("index entry cut short");
    const unsigned char* raw = p;
    uint32_t mode = be32(p + 24);
    Id id = p + 40;
    uint16_t flags = be16(p + 60);
    size_t fixed = kEntryFixed;
    // Nonzero stage bits mean a conflicted path, which has no single tree entry.
    if (flags & kStageMask) return fail("unmerged entry");
    if (flags & kExtended) {
      if (version < 3 || end - p < static_cast<ptrdiff_t>(kEntryFixed + 2)) return fail("bad extended flags");
      uint16_t extended = be16(p + kEntryFixed);
      if (extended & kIntentToAdd) return fail("intent-to-add entry");
      // Skip-worktree is the only extended flag accepted.
      if (extended & ~kSkipWorktree) return fail("unknown entry flags");
      index.extended = true;
      fixed += 2;
    }
    if (!allowed_mode(mode)) return fail("entry mode " + std::to_string(mode));
    // An all-zero id names no object and could not be written into a tree.
    if (std::all_of(id, id + kIdSize, [](unsigned char c) { return c == 0; })) return fail("entry without object");
    const unsigned char* name = p + fixed;
    std::string_view current;
    if (version == 4) {
      // The name is the previous one less its last strip bytes, then the rest.
      auto strip = read_varint(name, end);
      // The prefix kept from the previous name cannot be longer than that name.
      if (!strip || *strip > previous.size()) return fail("bad name compression");
      auto nul = static_cast<const unsigned char*>(std::memchr(name, 0, end - name));
      if (!nul) return fail("index entry cut short");
      // The kept prefix is copied from the previous name already inside names; the destination
      // lies past it, so the ranges never overlap.
      size_t at = index.names.size(), keep = previous.size() - *strip;
      index.names.resize(at + keep);
      std::memcpy(index.names.data() + at, index.names.data() + previous_at, keep);
      index.names.append(reinterpret_cast<const char*>(name), nul - name);
      expanded_at.push_back(at);
      // resize and append may have moved the buffer, so previous is re-pointed before the ordering
      // check below uses it.
      previous = std::string_view(index.names).substr(previous_at, previous.size());
      previous_at = at;
      current = std::string_view(index.names).substr(at);
      p = nul + 1;
    } else {
      auto nul = static_cast<const unsigned char*>(std::memchr(name, 0, end - name));
      if (!nul) return fail("index entry cut short");
      size_t len = nul - name;
      // Entries are padded with one to eight NULs to a multiple of 8: fixed 62 and a 5-byte name
      // give (62+5+8)&~7 = 72, i.e. 5 NULs.
      size_t size = (fixed + len + 8) & ~size_t(7);
      if (static_cast<size_t>(end - p) < size) return fail("index entry cut short");
      current = std::string_view(reinterpret_cast<const char*>(name), len);
      p += size;
    }
    // The length field holds at most 0xfff; longer names store 0xfff.
    if ((flags & kNameMask) != std::min<size_t>(current.size(), kNameMask)) return fail("entry name length mismatch");
    // Names must be strictly ascending byte strings, which rules out duplicates and lets builders
    // find folders as contiguous runs.
    if (current.empty() || (i > 0 && !(previous < current))) return fail("entries out of order");
    index.entries.push_back({current, mode, id, raw});
    previous = current;
  }
  // Only now is names final, so every version 4 view is rebuilt from its stored position.
  for (size_t i = 0; i < expanded_at.size(); ++i)
    index.entries[i].name = std::string_view(index.names).substr(expanded_at[i], index.entries[i].name.size());

  // Each extension is a 4-byte signature, a 4-byte size and its data.
  while (p < end) {
    if (end - p < 8) return fail("extension cut short");
    std::string_view signature(reinterpret_cast<const char*>(p), 4);
    uint32_t size = be32(p + 4);
    p += 8;
    if (static_cast<uint64_t>(end - p) < size) return fail("extension cut short");
    if (signature == "TREE") {
      const unsigned char* at = p;
      CacheNode root;
      // git reads an index whose cache cannot be parsed as one without it.
      if (read_cache_node(at, p + size, root, 0)) index.cache = std::move(root);
    } else if (signature[0] < 'A' || signature[0] > 'Z') {
      return fail("index extension " + std::string(signature));
    }
    p += size;
  }
  return index;
}

// Builds the tree of entries [from, to), which all start with the folder
// prefix of prefix_len bytes; node is the cache's record of that folder.
class TreeBuilder {
 public:
  TreeBuilder(const Index& index, IndexTrees& out) : index_(index), out_(out) {}

  // Each tree record is "<mode> <name>\0" followed by the raw 20-byte id, in entry order.
  Result<std::string> build(size_t from, size_t to, size_t prefix_len, const CacheNode* node) {
    std::string content;
    content.reserve((to - from) * 48);
    std::string_view last;
    size_t i = from;
    while (i < to) {
      const Entry& e = index_.entries[i];
      std::string_view name = e.name.substr(prefix_len);
      size_t slash = name.find('/');
      std::string built;
      Id id = e.id;
      uint32_t mode = e.mode;
      if (slash == std::string_view::npos) {
        ++i;
      } else {
        name = name.substr(0, slash);
        size_t sub_prefix = prefix_len + slash + 1;
        std::string_view folder = e.name.substr(0, sub_prefix);
        size_t j = i + 1;
        while (j < to && index_.entries[j].name.starts_with(folder)) ++j;
        const CacheNode* sub = nullptr;
        if (node) {
          auto found = std::lower_bound(node->children.begin(), node->children.end(), name,
                                        [](const CacheNode& c, std::string_view n) { return c.name < n; });
          if (found != node->children.end() && found->name == name) sub = &*found;
        }
        // The cached id is reused only if the node is valid and covers exactly the j - i entries
        // found here.
        if (sub && sub->entries >= 0 && static_cast<size_t>(sub->entries) == j - i) {
          id = sub->id;
        } else {
          auto made = build(i, j, sub_prefix, sub);
          if (!made) return made;
          built = std::move(*made);
          // id points into built, which stays alive until its bytes are appended below.
          id = reinterpret_cast<Id>(built.data());
        }
        mode = 040000;
        i = j;
      }
      // A file and a folder of the same name cannot both be in a tree.
      if (name == last) return fail("file and folder named alike: " + std::string(name));
      last = name;
      content.append(mode_text(mode)).append(" ").append(name).push_back('\0');
      content.append(reinterpret_cast<const char*>(id), kIdSize);
    }
    // The object id hashes the header "tree <size>\0" followed by the content.
    std::string id = sha1("tree " + std::to_string(content.size()) + std::string(1, '\0'), content);
    if (id.empty()) return fail("SHA-1 not available");
    // Subtrees are pushed during recursion before their parent, so children precede parents.
    out_.new_trees.push_back({hex(id), std::move(content)});
    return id;
  }

 private:
  const Index& index_;
  IndexTrees& out_;
};

// The cache's record with every folder holding a changed path marked as
// not valid; changed is in index order.
void write_cache_node(const CacheNode& node, std::string_view prefix, const std::vector<std::string_view>& changed,
                      std::string& out) {
  // changed is sorted, so the first path at or after prefix tells whether any lies under it; e.g.
  // prefix "src/" with {"a", "src/x"} finds "src/x" and marks the node invalid. The root's empty
  // prefix is invalidated by any change.
  auto first = std::lower_bound(changed.begin(), changed.end(), prefix);
  bool valid = node.entries >= 0 && (first == changed.end() || !first->starts_with(prefix));
  out.append(node.name).push_back('\0');
  out.append(std::to_string(valid ? node.entries : -1)).append(" ").append(std::to_string(node.children.size()));
  out.push_back('\n');
  if (valid) out.append(reinterpret_cast<const char*>(node.id), kIdSize);
  for (const auto& child : node.children)
    write_cache_node(child, std::string(prefix) + std::string(child.name) + "/", changed, out);
}

std::string be32_bytes(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

}  // namespace

// Empty when SHA-1 is unavailable, since hex of an empty digest is empty.
std::string object_id(std::string_view type, std::string_view content) {
  return hex(sha1(std::string(type) + " " + std::to_string(content.size()) + std::string(1, '\0'), content));
}

Result<IndexTrees> trees_of_index(std::string_view bytes, IndexChecksum checksum) {
  auto index = read_index(bytes, checksum);
  if (!index) return fail(index.error());
  IndexTrees out;
  const CacheNode* root = index->cache ? &*index->cache : nullptr;
  // When the root cache covers every entry, its id is the answer and no tree is built.
  if (root && root->entries >= 0 && static_cast<size_t>(root->entries) == index->entries.size()) {
    out.root = hex(std::string_view(reinterpret_cast<const char*>(root->id), kIdSize));
    return out;
  }
  TreeBuilder builder(*index, out);
  auto id = builder.build(0, index->entries.size(), 0, root);
  if (!id) return fail(id.error());
  out.root = hex(*id);
  return out;
}

// Header "<type> <size>\0" plus content, deflated with zlib at its fastest level.
std::string loose_object(std::string_view type, std::string_view content) {
  std::string whole = std::string(type) + " " + std::to_string(content.size());
  whole.push_back('\0');
  whole.append(content);
  uLongf size = compressBound(whole.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(whole.data()), whole.size(),
                Z_BEST_SPEED) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

std::string commit_text(const CommitText& c) {
  int offset = c.utc_offset_minutes;
  char zone[16];
  // Minutes to ±HHMM, e.g. -330 gives "-0530".
  std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
  std::string ident = c.name + " <" + c.email + "> " + std::to_string(c.seconds) + " " + zone;
  std::string text = "tree " + c.tree + "\n";
  if (c.parent) text += "parent " + *c.parent + "\n";
  text += "author " + ident + "\ncommitter " + ident + "\n\n" + c.message;
  // An empty message already ends in the blank line's '\n', so nothing is added.
  if (text.back() != '\n') text.push_back('\n');
  return text;
}

Result<StartingIndex> index_with_stat_cache(std::string_view user, std::string_view previous,
                                            const std::function<bool(const std::string&)>& object_present,
                                            const std::function<bool(std::string_view)>& carry) {
  // git does not check an index's checksum when it reads one either.
  auto from = read_index(user, IndexChecksum::Trust);
  if (!from) return fail(from.error());
  auto kept = read_index(previous, IndexChecksum::Trust);
  if (!kept) return fail(kept.error());
  // Entries are re-emitted as 62-byte version 2 records, which cannot carry extended flags.
  if (from->extended || kept->extended) return fail("skip-worktree entries");
  const auto& users = from->entries;
  const auto& laters = kept->entries;
  auto present = [&](const Entry& e) {
    return object_present(hex(std::string_view(reinterpret_cast<const char*>(e.id), kIdSize)));
  };
  auto users_have = [&](std::string_view name) {
    return std::lower_bound(users.begin(), users.end(), name,
                            [](const Entry& e, std::string_view n) { return e.name < n; });
  };
  // A file of the user's index where the carried entry has a folder, or the
  // other way round.
  auto clashes = [&](std::string_view name) {
    // For "a/b" it looks for user entries under "a/b/" and for a user file named exactly "a".
    std::string folder = std::string(name) + "/";
    if (auto at = users_have(folder); at != users.end() && at->name.starts_with(folder)) return true;
    for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
      if (auto at = users_have(name.substr(0, slash)); at != users.end() && at->name == name.substr(0, slash))
        return true;
    return false;
  };

  StartingIndex result;
  std::string& out = result.bytes;
  // Version 2 header; the zero count is replaced once all entries are emitted.
  out = "DIRC" + be32_bytes(2) + be32_bytes(0);  // the count, once known
  out.reserve(user.size() + 4096);
  uint32_t count = 0;
  auto emit = [&](const Entry& e, bool smudge) {
    size_t at = out.size();
    out.append(reinterpret_cast<const char*>(e.raw), kEntryFixed);
    // Judged against the later index's time, the user's own stat data is
    // not trusted: its size is cleared as git clears a racily clean one.
    if (smudge) std::memset(out.data() + at + 36, 0, 4);
    out.append(e.name);
    // The same padding rule as version 2 reading, computed from the name length.
    out.append(((kEntryFixed + e.name.size() + 8) & ~size_t(7)) - kEntryFixed - e.name.size(), '\0');
    ++count;
  };
  std::vector<std::string_view> changed;
  size_t i = 0, k = 0;
  // A merge of two name-sorted lists, so out stays sorted and changed is built in order.
  while (i < users.size() || k < laters.size()) {
    // A name only the later index has: carried over only if it is a file or link, clashes with
    // nothing and carry accepts it.
    if (k < laters.size() && (i == users.size() || laters[k].name < users[i].name)) {
      const Entry& later = laters[k++];
      bool file = later.mode == 0100644 || later.mode == 0100755 || later.mode == 0120000;
      if (carry && file && !clashes(later.name) && carry(later.name) && present(later)) {
        emit(later, false);
        changed.push_back(later.name);
        result.carried.emplace_back(later.name);
      }
      continue;
    }
    const Entry& e = users[i++];
    const Entry* use = &e;
    if (k < laters.size() && laters[k].name == e.name) {
      const Entry& newer = laters[k++];
      bool same = newer.mode == e.mode && std::memcmp(newer.id, e.id, kIdSize) == 0;
      // The later entry wins when it names the same object, or when its object is still present.
      if (same || present(newer)) use = &newer;
      if (use == &newer && !same) changed.push_back(e.name);
    }
    // Only the user's own entries are smudged; the later index's stat data is kept.
    emit(*use, use == &e);
  }
  out.replace(8, 4, be32_bytes(count));
  if (from->cache) {
    std::string cache;
    // The user's cache is written with every folder above a changed or carried path invalidated.
    write_cache_node(*from->cache, "", changed, cache);
    out.append("TREE").append(be32_bytes(static_cast<uint32_t>(cache.size()))).append(cache);
  }
  // No checksum (all zero), as git writes with index.skipHash: this index
  // is read once, by git, a moment later.
  out.append(kIdSize, '\0');
  return result;
}

}  // namespace corvane
