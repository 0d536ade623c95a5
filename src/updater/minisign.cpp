#include "updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace corvane::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kReadChunk = 1 << 16;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Either the file's text or its base64 form.
Result<std::string> file_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded || !decoded->starts_with(kUntrusted)) return fail("not a minisign file");
  return decoded;
}

Result<void> ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return fail("unusable public key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail("signature check could not start");
  int r = EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
  if (r != 1) return fail("bad signature");
  return {};
}

Result<void> check_key_id(const PublicKey& key, const Signature& sig) {
  if (key.key_id != sig.key_id)
    return fail("The signature was made with key " + key_id_text(sig.key_id) + ", not the trusted key " +
                key_id_text(key.key_id));
  return {};
}

Result<void> check_global(const PublicKey& key, const Signature& sig) {
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), signed_part)) return fail("bad trusted comment");
  return {};
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return fail("bad base64");
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return fail("bad base64");
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) return fail("bad base64");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return fail("bad base64");
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = id.size(); i-- > 0;) {
    out += hex[id[i] >> 4];
    out += hex[id[i] & 15];
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return fail("The public key is not a minisign public key");
  auto lines = lines_of(*file);
  auto raw = lines.size() == 2 ? base64_decode(lines[1]) : fail("");
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return fail("The public key is not a minisign public key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  auto file = file_text(text);
  const std::string bad = "The signature is not a minisign signature";
  if (!file) return fail(bad);
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted)) return fail(bad);
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(bad);
  Signature s;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") s.prehashed = true;
  else if (alg != "Ed") return fail("The signature uses an unknown algorithm");
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  std::string digest;
  std::string_view message = data;
  if (sig.prehashed) {
    digest.resize(64);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &n, EVP_blake2b512(),
                   nullptr) != 1)
      return fail("The signature verification failed");
    message = digest;
  }
  if (!ed25519_verify(key.key, sig.signature.data(), message)) return fail("The signature verification failed");
  if (!check_global(key, sig)) return fail("The signature verification failed: the trusted comment was altered");
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  if (!sig.prehashed) {
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return verify(key, sig, data);
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return fail("The signature verification failed");
  std::vector<char> buf(kReadChunk);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  std::string digest(64, '\0');
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &n);
  if (!ed25519_verify(key.key, sig.signature.data(), digest)) return fail("The signature verification failed");
  if (!check_global(key, sig)) return fail("The signature verification failed: the trusted comment was altered");
  return {};
}

}  // namespace corvane::minisign
