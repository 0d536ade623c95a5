/*
 * Finds and talks to a local Ollama server. probe_ollama combines locate_ollama with ollama_get of
 * /api/version and then /api/tags into an OllamaStatus, which to_json serializes. start_ollama
 * spawns "ollama serve" detached. ollama_launch checks the model id and that the server answers,
 * then sets up the launch for each agent. Every server read goes through ollama_get, which turns
 * any failure into none.
 */
#include "providers/ollama.h"

#include <algorithm>

#include "core/utf8.h"
#include "env/environment.h"
#include "platform/process.h"
#include "providers/endpoints.h"
#include "providers/http.h"
#include "providers/text.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

// The local server does not check the token; the agent wants a non-empty one.
constexpr const char* kPlaceholderToken = "ollama";

// Returns none when the key is missing or holds anything but a string, so a wrong type is treated
// like absence.
std::optional<std::string> string_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Errors from status, such as a missing path or no permission, count as not a file; anything that
// exists and is not a directory passes, with symlinks followed.
bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

OJson to_json(const OllamaStatus& s) {
  OJson models = OJson::array();
  for (const auto& m : s.models) {
    OJson j = OJson::object();
    j["name"] = m.name;
    j["size"] = m.size;
    j["family"] = or_null(m.family);
    j["params"] = or_null(m.params);
    j["quant"] = or_null(m.quant);
    j["modified"] = or_null(m.modified);
    models.push_back(std::move(j));
  }
  OJson j = OJson::object();
  j["installed"] = s.installed;
  j["path"] = or_null(s.path);
  j["running"] = s.running;
  j["version"] = or_null(s.version);
  j["models"] = std::move(models);
  return j;
}

std::optional<fs::path> locate_ollama() {
  if (auto found = find_program("ollama")) return found;
  // A per-user install that the login PATH does not name.
  fs::path fixed = expand_env("${HOME}/.local/bin/ollama");
  // Only an absolute result is probed, so a relative path is never resolved against the current
  // folder.
  if (fixed.is_absolute() && is_file(fixed)) return fixed;
  return std::nullopt;
}

std::optional<Json> ollama_get(const std::string& path) {
  HttpRequest request;
  request.url = ollama_base() + path;
  // A hung server holds each probe call for at most two seconds, and at most 8 MiB of body is
  // read.
  request.timeout = std::chrono::seconds(2);
  request.max_body = 8u << 20;
  auto body = http_get(request);
  if (!body || !valid_utf8(*body)) return std::nullopt;
  // Text that is not UTF-8 is refused first; with exceptions off, bad JSON comes back as a
  // discarded value instead of a throw.
  Json value = Json::parse(*body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::vector<OllamaModel> read_ollama_models(const Json& models) {
  std::vector<OllamaModel> out;
  if (!models.is_array()) return out;
  for (const Json& e : models) {
    if (!e.is_object()) continue;
    auto name = string_member(e, "name");
    if (!name) continue;
    OllamaModel m;
    m.name = std::move(*name);
    // Size is taken only as an unsigned integer; a negative, fractional or missing size leaves 0.
    if (auto s = e.find("size"); s != e.end() && s->is_number_unsigned()) m.size = s->get<uint64_t>();
    if (auto d = e.find("details"); d != e.end() && d->is_object()) {
      m.family = string_member(*d, "family");
      m.params = string_member(*d, "parameter_size");
      m.quant = string_member(*d, "quantization_level");
    }
    m.modified = string_member(e, "modified_at");
    out.push_back(std::move(m));
  }
  return out;
}

OllamaStatus probe_ollama() {
  OllamaStatus s;
  if (auto program = locate_ollama()) {
    s.installed = true;
    s.path = utf8_lossy(program->string());
  }
  auto version = ollama_get("/api/version");
  if (!version) return s;
  // A server that answers is an installed Ollama, wherever it came from.
  s.running = true;
  s.installed = true;
  if (version->is_object()) s.version = string_member(*version, "version");
  // A failed or malformed tag list leaves models empty while running stays true.
  if (auto tags = ollama_get("/api/tags"); tags && tags->is_object())
    if (auto m = tags->find("models"); m != tags->end()) s.models = read_ollama_models(*m);
  // Stable, so equal names keep the server's order.
  std::stable_sort(s.models.begin(), s.models.end(),
                   [](const OllamaModel& a, const OllamaModel& b) { return a.name < b.name; });
  return s;
}

Result<void> start_ollama() {
  auto program = locate_ollama();
  if (!program) return fail("Ollama isn't installed.");
  platform::ProcessOptions options;
  options.argv = {program->string(), "serve"};
  // Our own environment and folder; the server outlives us.
  auto started = platform::spawn_detached(options);
  if (!started) {
    std::string text = started.error();
    std::string prefix = "failed to start " + options.argv[0] + ": ";
    // started.error() may begin with "failed to start <program>: "; cutting that leaves just the
    // reason after "Couldn't start Ollama: ".
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return fail("Couldn't start Ollama: " + text);
  }
  return {};
}

std::string opencode_ollama_config(const std::string& model) {
  // Json keeps members sorted by key and dumps compactly.
  Json config = {
      {"model", "ollama/" + model},
      {"provider",
       {{"ollama",
         {{"models", {{model, {{"name", model}}}}},
          {"name", "Ollama (local)"},
          {"npm", "@ai-sdk/openai-compatible"},
          {"options", {{"baseURL", ollama_base() + "/v1"}}}}}}},
  };
  return config.dump();
}

ProviderOutcome ollama_launch(const std::string& agent_id, const std::string& model_text) {
  std::string model = trim_white_space(model_text);
  // After trimming, the id must be at most 199 bytes of model-id characters; an empty id fails
  // through is_model_id.
  if (model.size() > 199 || !is_model_id(model))
    return fail("Pick a local model first (Settings \u2192 Models \u2192 Local models).");
  if (!ollama_get("/api/version"))
    return fail("Ollama isn't running. Start it from Settings \u2192 Models \u2192 Local models.");
  ProviderLaunch launch;
  if (agent_id == "claude") {
    launch.env = {
        {"ANTHROPIC_BASE_URL", ollama_base()},
        {"ANTHROPIC_AUTH_TOKEN", kPlaceholderToken},
        {"ANTHROPIC_API_KEY", ""},
        {"ANTHROPIC_MODEL", model},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", model},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", model},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", model},
    };
  } else if (agent_id == "codex") {
    // is_model_id allows no blanks, so the model stays one argument inside this single argument
    // string.
    launch.args = "--oss -m " + model;
  } else if (agent_id == "opencode") {
    launch.env = {{"OPENCODE_CONFIG_CONTENT", opencode_ollama_config(model)}};
  } else {
    // Any other agent gets an empty optional, which is not an error but means no launch on local
    // models.
    return std::optional<ProviderLaunch>();
  }
  return std::optional<ProviderLaunch>(std::move(launch));
}

}  // namespace corvane
