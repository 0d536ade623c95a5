#pragma once
// A minisign key pair made for one test, and signatures in both forms, so
// tests need no key stored anywhere.
#include <array>
#include <cstdint>
#include <string>

namespace corvane::test {

class MinisignSigner {
 public:
  MinisignSigner();
  // base64 of the public-key file, as the updater settings hold it.
  std::string public_key_base64() const;
  std::string public_key_file() const;
  // The signature file's text. `prehashed` signs the BLAKE2b-512 digest.
  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& trusted_comment = "timestamp:1765681200\tfile:corvane") const;
  std::array<uint8_t, 8> key_id{};

 private:
  std::string ed25519(const std::string& msg) const;
  std::array<uint8_t, 32> private_key_{}, public_key_{};
};

}  // namespace corvane::test
