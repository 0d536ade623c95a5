/*
 * Makes a fresh Ed25519 key pair and random 8-byte key id with OpenSSL and writes minisign-format
 * public key and signature files from them. Both files start with a two-byte algorithm tag and the
 * key id; the signature file then carries a signature over the data, or over its BLAKE2b-512
 * digest when prehashed, plus a global signature over that signature joined with the trusted
 * comment.
 */
#include "support/minisign_signer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "updater/minisign.h"

namespace corvane::test {

MinisignSigner::MinisignSigner() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  // Ed25519 raw keys are 32 bytes each; n is reset because each call overwrites it with the length
  // written.
  size_t n = 32;
  EVP_PKEY_get_raw_private_key(key, private_key_.data(), &n);
  n = 32;
  EVP_PKEY_get_raw_public_key(key, public_key_.data(), &n);
  EVP_PKEY_free(key);
  RAND_bytes(key_id.data(), static_cast<int>(key_id.size()));
}

std::string MinisignSigner::ed25519(const std::string& msg) const {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key_.data(), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t n = 64;
  // Ed25519 is one-shot in OpenSSL: no digest is given to the init, and EVP_DigestSign signs the
  // whole message at once, giving 64 bytes.
  if (!key || !ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

std::string MinisignSigner::public_key_file() const {
  std::string raw = "Ed";
  // Key file payload: "Ed", 8 bytes of key id, 32 bytes of public key, 42 bytes before base64.
  raw.append(reinterpret_cast<const char*>(key_id.data()), 8);
  raw.append(reinterpret_cast<const char*>(public_key_.data()), 32);
  return "untrusted comment: minisign public key " + minisign::key_id_text(key_id) + "\n" +
         minisign::base64_encode(raw) + "\n";
}

// Encodes the whole key file text, comment line included, not just the key bytes.
std::string MinisignSigner::public_key_base64() const { return minisign::base64_encode(public_key_file()); }

std::string MinisignSigner::sign(const std::string& data, bool prehashed, const std::string& trusted_comment) const {
  std::string message = data;
  if (prehashed) {
    message.assign(64, '\0');
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(message.data()), &n, EVP_blake2b512(),
               nullptr);
  }
  std::string sig = ed25519(message);
  // "ED" marks a prehashed signature, "Ed" a signature over the data itself; the payload is tag,
  // key id and 64-byte signature, 74 bytes.
  std::string raw = prehashed ? "ED" : "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), 8);
  raw += sig;
  // The global signature covers the data signature followed by the trusted comment, so the comment
  // can't be swapped without failing verification.
  std::string global = ed25519(sig + trusted_comment);
  return "untrusted comment: signature from minisign secret key\n" + minisign::base64_encode(raw) +
         "\ntrusted comment: " + trusted_comment + "\n" + minisign::base64_encode(global) + "\n";
}

}  // namespace corvane::test
