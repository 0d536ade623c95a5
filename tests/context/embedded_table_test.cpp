/*
 * Checks the linked asset table against itself. Every file must decompress, and each `.js` or
 * `.mjs` file is hashed into a CSP source token. Those tokens must equal the table's stored script
 * hashes as a multiset. The table must also hold `/index.html` and keep its files sorted by path.
 * An empty table skips the test.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "context/assets.h"

namespace corvane {
namespace {

// The 32-byte digest encodes to 44 base64 characters, so the zeroed 64-byte buffer always ends in
// a NUL. The result has the CSP form `'sha256-<base64>'`.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// The table linked into this build (the page build's, or empty when the
// build embeds no page).
TEST(EmbeddedTable, EveryScriptHashMatchesItsFile) {
  const auto& table = embedded_asset_table();
  if (table.files.empty()) GTEST_SKIP() << "this build embeds no page";
  std::vector<std::string> computed;
  for (const auto& f : table.files) {
    auto bytes = asset_get(table, f.path);
    ASSERT_TRUE(bytes) << f.path << " does not decompress";
    if (f.path.ends_with(".js") || f.path.ends_with(".mjs")) computed.push_back(sha256_source(*bytes));
  }
  // Sorting both lists makes the comparison independent of order, while duplicates still count.
  std::vector<std::string> stored(table.script_hashes.begin(), table.script_hashes.end());
  std::sort(computed.begin(), computed.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(computed, stored);
  EXPECT_TRUE(asset_get(table, "/index.html"));
  EXPECT_TRUE(std::is_sorted(table.files.begin(), table.files.end(),
                             [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace corvane
