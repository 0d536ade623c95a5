#include "core/dispatcher.h"

#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <vector>

#include "core/utf8.h"
#include "core/worker_pool.h"

namespace corvane {
namespace {

struct Entry {
  std::string_view name;
  Mode mode;
};

// Grouped by length; matching compares only names of the same length.
constexpr std::array<Entry, 53> kCommands{{
    {"pty_ack", Mode::Sync},
    {"pty_kill", Mode::Async},
    {"git_info", Mode::Async},
    {"git_diff", Mode::Async},
    {"home_dir", Mode::Sync},
    {"os_build", Mode::Async},
    {"app_info", Mode::Sync},
    {"pty_spawn", Mode::Async},
    {"pty_write", Mode::Sync},
    {"pty_reset", Mode::Async},
    {"load_json", Mode::Async},
    // Answered once the disk holds the value: never on the main thread.
    {"save_json", Mode::Async},
    {"code_read", Mode::Async},
    {"page_ready", Mode::Sync},
    {"pty_resize", Mode::Sync},
    {"code_write", Mode::Async},
    {"code_watch", Mode::Async},
    {"diagnostics", Mode::Async},
    {"secret_scan", Mode::Async},
    {"agent_usage", Mode::Async},
    {"git_changes", Mode::Async},
    {"open_folder", Mode::Async},
    {"path_exists", Mode::Async},
    {"code_unwatch", Mode::Sync},
    {"pty_in_sight", Mode::Sync},
    {"ollama_start", Mode::Async},
    {"list_profiles", Mode::Async},
    {"code_list_dir", Mode::Async},
    {"ollama_status", Mode::Async},
    {"clipboard_read", Mode::Clipboard},
    {"open_in_editor", Mode::Async},
    {"usage_snapshot", Mode::Async},
    {"log_page_error", Mode::Sync},
    {"clipboard_write", Mode::Clipboard},
    {"code_list_files", Mode::Async},
    {"clipboard_watch", Mode::Sync},
    {"checkpoint_list", Mode::Async},
    {"checkpoint_stat", Mode::Async},
    {"explorer_status", Mode::Sync},
    {"explorer_remove", Mode::Sync},
    {"pty_write_binary", Mode::Sync},
    {"git_worktree_add", Mode::Async},
    {"explorer_install", Mode::Sync},
    {"openrouter_status", Mode::Async},
    {"openrouter_models", Mode::Async},
    {"checkpoint_create", Mode::Async},
    {"checkpoint_delete", Mode::Async},
    {"prepare_for_update", Mode::Sync},
    {"openrouter_set_key", Mode::Async},
    {"checkpoint_restore", Mode::Async},
    {"take_launch_request", Mode::Sync},
    {"openrouter_clear_key", Mode::Async},
    {"clipboard_is_sensitive", Mode::Sync},
}};

constexpr size_t kMinLen = 7, kMaxLen = 22;

// First index of each length in kCommands, and one past its last.
struct Span {
  size_t begin = 0, end = 0;
};
constexpr std::array<Span, kMaxLen + 1> make_spans() {
  std::array<Span, kMaxLen + 1> spans{};
  for (size_t i = 0; i < kCommands.size(); ++i) {
    size_t n = kCommands[i].name.size();
    if (spans[n].end == 0) spans[n].begin = i;
    spans[n].end = i + 1;
  }
  return spans;
}
constexpr auto kSpans = make_spans();

std::mutex handlers_lock;
std::array<Handler, kCommands.size()>& handlers() {
  static auto* h = new std::array<Handler, kCommands.size()>();
  return *h;
}

std::optional<size_t> match(std::string_view name) {
  size_t n = name.size();
  if (n < kMinLen || n > kMaxLen) return std::nullopt;
  for (size_t i = kSpans[n].begin; i < kSpans[n].end; ++i)
    if (std::memcmp(kCommands[i].name.data(), name.data(), n) == 0) return i;
  return std::nullopt;
}

void answer(const Responder& respond, const Result<OJson>& result) {
  if (!respond) return;
  if (result) {
    respond(true, serialize(*result));
  } else {
    // Whatever a body put in it, an error stays readable.
    respond(false, serialize(OJson(shortened(result.error(), kErrorTextChars))));
  }
}

// Runs a body with its readers; every error becomes the call's answer.
Result<OJson> run_body(const Handler& handler, Invoke& inv) {
  try {
    Call call(inv.name, inv.payload, inv.state);
    return handler(call);
  } catch (const CommandError& e) {
    return fail(e.text);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("internal error in command " + inv.name);
  }
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + Json(shown_input(v.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

template <class T>
T read_unsigned(const Call& call, std::string_view key, const Json& v, std::string_view type) {
  // Values parsed from text hold non-negative numbers as unsigned; values
  // built in code may hold them as signed.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    auto n = v.get<uint64_t>();
    if (n > std::numeric_limits<T>::max())
      call.arg_error(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {  // negative
    call.arg_error(key, "invalid value: integer `" + v.dump() + "`, expected " + std::string(type));
  }
  call.arg_error(key, mismatch_reason(v, type));
}

// A secret check of a large text (a big copy) would hold the caller, the
// window's thread, for seconds: above this size it runs on the pool.
constexpr size_t kInlineCheckLimit = 1u << 20;

bool runs_inline(size_t command, const Payload& payload) {
  if (kCommands[command].mode != Mode::Sync) return false;
  if (kCommands[command].name != "clipboard_is_sensitive") return true;
  const Json* args = std::get_if<Json>(&payload);
  if (!args || !args->is_object()) return true;
  auto text = args->find("text");
  return text == args->end() || !text->is_string() || text->get_ref<const std::string&>().size() <= kInlineCheckLimit;
}

}  // namespace

std::string serialize(const OJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mismatch_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

bool json_too_deep(const Json& value, size_t limit) {
  std::vector<std::pair<const Json*, size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > limit) return true;
    if (v->is_object()) {
      for (const auto& [k, child] : v->items()) stack.push_back({&child, depth + 1});
    } else {
      for (const auto& child : *v) stack.push_back({&child, depth + 1});
    }
  }
  return false;
}

std::string deep_argument_text(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: nested deeper than " +
         std::to_string(kMaxJsonDepth) + " levels";
}

std::optional<std::string> deep_argument_error(std::string_view command, const Json& payload) {
  auto error = [&](std::string_view key) { return deep_argument_text(command, key); };
  if (!payload.is_object()) return json_too_deep(payload) ? std::optional(error("args")) : std::nullopt;
  for (const auto& [key, v] : payload.items())
    if (json_too_deep(v)) return error(key);
  return std::nullopt;
}

bool is_path_key(std::string_view key) {
  return key == "path" || key == "root" || key == "rel" || key == "file" || key == "repo" || key == "cwd" ||
         key == "editor" || key == "defaultPath";
}

std::string not_found_text(std::string_view name) { return "Command " + shown_input(name) + " not found"; }

std::optional<Mode> command_mode(std::string_view name) {
  auto i = match(name);
  if (!i) return std::nullopt;
  return kCommands[*i].mode;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

bool register_command(std::string_view name, Handler handler) {
  auto i = match(name);
  if (!i) return false;
  std::lock_guard g(handlers_lock);
  handlers()[*i] = std::move(handler);
  return true;
}

namespace {

// Work that runs on the pool one item at a time, in the order queued.
class Lane {
 public:
  void run(std::function<void()> work) {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(work));
    if (running_) return;
    running_ = true;
    spawn_blocking([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard g(lock_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      // What follows must run whatever this one does.
      try {
        work();
      } catch (...) {
      }
    }
  }

  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

// Never destroyed: a worker may still be draining it at exit.
Lane& clipboard_lane() {
  static auto* lane = new Lane;
  return *lane;
}

}  // namespace

bool invoke_handler(Invoke inv) {
  auto i = match(inv.name);
  if (!i) return false;
  Handler handler;
  {
    std::lock_guard g(handlers_lock);
    handler = handlers()[*i];
  }
  if (!handler) return false;
  if (const Json* payload = std::get_if<Json>(&inv.payload); payload && !inv.depth_checked) {
    if (auto deep = deep_argument_error(inv.name, *payload)) {
      if (inv.respond) inv.respond(false, serialize(OJson(*deep)));
      return true;
    }
  }
  if (runs_inline(*i, inv.payload)) {
    answer(inv.respond, run_body(handler, inv));
    return true;
  }
  auto shared = std::make_shared<Invoke>(std::move(inv));
  auto work = [shared, handler = std::move(handler)] { answer(shared->respond, run_body(handler, *shared)); };
  if (kCommands[*i].mode == Mode::Clipboard)
    clipboard_lane().run(std::move(work));
  else
    spawn_blocking(std::move(work));
  return true;
}

std::optional<Answer> call_command(std::string_view name, Payload payload, SharedState* state) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invoke inv{std::string(name), std::move(payload), state,
             [promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); }};
  if (!invoke_handler(std::move(inv))) return std::nullopt;
  return future.get();
}

// ---- Call: argument readers ----

void Call::arg_error(std::string_view key, std::string_view reason) const {
  throw CommandError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                     "`: " + std::string(reason)};
}

const Json* Call::find(std::string_view key, bool required) const {
  if (std::holds_alternative<RawBytes>(payload_)) {
    arg_error(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  const Json& obj = std::get<Json>(payload_);
  if (obj.is_object()) {
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
  }
  if (required)
    arg_error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  return nullptr;
}

const Json& Call::member(std::string_view key) const { return *find(key, true); }
const Json* Call::opt_member(std::string_view key) const { return find(key, false); }

std::string Call::text(std::string_view key) const {
  const Json& v = member(key);
  if (!v.is_string()) arg_error(key, mismatch_reason(v, "a string"));
  check_path(key, v);
  return v.get<std::string>();
}

std::string Call::take_text(std::string_view key) const {
  const Json& v = member(key);
  if (!v.is_string()) arg_error(key, mismatch_reason(v, "a string"));
  check_path(key, v);
  if (!owned_) return v.get<std::string>();
  return std::move(std::get<Json>(*owned_)[std::string(key)].get_ref<std::string&>());
}

std::optional<std::string> Call::opt_text(std::string_view key) const {
  const Json* v = opt_member(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) arg_error(key, mismatch_reason(*v, "a string"));
  check_path(key, *v);
  return v->get<std::string>();
}

void Call::check_path(std::string_view key, const Json& v) const {
  if (is_path_key(key) && v.get_ref<const std::string&>().find('\0') != std::string::npos)
    arg_error(key, "invalid value: " + describe(v) + ", expected a path without NUL characters");
}

std::optional<bool> Call::opt_boolean(std::string_view key) const {
  const Json* v = opt_member(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) arg_error(key, mismatch_reason(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<double> Call::opt_number(std::string_view key) const {
  const Json* v = opt_member(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) arg_error(key, mismatch_reason(*v, "a number"));
  return v->get<double>();
}

bool Call::boolean(std::string_view key) const {
  const Json& v = member(key);
  if (!v.is_boolean()) arg_error(key, mismatch_reason(v, "a boolean"));
  return v.get<bool>();
}

uint16_t Call::u16(std::string_view key) const { return read_unsigned<uint16_t>(*this, key, member(key), "u16"); }
uint32_t Call::u32(std::string_view key) const { return read_unsigned<uint32_t>(*this, key, member(key), "u32"); }
uint64_t Call::u64(std::string_view key) const { return read_unsigned<uint64_t>(*this, key, member(key), "u64"); }

std::optional<uint32_t> Call::opt_u32(std::string_view key) const {
  const Json* v = opt_member(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_unsigned<uint32_t>(*this, key, *v, "u32");
}

std::optional<uint64_t> Call::opt_u64(std::string_view key) const {
  const Json* v = opt_member(key);
  if (!v || v->is_null()) return std::nullopt;
  return read_unsigned<uint64_t>(*this, key, *v, "u64");
}

Json Call::value(std::string_view key) const { return member(key); }

std::shared_ptr<ByteChannel> Call::channel(std::string_view key) const {
  const Json& v = member(key);
  if (!v.is_string()) arg_error(key, mismatch_reason(v, "a channel"));
  auto id = parse_channel_ref(v.get_ref<const std::string&>());
  if (!id) arg_error(key, "invalid value: " + describe(v) + ", expected a channel");
  auto ch = resolve_channel(*id);
  if (!ch) arg_error(key, "channel " + std::to_string(*id) + " is not available");
  return ch;
}

namespace {
[[noreturn]] void missing_state(std::string_view command, std::string_view key) {
  throw CommandError{"state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
                     "`"};
}
}  // namespace

PtyState& Call::ptys() const {
  if (!state_ || !state_->ptys) missing_state(command_, "ptys");
  return *state_->ptys;
}
Catalog& Call::catalog() const {
  if (!state_ || !state_->catalog) missing_state(command_, "catalog");
  return *state_->catalog;
}
LaunchSlot& Call::launch_slot() const {
  if (!state_ || !state_->req) missing_state(command_, "req");
  return *state_->req;
}

}  // namespace corvane
