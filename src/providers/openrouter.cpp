/*
 * Keeps the user's OpenRouter key in the system keyring and puts it to use. read_openrouter_key
 * reads "Corvane/openrouter", and moves a key found only under the former entry.
 * check_openrouter_key sends the key to /key and fills an OpenRouterStatus from the answer, and
 * set_openrouter_key stores a key and then runs that check. openrouter_launch turns the key and a
 * model id into a launch for each agent, and fetch_openrouter_models reads the public model list
 * and sorts it by id.
 */
#include "providers/openrouter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/credentials.h"
#include "providers/endpoints.h"
#include "providers/text.h"

namespace corvane {
namespace {

constexpr std::string_view kKeyPrefix = "sk-or-";
// Body caps: 10 MiB for the key answer and 32 MiB for the model list.
constexpr size_t kKeyBodyLimit = 10u << 20;
constexpr size_t kModelsBodyLimit = 32u << 20;

// Every byte below 0x20 counts, tab included, unlike sendable_header_value, which lets a tab
// through; DEL counts too.
bool has_control_character(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Prices arrive as decimal strings per token and are scaled to per million; e.g. "0.000003" gives
// about 3.0. A non-string, unparsable or non-finite value gives none.
std::optional<double> per_million(const Json& pricing, const char* key) {
  if (!pricing.is_object()) return std::nullopt;
  auto it = pricing.find(key);
  if (it == pricing.end() || !it->is_string()) return std::nullopt;
  auto v = parse_decimal(it->get_ref<const std::string&>());
  if (!v) return std::nullopt;
  double price = *v * 1'000'000.0;
  if (!std::isfinite(price)) return std::nullopt;
  return price;
}

}  // namespace

OJson to_json(const OpenRouterStatus& s) {
  OJson j = OJson::object();
  j["configured"] = s.configured;
  j["valid"] = s.valid;
  j["hint"] = or_null(s.hint);
  j["label"] = or_null(s.label);
  j["usage"] = or_null(s.usage);
  j["limit"] = or_null(s.limit);
  j["isFreeTier"] = or_null(s.is_free_tier);
  j["error"] = or_null(s.error);
  return j;
}

std::optional<std::string> read_credential(const std::string& target) {
  auto bytes = platform::read_credential(target);
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

Result<void> write_credential(const std::string& name, const std::string& secret) {
  auto written = platform::write_credential("Corvane/" + name, "Corvane", secret);
  if (!written) return fail("Couldn't save to the system keyring (" + written.error() + ")");
  return {};
}

std::optional<std::string> read_openrouter_key() {
  if (auto key = read_credential(kOpenRouterTarget)) return key;
  auto former = read_credential(kFormerOpenRouterTarget);
  if (!former) return std::nullopt;
  // The former entry stays until the key is safely stored under our name.
  if (write_credential("openrouter", *former)) platform::delete_credential(kFormerOpenRouterTarget);
  // The former key is returned even when the move failed, so the caller still gets a key and the
  // move is tried again on the next read.
  return former;
}

Result<std::string> check_key_format(const std::string& key) {
  // Length is counted in bytes after trimming and must be at least 20, so the prefix alone or a
  // short paste fails.
  std::string trimmed = trim_white_space(key);
  // A control character could not go out in a header; refuse it up front.
  if (trimmed.size() < 20 || !trimmed.starts_with(kKeyPrefix) || has_control_character(trimmed))
    return fail("That doesn't look like an OpenRouter key (keys start with sk-or-).");
  // The trimmed form is what gets stored and sent.
  return trimmed;
}

HttpRequest openrouter_agent(std::string url, size_t max_body) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = std::chrono::seconds(15);
  r.max_body = max_body;
  return r;
}

OpenRouterStatus check_openrouter_key() {
  OpenRouterStatus s;
  auto key = read_openrouter_key();
  if (!key) return s;
  s.configured = true;
  // Only the last four scalars are shown, e.g. "…wxyz"; last_scalars keeps a multi-byte character
  // whole.
  s.hint = "\u2026" + last_scalars(*key, 4);

  HttpRequest request = openrouter_agent(openrouter_api_base() + "/key", kKeyBodyLimit);
  request.headers.emplace_back("authorization", "Bearer " + *key);
  auto body = http_get(request);
  // Both the header value and this key copy are zero-filled once the request is done; http_get
  // wipes the header line that curl built.
  std::fill(request.headers.back().second.begin(), request.headers.back().second.end(), '\0');
  std::fill(key->begin(), key->end(), '\0');

  if (!body) {
    const HttpFailure& f = body.error();
    // A 401 or 403 means the key itself was refused; other statuses, timeouts and connection
    // failures are reported as unreachable.
    if (f.stage == HttpFailure::Stage::Status && (f.status == 401 || f.status == 403)) {
      s.error = "OpenRouter rejected this key.";
      return s;
    }
    // A body that could not be read counts as an empty one: the key was accepted.
    if (f.stage != HttpFailure::Stage::Body) {
      s.error = "Couldn't reach OpenRouter: " + f.text;
      return s;
    }
  }
  s.valid = true;
  // A Body failure leaves no body, so parsing is skipped and the status stays valid with no
  // details.
  Json root = body && valid_utf8(*body) ? Json::parse(*body, nullptr, false) : Json();
  if (!root.is_object()) return s;
  auto d = root.find("data");
  if (d == root.end() || !d->is_object()) return s;
  // Yields the member of data, or null when it is absent; each field below is copied only when its
  // JSON type matches, and is otherwise left none.
  auto member = [&](const char* k) -> const Json* {
    auto it = d->find(k);
    return it == d->end() ? nullptr : &*it;
  };
  if (auto* v = member("label"); v && v->is_string()) s.label = v->get<std::string>();
  if (auto* v = member("usage"); v && v->is_number()) s.usage = v->get<double>();
  if (auto* v = member("limit"); v && v->is_number()) s.limit = v->get<double>();
  if (auto* v = member("is_free_tier"); v && v->is_boolean()) s.is_free_tier = v->get<bool>();
  return s;
}

Result<OpenRouterStatus> set_openrouter_key(const std::string& key) {
  if (auto written = write_credential("openrouter", key); !written) return fail(written.error());
  // Stored before the check, and kept whatever the check finds.
  return check_openrouter_key();
}

// Only the Corvane entry is deleted; the former entry is left as it is.
void clear_openrouter_key() { platform::delete_credential(kOpenRouterTarget); }

ProviderOutcome openrouter_launch(const std::string& agent_id, const std::string& model_text) {
  auto key = read_openrouter_key();
  // The key is read before the model is checked, so a missing key is reported first.
  if (!key) return fail("Add your OpenRouter key in Settings \u2192 Models first.");
  std::string model = trim_white_space(model_text);
  if (!is_model_id(model)) return fail("Pick a valid OpenRouter model first.");

  std::string api = openrouter_api_base();
  ProviderLaunch launch;
  if (agent_id == "claude") {
    // A base ending in .../api/v1 becomes .../api for Claude; any other base is passed as it is.
    std::string base = api.ends_with("/v1") ? api.substr(0, api.size() - 3) : api;
    launch.env = {
        {"ANTHROPIC_BASE_URL", base},
        {"ANTHROPIC_AUTH_TOKEN", *key},
        {"ANTHROPIC_API_KEY", ""},
        {"ANTHROPIC_MODEL", model},
        {"ANTHROPIC_DEFAULT_SONNET_MODEL", model},
        {"ANTHROPIC_DEFAULT_OPUS_MODEL", model},
        {"ANTHROPIC_DEFAULT_HAIKU_MODEL", model},
    };
  } else if (agent_id == "codex") {
    // The key travels only in the environment; the arguments name the variable through env_key, so
    // the key never appears on the command line.
    launch.env = {{"OPENROUTER_API_KEY", *key}};
    // Nothing here needs quoting: the base is ours and the model id was checked.
    launch.args =
        "-c model_provider=openrouter -c model_providers.openrouter.name=OpenRouter "
        "-c model_providers.openrouter.base_url=" +
        api +
        " -c model_providers.openrouter.env_key=OPENROUTER_API_KEY "
        "-c model_providers.openrouter.wire_api=responses -m " +
        model;
  } else if (agent_id == "opencode") {
    launch.env = {{"OPENROUTER_API_KEY", *key}};
    launch.args = "-m openrouter/" + model;
  } else {
    // Other agents get an empty optional, meaning no launch.
    return std::optional<ProviderLaunch>();
  }
  return std::optional<ProviderLaunch>(std::move(launch));
}

OJson to_json(const OpenRouterModel& m) {
  OJson j = OJson::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["context"] = or_null(m.context);
  j["promptPrice"] = or_null(m.prompt_price);
  j["completionPrice"] = or_null(m.completion_price);
  return j;
}

std::vector<OpenRouterModel> read_openrouter_models(const Json& data) {
  std::vector<OpenRouterModel> models;
  if (!data.is_array()) return models;
  for (const Json& e : data) {
    if (!e.is_object()) continue;
    auto id = e.find("id");
    if (id == e.end() || !id->is_string()) continue;
    OpenRouterModel m;
    m.id = id->get<std::string>();
    if (auto n = e.find("name"); n != e.end() && n->is_string()) m.name = n->get<std::string>();
    // context_length is kept only as an unsigned integer.
    if (auto c = e.find("context_length"); c != e.end() && c->is_number_unsigned()) m.context = c->get<uint64_t>();
    if (auto p = e.find("pricing"); p != e.end()) {
      m.prompt_price = per_million(*p, "prompt");
      m.completion_price = per_million(*p, "completion");
    }
    models.push_back(std::move(m));
  }
  return models;
}

Result<std::vector<OpenRouterModel>> fetch_openrouter_models() {
  auto body = http_get(openrouter_agent(openrouter_api_base() + "/models", kModelsBodyLimit));
  if (!body) {
    // A Body failure's text already says what went wrong, such as the size limit, so it is passed
    // on without the prefix.
    if (body.error().stage == HttpFailure::Stage::Body) return fail(body.error().text);
    return fail("Couldn't load models: " + body.error().text);
  }
  if (!valid_utf8(*body)) return fail("the answer is not valid UTF-8 text");
  // parse_json reports bad JSON as a failure with the library's message, minus its bracketed tag,
  // instead of throwing.
  auto root = parse_json(*body);
  if (!root) return fail(root.error());
  std::vector<OpenRouterModel> models;
  // An answer that isn't an object, or that lacks data, yields an empty list rather than an error.
  if (root->is_object())
    if (auto d = root->find("data"); d != root->end()) models = read_openrouter_models(*d);
  std::stable_sort(models.begin(), models.end(),
                   [](const OpenRouterModel& a, const OpenRouterModel& b) { return a.id < b.id; });
  return models;
}

}  // namespace corvane
