/*
 * Checks the serving of embedded assets, the content security policy built for HTML, percent
 * decoding, the command permission list, the opener URL check and the app context. Most tests
 * share one small table built by `page()`, whose files are Brotli-packed and keyed by sorted path,
 * like the page build's. Each test compares the status, body, content type and headers that
 * `serve_asset` gives for a URL.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "context/app_context.h"
#include "context/assets.h"
#include "context/permissions.h"
#include "context/window_icon.h"

namespace corvane {
namespace {

// `size` goes in as the buffer's capacity and comes back as the compressed length, which the
// resize trims to. A failed compression is recorded but does not stop the test.
std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Besides being `/index.html`, this is the body every unknown path falls back to.
const std::string kIndex = "<!doctype html><html><head><script type=\"module\" src=\"/assets/index-a.js\"></script>";

// A small table shaped like the page build's: sorted keys, Brotli bytes.
struct Fixture {
  std::map<std::string, std::string> packed;
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> hashes{"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
  std::vector<PageHashes> pages{{"/index.html", {}}};
  EmbeddedAssetTable table;

  // A `std::map` iterates in key order, so `files` comes out sorted by path, as the table
  // requires.
  explicit Fixture(std::map<std::string, std::string> files_by_key) {
    for (auto& [k, v] : files_by_key) packed[k] = brotli(v);
    for (auto& [k, v] : packed) files.push_back({k, v});
    table = {files, hashes, pages};
  }
};

// This is a function-local static, so it is built on first use and shared by every test here.
Fixture& page() {
  static Fixture f({{"/index.html", kIndex},
                    {"/assets/index-a.js", "export const a = 1;\n"},
                    {"/assets/a-b.js", "export const b = 2;\n"},
                    {"/assets/keys-c.css", ".x{}"},
                    {"/assets/inter-d.woff2", std::string("wOF2\0\1\0\0", 8)},
                    {"/assets/logo-e.svg", "<svg/>"},
                    {"/docs/index.html", "<html>docs</html>"},
                    {"/blob", std::string("\1\2\3", 3)}});
  return f;
}

std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

// The cases trace the path rules. An empty path, `/` and `/index` give the page, while `/docs/`
// gives `/docs/index.html`. A query and fragment are dropped, `%2D` decodes to `-`, and a
// backslash acts as a slash. `/INDEX.HTML` misses the exact key and falls back to the page, yet is
// still typed `text/html` from its extension.
TEST(ServeAsset, AnswersByPathWithFallbacksAndTypes) {
  struct Case {
    std::string url;
    std::string body;
    std::string type;
  };
  const std::string js = "export const a = 1;\n";
  const Case cases[] = {
      {"corvane://localhost", kIndex, "text/html"},
      {"corvane://localhost/", kIndex, "text/html"},
      {"corvane://localhost/index", kIndex, "text/html"},
      {"corvane://localhost/docs/", "<html>docs</html>", "text/html"},
      {"corvane://localhost/nowhere/", kIndex, "text/html"},
      {"corvane://localhost/assets/index-a.js", js, "text/javascript"},
      {"corvane://localhost/assets/keys-c.css?v=1#top", ".x{}", "text/css"},
      {"corvane://localhost/assets/a%2Db.js", "export const b = 2;\n", "text/javascript"},
      // An unknown script is answered with the page, typed by its extension.
      {"corvane://localhost/assets/missing.js", kIndex, "text/javascript"},
      // Keys are exact; the extension's case is not.
      {"corvane://localhost/INDEX.HTML", kIndex, "text/html"},
      {"corvane://localhost/assets/inter-d.woff2", std::string("wOF2\0\1\0\0", 8), "application/font-woff"},
      {"corvane://localhost/assets/logo-e.svg", "<svg/>", "image/svg+xml"},
      {"corvane://localhost/blob", std::string("\1\2\3", 3), "application/octet-stream"},
      {"corvane://localhost/assets\\index-a.js", js, "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = serve_asset(page().table, c.url, security_policy());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "corvane://localhost");
  }
}

// The stored script hashes go into `script-src` on HTML responses only. A script response carries
// no policy header.
TEST(ServeAsset, HtmlCarriesThePolicyWithTheScriptHashes) {
  auto r = serve_asset(page().table, "corvane://localhost/", security_policy());
  std::string csp = header(r, "Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  auto js = serve_asset(page().table, "corvane://localhost/assets/index-a.js", security_policy());
  EXPECT_EQ(header(js, "Content-Security-Policy"), "<none>");
}

// Without `/index.html` the fallback has nothing to serve, so the answer is a 500 naming the
// decoded path without its leading slash. The root asks for `index.html`, and `%20` becomes a
// space. The CORS header is still sent.
TEST(ServeAsset, WithoutIndexHtmlAnswers500) {
  Fixture broken(std::map<std::string, std::string>{{"/assets/index-a.js", "x"}});
  for (auto [url, path] : {std::pair{"corvane://localhost/", "index.html"}, {"corvane://localhost/a%20b", "a b"}}) {
    auto r = serve_asset(broken.table, url, security_policy());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, std::string("asset not found: ") + path);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "corvane://localhost");
  }
}

// Lower-case hex decodes (`%2f` gives `/`). A byte that makes invalid UTF-8 becomes U+FFFD, while
// a trailing `%` or a non-hex pair stays as written. `asset_key` turns backslashes into slashes,
// collapses repeated slashes, drops `.` segments and adds a leading slash.
TEST(ServeAsset, DecodesEscapesAndReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode("a%2Db%2fc"), "a-b/c");
  EXPECT_EQ(percent_decode("%E2%80%94"), "\u2014");
  EXPECT_EQ(percent_decode("%FFx"), "\uFFFDx");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
  EXPECT_EQ(asset_key("a\\b//./c"), "/a/b/c");
}

TEST(Policy, NonceTokensBecomeFreshNonces) {
  std::string html = std::string("<script nonce=\"") + std::string(kScriptNonceToken) + "\"></script><style nonce=\"" +
                     std::string(kStyleNonceToken) + "\"></style>";
  // The tokens are replaced inside these strings. The two calls give different policies, so each
  // call makes fresh nonces. HTML with no tokens and no hashes gets the base policy back
  // unchanged.
  std::string first = html, second = html;
  auto p1 = policy_for_html(security_policy(), first, {"'sha256-x'"});
  auto p2 = policy_for_html(security_policy(), second, {"'sha256-x'"});
  EXPECT_EQ(first.find(kScriptNonceToken), std::string::npos);
  EXPECT_NE(p1, p2);
  EXPECT_NE(p1.find("script-src 'self' 'wasm-unsafe-eval' 'nonce-"), std::string::npos) << p1;
  EXPECT_NE(p1.find("'sha256-x'"), std::string::npos);
  EXPECT_NE(p1.find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string::npos) << p1;
  std::string plain = "<p>";
  EXPECT_EQ(policy_for_html(security_policy(), plain, {}), security_policy());
}

// A command passes only if it is listed, comes from window `main` and is local. Any refusal
// carries the same error text.
TEST(Permissions, OnlyListedCommandsFromMainAndTheOwnPage) {
  const auto& list = permission_list();
  EXPECT_EQ(permission_count(list), 132u);
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|start_dragging", "main", true, true}, {"plugin:dialog|open", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},       {"plugin:window|set_decorations", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},         {"plugin:window|show", "other", true, false},
      {"plugin:window|show", "main", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = check_permission(list, c.command, c.window, c.local);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// `http`, `https`, `mailto` and `tel` pass in any letter case. `http:/a`, with one slash, is
// refused. `with_lower_case_scheme` lowers only the scheme before the first colon and keeps the
// rest as written.
TEST(Permissions, OpenerTakesOnlyItsFourSchemes) {
  // Schemes in any letter case, as the page's link check takes them.
  for (auto url : {"https://example.org/x", "http://a", "mailto:me@example.org", "tel:123", "HtTp://a",
                   "HTTPS://Example.org/Path", "MailTo:me@example.org", "TEL:1"})
    EXPECT_TRUE(opener_url_allowed(url)) << url;
  for (auto url : {"file:///etc/passwd", "ftp://host/x", "javascript:alert(1)", "httpx://a", "", "FILE:///etc",
                   "JavaScript:alert(1)", "http:/a"})
    EXPECT_FALSE(opener_url_allowed(url)) << url;
  EXPECT_EQ(with_lower_case_scheme("HtTp://Example.ORG/A:B"), "http://Example.ORG/A:B");
  EXPECT_EQ(with_lower_case_scheme("MAILTO:Me@X"), "mailto:Me@X");
}

// The one configured window is `main`: not created from the configuration, hidden and undecorated.
// The bundle icons hold one PNG per window icon size, followed by the SVG.
TEST(AppContext, MainWindowConfiguration) {
  auto ctx = build_app_context(page().table);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1320.0, 840.0));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(640.0, 400.0));
  EXPECT_EQ(ctx.config.identifier, kAppIdentifier);
  // The icons a package installs: a PNG at each window icon size, then the drawing.
  ASSERT_EQ(ctx.config.bundle_icons.size(), std::size(kWindowIconSizes) + 1);
  EXPECT_EQ(ctx.config.bundle_icons.front(), "icons/hicolor/16x16/apps/dev.corvane.Corvane.png");
  EXPECT_EQ(ctx.config.bundle_icons.back(), "icons/hicolor/scalable/apps/dev.corvane.Corvane.svg");
}

}  // namespace
}  // namespace corvane
