#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "context/app_context.h"
#include "core/utf8.h"

namespace corvane {
namespace {

const EmbeddedFile* find_file(const EmbeddedAssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  if (it == table.files.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = stream.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool looks_like_html(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
  auto head = lower(body.substr(i, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

std::optional<std::string> asset_get(const EmbeddedAssetTable& table, std::string_view key) {
  const EmbeddedFile* f = find_file(table, key);
  if (!f) return std::nullopt;
  return decompress(f->brotli);
}

std::vector<std::string> page_script_hashes(const EmbeddedAssetTable& table, std::string_view html_key) {
  std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
  for (const auto& page : table.page_hashes)
    if (page.path == html_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  return utf8_lossy(raw);
}

std::string asset_key(std::string_view name) {
  std::string key;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      auto part = name.substr(start, i - start);
      if (!part.empty() && part != ".") {
        key += '/';
        key += part;
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/" : key;
}

std::string content_type_for(std::string_view request_path, std::string_view body) {
  auto slash = request_path.find_last_of('/');
  auto file = slash == std::string_view::npos ? request_path : request_path.substr(slash + 1);
  auto dot = file.find_last_of('.');
  if (dot != std::string_view::npos) {
    auto ext = lower(file.substr(dot + 1));
    if (ext == "css") return "text/css";
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
  }
  // Otherwise the content decides.
  if (body.starts_with("wOF2") || body.starts_with("wOFF")) return "application/font-woff";
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (looks_like_html(body)) return "text/html";
  return "application/octet-stream";
}

AssetResponse serve_asset(const EmbeddedAssetTable& table, std::string_view url, std::string_view policy) {
  AssetResponse res;
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  if (url.starts_with(kPageOrigin)) url.remove_prefix(kPageOrigin.size());
  res.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));

  if (url.ends_with('/')) url.remove_suffix(1);
  std::string path = percent_decode(url);
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);

  std::string key;
  std::optional<std::string> body;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    key = asset_key(candidate);
    if ((body = asset_get(table, key))) break;
  }
  if (!body) {
    res.status = 500;
    res.content_type = "text/plain";
    res.body = "asset not found: " + path;
    return res;
  }
  if (key.ends_with(".html")) {
    std::string csp = policy_for_html(policy, *body, page_script_hashes(table, key));
    res.headers.emplace_back("Content-Security-Policy", std::move(csp));
  }
  res.content_type = content_type_for(path, *body);
  res.body = std::move(*body);
  return res;
}

}  // namespace corvane
