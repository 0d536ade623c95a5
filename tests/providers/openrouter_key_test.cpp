// The OpenRouter key in a real Secret Service and its check against a real
// loopback server.
#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "providers/fixtures.h"
#include "providers/openrouter.h"
#include "providers/provider_launch.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {

// The exact status text when no key is stored: every field except configured and valid is null.
// Tests compare whole strings, so field order and the spelling of null are part of what is
// checked.
const std::string kNoKeyStatus =
    R"({"configured":false,"valid":false,"hint":null,"label":null,"usage":null,"limit":null,"isFreeTier":null,"error":null})";

std::string stored_key() { return platform::read_credential(kOpenRouterTarget).value_or("<none>"); }

// A key endpoint that answers every request with the given status and body.
void answer_key(LoopbackServer& s, int status, std::string body) {
  // status and body are captured by value because the handler runs later, on requests that arrive
  // after answer_key has returned.
  s.server().Get("/api/v1/key", [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
}

TEST_F(KeyringTest, NoKeyAnswersNotConfiguredWithoutARequest) {
  LoopbackServer s;
  answer_key(s, 200, "{}");
  serve_openrouter(s);
  auto a = run("openrouter_status");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, kNoKeyStatus);
  // No request reached the server, so a missing key is reported from the keyring alone, without a
  // network check.
  EXPECT_TRUE(s.requests().empty());
}

// The first read copies the key from the former target to the current one and deletes the former
// entry. The second read confirms the key is now found in its new place.
TEST_F(KeyringTest, FormerEntryIsMigratedOnFirstRead) {
  ASSERT_TRUE(platform::write_credential(kFormerOpenRouterTarget, "Corvane", kGoodKey));
  EXPECT_EQ(read_openrouter_key(), kGoodKey);
  EXPECT_EQ(stored_key(), kGoodKey);
  EXPECT_FALSE(platform::read_credential(kFormerOpenRouterTarget));
  EXPECT_EQ(read_openrouter_key(), kGoodKey);
}

// Clearing removes only the current entry. The former entry survives, so the next read migrates it
// and then deletes it.
TEST_F(KeyringTest, ClearLeavesTheFormerEntryWhichTheNextReadMigrates) {
  ASSERT_TRUE(platform::write_credential(kFormerOpenRouterTarget, "Corvane", "sk-or-former-key-000000"));
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  auto a = run("openrouter_clear_key");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(read_openrouter_key(), "sk-or-former-key-000000");
  EXPECT_FALSE(platform::read_credential(kFormerOpenRouterTarget));
  // Clearing with nothing stored is no error.
  EXPECT_EQ(run("openrouter_clear_key").json, "null");
  EXPECT_EQ(run("openrouter_clear_key").json, "null");
}

TEST_F(KeyringTest, KeyIsTrimmedStoredThenSentAsBearer) {
  LoopbackServer s;
  answer_key(s, 200, R"({"data":{"label":"work","usage":1.25,"limit":10,"is_free_tier":false}})");
  serve_openrouter(s);
  // A leading space and a trailing newline are stripped before the key is stored and sent.
  auto a = run("openrouter_set_key", {{"key", " " + kGoodKey + "\n"}});
  ASSERT_TRUE(a.ok) << a.json;
  // The JSON limit 10 comes back as 10.0, so numbers are carried as doubles, and is_free_tier is
  // renamed isFreeTier.
  EXPECT_EQ(
      a.json,
      R"({"configured":true,"valid":true,"hint":"…cdef","label":"work","usage":1.25,"limit":10.0,"isFreeTier":false,"error":null})");
  EXPECT_EQ(stored_key(), kGoodKey);
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/key");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kGoodKey);
  EXPECT_EQ(seen[0].header("User-Agent"), "Corvane/0.2.5");
}

TEST_F(KeyringTest, MalformedKeysAreRefusedBeforeAnythingHappens) {
  LoopbackServer s;
  answer_key(s, 200, "{}");
  serve_openrouter(s);
  const std::string message = "That doesn't look like an OpenRouter key (keys start with sk-or-).";
  for (std::string key : {
           // One byte short of the minimum; the 20-byte key below passes. The other cases cover a
           // wrong prefix, the prefix in capitals, CR/LF, a DEL byte, and whitespace only, which
           // trims to empty.
           std::string("sk-or-v1-0123456789"),  // 19 bytes
           std::string("sk-ox-v1-0123456789abcdef"),
           std::string("SK-OR-v1-0123456789abcdef"),
           std::string("sk-or-v1-0123\r\nX-Other: 1"),
           std::string("sk-or-v1-01234\x7f"
                       "56789ab"),
           std::string("   "),
       }) {
    auto a = run("openrouter_set_key", {{"key", key}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, Json(message).dump()) << key;
  }
  // A refused key is neither stored nor checked against the server.
  EXPECT_FALSE(platform::read_credential(kOpenRouterTarget));
  EXPECT_TRUE(s.requests().empty());
  // A non-string key also fails; its message is not checked here.
  EXPECT_FALSE(run("openrouter_set_key", {{"key", 5}}).ok);

  // 20 bytes pass: stored, then sent.
  auto a = run("openrouter_set_key", {{"key", "sk-or-v1-0123456789" + std::string("a")}});
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(s.requests().size(), 1u);
}

TEST_F(KeyringTest, CheckOutcomesByAnswer) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string expected;  // the status after the hint
  };
  // 10 × 1024 × 1024 + 1 = 10485761 bytes, one byte over the limit.
  const std::string big(10u * 1024 * 1024 + 1, ' ');
  const std::vector<Case> cases = {
      {"401 keeps the key", 401, R"({"error":{}})",
       R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":"OpenRouter rejected this key."})"},
      {"403", 403, "",
       R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":"OpenRouter rejected this key."})"},
      {"500", 500, "oops",
       R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":"Couldn't reach OpenRouter: http status: 500"})"},
      {"fields missing or null", 200, R"({"data":{"usage":3,"limit":null}})",
       R"("label":null,"usage":3.0,"limit":null,"isFreeTier":null,"error":null})"},
      {"wrong types", 200, R"({"data":{"label":7,"usage":"3","limit":true,"is_free_tier":"yes"}})",
       R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":null})"},
      {"data not an object", 200, R"({"data":[1]})",
       R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":null})"},
      {"invalid JSON", 200, "{not json", R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":null})"},
      {"body over 10 MiB counts as empty", 200, big,
       R"("label":null,"usage":null,"limit":null,"isFreeTier":null,"error":null})"},
  };
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  for (const auto& c : cases) {
    LoopbackServer s;
    answer_key(s, c.status, c.body);
    serve_openrouter(s);
    auto a = run("openrouter_status");
    ASSERT_TRUE(a.ok) << c.what;
    // Validity depends only on the HTTP status. The body's shape never changes it.
    bool valid = c.status == 200;
    EXPECT_EQ(a.json, std::string(R"({"configured":true,"valid":)") + (valid ? "true" : "false") +
                          R"(,"hint":"…cdef",)" + c.expected)
        << c.what;
    // The full key must never appear in the status; only the hint is shown.
    EXPECT_EQ(a.json.find(kGoodKey), std::string::npos) << c.what;
    EXPECT_EQ(stored_key(), kGoodKey) << c.what;
  }
}

// serve_openrouter is not called, so the check is expected to fail to connect. Only the error's
// prefix is fixed, because the transport's detail may vary.
TEST_F(KeyringTest, UnreachableServerIsReportedInTheStatus) {
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  auto a = run("openrouter_status");
  ASSERT_TRUE(a.ok);
  auto j = Json::parse(a.json);
  EXPECT_TRUE(j["configured"]);
  EXPECT_FALSE(j["valid"]);
  EXPECT_TRUE(j["error"].get<std::string>().starts_with("Couldn't reach OpenRouter: ")) << a.json;
  EXPECT_EQ(a.json.find(kGoodKey), std::string::npos);
}

// The hint counts characters, not bytes: the four multibyte characters äöü€ are kept whole. A key
// shorter than four characters is shown in full, and an empty key leaves only the ellipsis. The
// write helper accepts these keys, so format checks happen only in openrouter_set_key.
TEST_F(KeyringTest, HintShowsTheLastFourCharacters) {
  ASSERT_TRUE(write_credential("openrouter", "abc"));
  EXPECT_EQ(check_openrouter_key().hint, "…abc");
  ASSERT_TRUE(write_credential("openrouter", "sk-or-ключ-äöü€"));
  EXPECT_EQ(check_openrouter_key().hint, "…äöü€");
  ASSERT_TRUE(write_credential("openrouter", ""));
  EXPECT_EQ(check_openrouter_key().hint, "…");
}

TEST_F(KeyringTest, AStoredKeyThatIsNotUtf8IsNoKey) {
  // Written through the platform layer so that bytes which are not valid UTF-8 reach the store. A
  // read then treats the entry as no key at all.
  ASSERT_TRUE(platform::write_credential(kOpenRouterTarget, "Corvane", "sk-or-\xff\xfe-0123456789"));
  EXPECT_FALSE(read_openrouter_key());
  EXPECT_EQ(run("openrouter_status").json, kNoKeyStatus);
}

TEST_F(KeyringTest, AStoredKeyThatCantBeAHeaderIsNotSent) {
  LoopbackServer s;
  answer_key(s, 200, "{}");
  serve_openrouter(s);
  // openrouter_set_key would refuse this key, so it is written directly. The check still refuses
  // to put it into a header, sends nothing, and leaves the key's tail out of the error.
  ASSERT_TRUE(write_credential("openrouter", "sk-or-v1-01234\n56789abcdef"));
  auto status = check_openrouter_key();
  EXPECT_FALSE(status.valid);
  EXPECT_TRUE(status.error->starts_with("Couldn't reach OpenRouter: ")) << *status.error;
  EXPECT_EQ(status.error->find("56789"), std::string::npos);
  EXPECT_TRUE(s.requests().empty());
}

// Launches on OpenRouter read the stored key.
TEST_F(KeyringTest, LaunchesByAgent) {
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  const std::string api = openrouter_api_base();
  const std::string base = api.substr(0, api.size() - 3);

  // The model is trimmed and used for all four model variables. ANTHROPIC_API_KEY is set to empty
  // and no arguments are added.
  auto claude = provider_launch("openrouter", "claude", "  anthropic/claude-sonnet-4 ");
  ASSERT_TRUE(claude && *claude);
  const std::vector<std::pair<std::string, std::string>> claude_env = {
      {"ANTHROPIC_BASE_URL", base},
      {"ANTHROPIC_AUTH_TOKEN", kGoodKey},
      {"ANTHROPIC_API_KEY", ""},
      {"ANTHROPIC_MODEL", "anthropic/claude-sonnet-4"},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", "anthropic/claude-sonnet-4"},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "anthropic/claude-sonnet-4"},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "anthropic/claude-sonnet-4"},
  };
  EXPECT_EQ((*claude)->env, claude_env);
  EXPECT_TRUE(base.ends_with("/api"));
  EXPECT_EQ((*claude)->args, "");

  // A trailing tab is trimmed too. The key is passed as an environment variable whose name appears
  // in env_key.
  auto codex = provider_launch("openrouter", "codex", " vendor/name-1.5:free\t");
  ASSERT_TRUE(codex && *codex);
  EXPECT_EQ((*codex)->env, (std::vector<std::pair<std::string, std::string>>{{"OPENROUTER_API_KEY", kGoodKey}}));
  EXPECT_EQ((*codex)->args,
            "-c model_provider=openrouter -c model_providers.openrouter.name=OpenRouter "
            "-c model_providers.openrouter.base_url=" +
                api +
                " -c model_providers.openrouter.env_key=OPENROUTER_API_KEY "
                "-c model_providers.openrouter.wire_api=responses -m vendor/name-1.5:free");

  auto opencode = provider_launch("openrouter", "opencode", "qwen/qwen3-coder");
  ASSERT_TRUE(opencode && *opencode);
  EXPECT_EQ((*opencode)->env, (*codex)->env);
  // OpenCode gets the same environment, and its model id is prefixed with openrouter/.
  EXPECT_EQ((*opencode)->args, "-m openrouter/qwen/qwen3-coder");

  // The key never goes on a command line.
  for (const auto* l : {&*claude, &*codex, &*opencode}) EXPECT_EQ((*l)->args.find(kGoodKey), std::string::npos);
}

TEST_F(KeyringTest, LaunchErrorsComeInTheirOrder) {
  const std::string no_key = "Add your OpenRouter key in Settings → Models first.";
  const std::string bad_model = "Pick a valid OpenRouter model first.";
  // A missing key is reported before the agent or model is checked, even for an agent that has no
  // launch and for an empty model.
  EXPECT_EQ(provider_launch("openrouter", "gemini", "a/b").error(), no_key);
  EXPECT_EQ(provider_launch("openrouter", "claude", "").error(), no_key);
  ASSERT_TRUE(write_credential("openrouter", kGoodKey));
  // Models with spaces, non-ASCII text or shell metacharacters are refused before any launch is
  // built.
  for (std::string model : {"", " ", "a b", "modèle", "x;rm -rf ~", "'q'", "$(id)"})
    EXPECT_EQ(provider_launch("openrouter", "codex", model).error(), bad_model) << model;
  // With a key and a good model, other agents get no launch.
  for (std::string agent : {"gemini", "Claude", ""}) {
    // Unknown agents, including a name in the wrong case and an empty name, succeed with no launch
    // instead of an error.
    auto none = provider_launch("openrouter", agent, "a/b");
    ASSERT_TRUE(none) << agent;
    EXPECT_FALSE(*none) << agent;
  }
}

// Without a Secret Service nothing is stored anywhere, and the page is told.
TEST(KeyringAbsent, StoringFailsAndNothingIsFound) {
  // The check only makes sense if this process has not already started a keyring of its own.
  if (private_secret_service_started()) GTEST_SKIP() << "this process already uses a keyring";
  TempDir dir;
  // Points the session bus at a socket that does not exist inside an empty temp dir and removes
  // DISPLAY, so no keyring can be reached.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  ScopedEnv display("DISPLAY", std::nullopt);
  auto written = write_credential("openrouter", kGoodKey);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Couldn't save to the system keyring (")) << written.error();
  EXPECT_EQ(written.error().find(kGoodKey), std::string::npos);
  EXPECT_FALSE(read_openrouter_key());
  // Nothing was written into that directory when saving failed.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace corvane::test
