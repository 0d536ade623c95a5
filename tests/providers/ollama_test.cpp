// The local Ollama server: status, start and launches, against real loopback
// servers and a fake "ollama" program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "providers/fixtures.h"
#include "providers/ollama.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// The status when no program is found and no server answers; field order is part of what is
// compared.
const std::string kNotRunning = R"({"installed":false,"path":null,"running":false,"version":null,"models":[]})";

// Each test gets its own HOME inside a temp folder, so only install_fake puts a program in the
// per-user folder.
class OllamaTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    // A home of our own: no per-user install unless a test makes one.
    home.emplace("HOME", dir.path().string());
  }
  // Installs an executable fake program in the per-user folder.
  std::filesystem::path install_fake(const std::string& script, bool executable = true) {
    auto bin = dir / ".local/bin";
    std::filesystem::create_directories(bin);
    write_file(bin / "ollama", script);
    // Mode 0644 leaves the file without execute permission, which the start-failure test needs in
    // order to get "permission denied".
    chmod((bin / "ollama").c_str(), executable ? 0755 : 0644);
    return bin / "ollama";
  }
  // Serves /api/version and /api/tags with the given statuses and bodies.
  void serve(LoopbackServer& s, int version_status, std::string version, int tags_status, std::string tags) {
    // The handlers capture by copy because they run on server threads after serve has returned.
    s.server().Get("/api/version", [=](const httplib::Request&, httplib::Response& res) {
      res.status = version_status;
      res.set_content(version, "application/json");
    });
    s.server().Get("/api/tags", [=](const httplib::Request&, httplib::Response& res) {
      res.status = tags_status;
      res.set_content(tags, "application/json");
    });
    // serve_ollama starts the server, so both routes must be added before this call.
    serve_ollama(s);
  }

  // home is declared after dir, so it is destroyed first; it is optional so that SetUp can set it
  // once dir exists.
  TempDir dir;
  std::optional<ScopedEnv> home;
};

TEST_F(OllamaTest, NothingInstalledNothingRunning) {
  auto a = run("ollama_status");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, kNotRunning);
}

// A program found with no server answering gives installed true and the program's path.
TEST_F(OllamaTest, InstalledOnlyInThePerUserFolder) {
  auto program = install_fake("#!/bin/sh\n");
  auto a = run("ollama_status");
  EXPECT_EQ(a.json, R"({"installed":true,"path":)" + Json(program.string()).dump() +
                        R"(,"running":false,"version":null,"models":[]})");
}

// A server that answers counts as installed even with no program found, so path stays null.
// Entries without a string name are dropped. Sizes that are negative, fractional, or one past the
// largest 64-bit unsigned value become 0. Details that are not an object, or fields that are not
// strings, give nulls. The list is sorted bytewise ('G' before 'l' before 'q') and duplicates are
// kept.
TEST_F(OllamaTest, ARunningServerCountsAsInstalledAndItsModelsAreSorted) {
  LoopbackServer s;
  serve(s, 200, R"({"version":"0.12.3"})", 200, R"({"models":[
    {"name":"qwen3:8b","size":5200000000,"modified_at":"2025-01-02T03:04:05Z",
     "details":{"family":"qwen3","parameter_size":"8.2B","quantization_level":"Q4_K_M"}},
    {"name":"llama3.2:3b","size":-1,"details":{"family":7}},
    {"name":"Gemma2","size":1.5,"details":"none"},
    {"name":"llama3.2:3b","size":18446744073709551616},
    {"size":1},
    {"name":5}
  ]})");
  auto a = run("ollama_status");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"installed":true,"path":null,"running":true,"version":"0.12.3","models":[)"
                    R"({"name":"Gemma2","size":0,"family":null,"params":null,"quant":null,"modified":null},)"
                    R"({"name":"llama3.2:3b","size":0,"family":null,"params":null,"quant":null,"modified":null},)"
                    R"({"name":"llama3.2:3b","size":0,"family":null,"params":null,"quant":null,"modified":null},)"
                    R"({"name":"qwen3:8b","size":5200000000,"family":"qwen3","params":"8.2B","quant":"Q4_K_M",)"
                    R"("modified":"2025-01-02T03:04:05Z"}]})");
}

