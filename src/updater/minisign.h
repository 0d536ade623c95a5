#pragma once
// Minisign public keys and signatures, verified with OpenSSL's Ed25519 and
// BLAKE2b-512. Both signature forms are accepted: "Ed" signs the bytes
// themselves, "ED" signs their BLAKE2b-512 digest. The trusted comment is
// covered by the global signature and checked too.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Strict standard base64 (padding required, no line breaks).
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The text of a minisign public-key file, or that text in base64.
Result<PublicKey> parse_public_key(std::string_view text);
// The text of a minisign signature file, or that text in base64.
Result<Signature> parse_signature(std::string_view text);

// The key id in the form minisign prints it (upper-case hex, last byte first).
std::string key_id_text(const std::array<uint8_t, 8>& id);

// Checks `sig` over `data`. Errors name what failed.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same over a file's bytes; the pre-hashed form streams it.
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace corvane::minisign
