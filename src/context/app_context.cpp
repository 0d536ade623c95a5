#include "context/app_context.h"

#include <algorithm>
#include <random>

#include "context/identity.h"
#include "context/window_icon.h"

namespace corvane {
namespace {

// The command transport is the web view's script message handler, which has
// no URL of its own: the page needs only its own origin.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words;
    std::string word;
    for (char c : policy.substr(start, end - start)) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!word.empty()) words.push_back(std::move(word)), word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (!words.empty()) out.push_back({words[0], {words.begin() + 1, words.end()}});
    start = end + 1;
  }
  return out;
}

// Each token of the text becomes a fresh random number; answers the numbers.
std::vector<uint64_t> replace_nonces(std::string& text, std::string_view token) {
  std::vector<uint64_t> nonces;
  static thread_local std::random_device device;
  size_t pos = 0;
  while ((pos = text.find(token, pos)) != std::string::npos) {
    uint64_t n = (static_cast<uint64_t>(device()) << 32) | device();
    auto digits = std::to_string(n);
    text.replace(pos, token.size(), digits);
    pos += digits.size();
    nonces.push_back(n);
  }
  return nonces;
}

void add_sources(std::vector<Directive>& dirs, std::string_view name, const std::vector<uint64_t>& nonces,
                 const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(dirs.begin(), dirs.end(), [&](const Directive& d) { return d.name == name; });
  if (it == dirs.end()) it = dirs.insert(dirs.end(), Directive{std::string(name), {}});
  for (auto n : nonces) it->sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (const auto& h : hashes) it->sources.push_back(h);
}

}  // namespace

std::string_view security_policy() { return kPolicy; }

std::string policy_for_html(std::string_view policy, std::string& html, const std::vector<std::string>& hashes) {
  auto dirs = parse_policy(policy);
  add_sources(dirs, "script-src", replace_nonces(html, kScriptNonceToken), hashes);
  add_sources(dirs, "style-src", replace_nonces(html, kStyleNonceToken), {});
  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

AppContext build_app_context(const EmbeddedAssetTable& table) {
  AppContext ctx;
  ctx.config.windows.push_back(WindowConfig{});
  ctx.config.version = ctx.product.version = std::string(program_version());
  ctx.config.updater = updater_config();
  ctx.config.security_policy = std::string(kPolicy);
  for (const auto& icon : bundle_icons()) ctx.config.bundle_icons.push_back(icon.path);
  ctx.assets = &table;
  ctx.permissions = &permission_list();
  return ctx;
}

}  // namespace corvane