// A failing or non-JSON version answer means not running. A usable version with bad tags still
// counts as running, with no models. A version that is not a string gives a null version.
TEST_F(OllamaTest, PartialAnswers) {
  struct Case {
    const char* what;
    int version_status;
    std::string version;
    int tags_status;
    std::string tags;
    std::string expected;
  };
  const std::string running_no_models = R"({"installed":true,"path":null,"running":true,"version":"1","models":[]})";
  const std::vector<Case> cases = {
      {"version without a string", 200, R"({"version":1})", 200, R"({"models":[]})",
       R"({"installed":true,"path":null,"running":true,"version":null,"models":[]})"},
      {"version not an object", 200, R"(["1"])", 200, R"({"models":[]})",
       R"({"installed":true,"path":null,"running":true,"version":null,"models":[]})"},
      {"tags fail", 200, R"({"version":"1"})", 500, "{}", running_no_models},
      {"tags not JSON", 200, R"({"version":"1"})", 200, "<html>", running_no_models},
      {"tags without models", 200, R"({"version":"1"})", 200, R"({"models":{}})", running_no_models},
      {"version 500", 500, R"({"version":"1"})", 200, R"({"models":[]})", kNotRunning},
      {"version 404", 404, "", 200, R"({"models":[]})", kNotRunning},
      {"version not JSON", 200, "ollama is running", 200, R"({"models":[]})", kNotRunning},
      {"version over 8 MiB", 200, R"({"version":")" + std::string(8u << 20, 'x') + "\"}", 200, "{}", kNotRunning},
  };
  for (const auto& c : cases) {
    LoopbackServer s;
    serve(s, c.version_status, c.version, c.tags_status, c.tags);
    EXPECT_EQ(run("ollama_status").json, c.expected) << c.what;
    // When the version request failed, the tags request must never have been made.
    if (c.version_status != 200) {
      auto seen = s.requests();
      EXPECT_EQ(seen.size(), 1u) << c.what << ": tags must not be asked";
    }
  }
}

// The handler holds until released, so the status call has to give up on its own; the timing check
// shows it waited at least 1900 ms first.
TEST_F(OllamaTest, ASlowServerIsNotRunning) {
  LoopbackServer s;
  s.server().Get("/api/version", [&](const httplib::Request&, httplib::Response& res) {
    s.wait_released();
    res.set_content(R"({"version":"1"})", "application/json");
  });
  serve_ollama(s);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("ollama_status").json, kNotRunning);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
}

TEST_F(OllamaTest, StartWithoutTheProgram) {
  auto a = run("ollama_start");
  EXPECT_FALSE(a.ok);
  // The failure text comes back as a JSON string.
  EXPECT_EQ(a.json, R"("Ollama isn't installed.")");
}

TEST_F(OllamaTest, StartFailureNamesTheSystemError) {
  install_fake("#!/bin/sh\n", false);
  auto a = run("ollama_start");
  EXPECT_FALSE(a.ok);
  // The error names the system reason the non-executable file could not start.
  EXPECT_EQ(a.json, R"x("Couldn't start Ollama: permission denied")x");
}

TEST_F(OllamaTest, StartRunsServeDetachedAndAnswersAtOnce) {
  auto report = dir / "report";
  ScopedEnv out("FAKE_OLLAMA_REPORT", report.string());
  // The fake records its arguments, pid, session, parent and stdout target. It writes a .tmp file
  // and renames it, so the test never reads half a report.
  install_fake(
      "#!/bin/sh\n"
      "out=$(readlink /proc/$$/fd/1)\n"
      "{ echo \"args=$*\"; echo \"pid=$$\"; echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\";\n"
      "  echo \"ppid=$(ps -o ppid= -p $$ | tr -d ' ')\";\n"
      "  echo \"stdout=$out\"; } > \"$FAKE_OLLAMA_REPORT.tmp\"\n"
      "mv \"$FAKE_OLLAMA_REPORT.tmp\" \"$FAKE_OLLAMA_REPORT\"\n"
      "exec sleep 30\n");
  auto a = run("ollama_start");
  ASSERT_TRUE(a.ok) << a.json;
  // The start answers null at once, without waiting for the server to come up.
  EXPECT_EQ(a.json, "null");
  // Polls up to 1000 times at 10 ms each, about ten seconds, for the report to appear.
  for (int i = 0; i < 1000 && !std::filesystem::exists(report); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(report));
  std::map<std::string, std::string> facts;
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);)
    facts[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  pid_t pid = std::stoi(facts["pid"]);
  EXPECT_EQ(facts["args"], "serve");
  // A session id equal to the pid means the program leads a new session.
  EXPECT_EQ(facts["sid"], facts["pid"]) << "its own session";
  EXPECT_EQ(facts["stdout"], "/dev/null");
  // Still running after the command answered, and not our child: the
  // system reaps it.
  EXPECT_EQ(kill(pid, 0), 0);
  // Its parent is not this test process, so the command does not keep it as a child.
  EXPECT_NE(facts["ppid"], std::to_string(getpid()));
  // Ends the fake, which would otherwise sleep for 30 s past the test.
  kill(pid, SIGKILL);
}

TEST_F(OllamaTest, LaunchesByAgent) {
  LoopbackServer s;
  serve(s, 200, R"({"version":"1"})", 200, R"({"models":[]})");
  const std::string base = s.base();

  // Spaces and the newline around the model are trimmed; codex gets the model in its arguments and
  // needs no environment.
  auto codex = provider_launch("ollama", "codex", "  llama3.2:3b \n");
  ASSERT_TRUE(codex && *codex);
  EXPECT_TRUE((*codex)->env.empty());
  EXPECT_EQ((*codex)->args, "--oss -m llama3.2:3b");

  auto claude = provider_launch("ollama", "claude", "qwen3:8b");
  ASSERT_TRUE(claude && *claude);
  // The claude launch points its base URL at the local server and sets every model variable to the
  // picked model.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"ANTHROPIC_BASE_URL", base},
      {"ANTHROPIC_AUTH_TOKEN", "ollama"},
      {"ANTHROPIC_API_KEY", ""},
      {"ANTHROPIC_MODEL", "qwen3:8b"},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", "qwen3:8b"},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", "qwen3:8b"},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "qwen3:8b"},
  };
  EXPECT_EQ((*claude)->env, env);
  EXPECT_EQ((*claude)->args, "");

  auto opencode = provider_launch("ollama", "opencode", "qwen3:8b");
  ASSERT_TRUE(opencode && *opencode);
  ASSERT_EQ((*opencode)->env.size(), 1u);
  EXPECT_EQ((*opencode)->env[0].first, "OPENCODE_CONFIG_CONTENT");
  // opencode gets its whole config in one variable: the model is prefixed with "ollama/", and the
  // base URL is the server's base plus /v1.
  EXPECT_EQ((*opencode)->env[0].second,
            R"x({"model":"ollama/qwen3:8b","provider":{"ollama":{"models":{"qwen3:8b":{"name":"qwen3:8b"}},)x"
            R"x("name":"Ollama (local)","npm":"@ai-sdk/openai-compatible","options":{"baseURL":")x" +
                base + R"x(/v1"}}}})x");
  EXPECT_EQ((*opencode)->args, "");

  // An agent with no Ollama launch gives an empty result rather than an error.
  auto gemini = provider_launch("ollama", "gemini", "qwen3:8b");
  ASSERT_TRUE(gemini);
  EXPECT_FALSE(*gemini);
}

// The model is checked before the server: an empty model gives the pick message even with no
// server running, and only a valid model reaches the "isn't running" message.
TEST_F(OllamaTest, LaunchChecksComeFirst) {
  const std::string pick = "Pick a local model first (Settings → Models → Local models).";
  const std::string down = "Ollama isn't running. Start it from Settings → Models → Local models.";
  // Server down: the model check still comes first, then the server's.
  EXPECT_EQ(provider_launch("ollama", "gemini", "").error(), pick);
  EXPECT_EQ(provider_launch("ollama", "gemini", "qwen3:8b").error(), down);

  LoopbackServer s;
  serve(s, 200, R"({"version":"1"})", 200, "{}");
  // A 199-character model is accepted. Then 200 characters, spaces, shell characters and a
  // non-ASCII letter are each refused with the pick message.
  EXPECT_TRUE(provider_launch("ollama", "codex", std::string(199, 'a')));
  for (std::string model :
       {std::string(200, 'a'), std::string("qwen 3"), std::string(" "), std::string("q$(id)"), std::string("modèle")})
    EXPECT_EQ(provider_launch("ollama", "codex", model).error(), pick) << model;
}

}  // namespace
}  // namespace corvane::test
