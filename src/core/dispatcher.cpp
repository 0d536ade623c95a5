/*
 * Serves the page's commands from an installed CommandTable that is swapped whole under a mutex,
 * while each call holds a shared pointer to the table it started with. invoke_handler finds the
 * command and refuses over-deep arguments. It then runs the body inline, on the worker pool, or on
 * one in-order queue for clipboard commands. Call's readers pull typed arguments from the payload
 * and throw CommandError on any mismatch; run_body catches every throw, and answer sends the
 * result or error text to the responder. Error texts shown to the page have long argument texts
 * cut through error_for_page.
 */
#include "core/dispatcher.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/utf8.h"
#include "core/worker_pool.h"

namespace corvane {
namespace {

// The table served, swapped whole: a call holds the one it started with.
std::mutex table_lock;
// Heap-allocated and never deleted, so it outlives static destruction; it starts as an empty table
// until one is installed.
std::shared_ptr<const CommandTable>& installed() {
  static auto* table = new std::shared_ptr<const CommandTable>(std::make_shared<CommandTable>());
  return *table;
}
// Copies the shared pointer under the lock, so the caller keeps that table alive however long its
// call runs.
std::shared_ptr<const CommandTable> table() {
  std::lock_guard g(table_lock);
  return installed();
}

// A null responder means nobody wants the answer, though the body has still run. Error texts go
// through error_for_page before being serialized as one JSON string.
void answer(const Responder& respond, const Result<OJson>& result, const Payload& payload) {
  if (!respond) return;
  if (result) {
    respond(true, serialize(*result));
  } else {
    // Whatever a body put in it, an error stays readable.
    respond(false, serialize(OJson(error_for_page(result.error(), std::get_if<Json>(&payload)))));
  }
}

// Runs a body with its readers; every error becomes the call's answer.
Result<OJson> run_body(const Handler& handler, Invoke& inv) {
  try {
    // Call is built inside the try, so a throw from its constructor is answered like one from the
    // body.
    Call call(inv.name, inv.payload, inv.state);
    return handler(call);
  } catch (const CommandError& e) {
    // CommandError carries the argument readers' texts, which already name the key and the
    // command.
    return fail(e.text);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    // A throw that is not a std::exception carries no text, so the answer names only the command.
    return fail("internal error in command " + inv.name);
  }
}

// Names a value's kind for mismatch texts, e.g. true gives "boolean `true`". Strings pass through
// shown_input and are dumped with invalid UTF-8 replaced, so the text can still be serialized.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + Json(shown_input(v.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Returns a non-negative integer that fits T, or throws through arg_error. For u16, 70000 gives
// "invalid value: integer `70000`, expected u16", and -3 gives the same form with -3. 1.5 or "7"
// gives a type mismatch, e.g. "invalid type: floating point `1.5`, expected u16".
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

// Only Sync commands run on the calling thread. With an inline limit, an object payload whose
// string "text" is longer than the limit goes to the pool instead: with a limit of 4096, a
// 10000-byte text leaves this thread. Bytes payloads, and payloads without such a string, stay
// inline.
bool runs_inline(const Command& command, const Payload& payload) {
  if (command.mode != Mode::Sync) return false;
  if (command.inline_text_limit == SIZE_MAX) return true;
  const Json* args = std::get_if<Json>(&payload);
  if (!args || !args->is_object()) return true;
  auto text = args->find("text");
  return text == args->end() || !text->is_string() ||
         text->get_ref<const std::string&>().size() <= command.inline_text_limit;
}

}  // namespace

std::string serialize(const OJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mismatch_reason(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Walks with its own stack, so the check cannot itself overflow on deep input. Only arrays and
// objects count as levels: with limit 1, [1] passes and [[1]] fails, and a scalar never fails.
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

// Each top-level argument is checked separately, so the error names the key that is too deep. A
// payload that is not an object is checked whole and reported as `args`.
std::optional<std::string> deep_argument_error(std::string_view command, const Json& payload) {
  auto error = [&](std::string_view key) { return deep_argument_text(command, key); };
  if (!payload.is_object()) return json_too_deep(payload) ? std::optional(error("args")) : std::nullopt;
  for (const auto& [key, v] : payload.items())
    if (json_too_deep(v)) return error(key);
  return std::nullopt;
}

// Keys whose string values check_path refuses when they contain a NUL.
bool is_path_key(std::string_view key) {
  return key == "path" || key == "root" || key == "rel" || key == "file" || key == "repo" || key == "cwd" ||
         key == "editor" || key == "defaultPath";
}

std::string not_found_text(std::string_view name) { return "Command " + shown_input(name) + " not found"; }

// Compares bytes only among the commands of the name's length, in the span build_command_table
// recorded. An empty name, or one longer than kMaxCommandName, is never found.
const Command* CommandTable::find(std::string_view name) const {
  size_t n = name.size();
  if (n == 0 || n > kMaxCommandName) return nullptr;
  for (size_t i = spans_[n].begin; i < spans_[n].end; ++i)
    if (std::memcmp(commands_[i].name.data(), name.data(), n) == 0) return &commands_[i];
  return nullptr;
}

// Collects every fault before failing, so one error joins them all with "; ". Besides malformed
// entries, it requires the declared names and the names the page calls to match exactly, both
// ways.
Result<CommandTable> build_command_table(Commands commands, const std::vector<std::string_view>& called) {
  std::string faults;
  auto fault = [&](std::string text) { faults += (faults.empty() ? "" : "; ") + text; };
  std::map<std::string_view, int> declared;
  for (const auto& c : commands) {
    if (c.name.empty() || c.name.size() > kMaxCommandName)
      fault("command name `" + std::string(c.name) + "` is not 1 to " + std::to_string(kMaxCommandName) + " bytes");
    if (!c.handler) fault("command `" + std::string(c.name) + "` has no body");
    if (c.mode != Mode::Sync && c.inline_text_limit != SIZE_MAX)
      fault("command `" + std::string(c.name) + "` is not sync but has an inline limit");
    // Counting per name reports a name declared three times only once, at its second declaration.
    if (++declared[c.name] == 2) fault("command `" + std::string(c.name) + "` is declared more than once");
  }
  std::set<std::string_view> wanted(called.begin(), called.end());
  for (auto name : wanted)
    if (!declared.count(name)) fault("command `" + std::string(name) + "`, which the page calls, is not declared");
  for (const auto& [name, count] : declared)
    if (!wanted.count(name)) fault("command `" + std::string(name) + "` is declared but the page never calls it");
  if (!faults.empty()) return fail("the command table is wrong: " + faults);

  CommandTable table;
  // The stable sort groups names of equal length and keeps their declared order. For "ab", "x",
  // "cd" it gives x, ab, cd, so span 1 is [0,1) and span 2 is [1,3).
  std::stable_sort(commands.begin(), commands.end(),
                   [](const Command& a, const Command& b) { return a.name.size() < b.name.size(); });
  table.commands_ = std::move(commands);
  for (size_t i = 0; i < table.commands_.size(); ++i) {
    auto& span = table.spans_[table.commands_[i].name.size()];
    // An end of 0 marks a length not seen yet; a span that holds a command always has an end of at
    // least 1.
    if (span.end == 0) span.begin = i;
    span.end = i + 1;
  }
  return table;
}

// The shared copy is built before locking, so the lock covers only the pointer swap; calls already
// running keep the old table.
void install_command_table(CommandTable t) {
  auto shared = std::make_shared<const CommandTable>(std::move(t));
  std::lock_guard g(table_lock);
  installed() = std::move(shared);
}

// Swaps in a modified copy, so calls holding the old table are unaffected. Returns false, changing
// nothing, when the name is not declared.
bool set_command_body_for_tests(std::string_view name, Handler handler) {
  std::lock_guard g(table_lock);
  auto copy = std::make_shared<CommandTable>(*installed());
  auto* command = const_cast<Command*>(copy->find(name));
  if (!command) return false;
  command->handler = std::move(handler);
  installed() = std::move(copy);
  return true;
}

std::optional<Mode> command_mode(std::string_view name) {
  auto t = table();
  const Command* c = t->find(name);
  return c ? std::optional(c->mode) : std::nullopt;
}

std::optional<Lane> command_lane(std::string_view name) {
  auto t = table();
  const Command* c = t->find(name);
  return c ? std::optional(c->lane) : std::nullopt;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : table()->commands()) names.push_back(c.name);
  return names;
}

namespace {

// Work that runs on the pool one item at a time, in the order queued.
class InOrder {
 public:
  // Only an item queued while the queue is idle starts a pool task; later items join the queue
  // that task drains.
  void run(std::function<void()> work) {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(work));
    if (running_) return;
    running_ = true;
    spawn_blocking([this] { drain(); });
  }

 private:
  // Each item is taken under the lock but run outside it, so run can queue more meanwhile.
  // running_ is cleared in the same locked step that finds the queue empty, so an item queued
  // after that step starts a new drain.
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
InOrder& clipboard_queue() {
  static auto* queue = new InOrder;
  return *queue;
}

}  // namespace

// Collects every string longer than kShownInputChars anywhere in the arguments; iterating an
// object yields only its values, so keys are not collected.
std::vector<std::string> long_texts(const Json& args) {
  std::vector<std::string> out;
  // Its own stack: arguments nest as deep as the page sends them.
  std::vector<const Json*> stack{&args};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      const auto& s = v->get_ref<const std::string&>();
      if (s.size() > kShownInputChars) out.push_back(s);
    } else if (v->is_structured()) {
      for (const auto& item : *v) stack.push_back(&item);
    }
  }
  // The longest first: a shorter text inside a longer one is cut with it.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

// Replaces each occurrence of a long argument text with its shown_input form, then cuts the whole
// to kErrorTextChars. A text longer than the error, or one shown_input leaves unchanged, is
// skipped. The search resumes after the inserted text, so that text is not matched again.
std::string error_for_page(std::string error, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (text.size() > error.size()) continue;
    std::string shown = shown_input(text);
    if (shown == text) continue;
    for (size_t at = error.find(text); at != std::string::npos; at = error.find(text, at + shown.size()))
      error.replace(at, text.size(), shown);
  }
  return shortened(error, kErrorTextChars);
}

std::string error_for_page(std::string error, const Json* args) {
  // An error of at most kShownInputChars cannot contain a text longer than that, so the walk over
  // the arguments is skipped.
  if (!args || error.size() <= kShownInputChars) return shortened(error, kErrorTextChars);
  return error_for_page(std::move(error), long_texts(*args));
}

// Returns false only for a name that is not in the table; every other outcome, a depth refusal
// included, goes through the responder. Depth is checked here unless the caller has set
// depth_checked.
bool invoke_handler(Invoke inv) {
  // The table stays alive for the call whatever is installed meanwhile.
  auto t = table();
  const Command* command = t->find(inv.name);
  if (!command) return false;
  if (const Json* payload = std::get_if<Json>(&inv.payload); payload && !inv.depth_checked) {
    if (auto deep = deep_argument_error(inv.name, *payload)) {
      // The refusal names only the command and the key, so it is sent without shortening.
      if (inv.respond) inv.respond(false, serialize(OJson(*deep)));
      return true;
    }
  }
  if (runs_inline(*command, inv.payload)) {
    answer(inv.respond, run_body(command->handler, inv), inv.payload);
    return true;
  }
  // The Invoke moves into a shared_ptr so the copyable std::function can carry it. Capturing t
  // keeps the table, and so command, alive until the body finishes.
  auto shared = std::make_shared<Invoke>(std::move(inv));
  auto work = [shared, t, command] { answer(shared->respond, run_body(command->handler, *shared), shared->payload); };
  // Clipboard commands run one at a time in queue order; other commands run concurrently on the
  // pool.
  if (command->mode == Mode::Clipboard) clipboard_queue().run(std::move(work));
  else spawn_blocking(std::move(work));
  return true;
}

// Blocks the caller until the responder fires, whether the body ran inline or on a worker; returns
// nullopt for an unknown name.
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
  // Every reader's failure leaves through this throw, which run_body turns into the call's error
  // answer.
  throw CommandError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                     "`: " + std::string(reason)};
}

// A bytes payload has no keys, so asking it for any key is an argument error. A payload that is
// not an object behaves as if the key were absent.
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
  if (required) arg_error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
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

// With an owned payload, the string is moved out, and a later read of the same key sees a
// moved-from string. Without an owned payload, it is copied.
std::string Call::take_text(std::string_view key) const {
  const Json& v = member(key);
  if (!v.is_string()) arg_error(key, mismatch_reason(v, "a string"));
  check_path(key, v);
  if (!owned_) return v.get<std::string>();
  return std::move(std::get<Json>(*owned_)[std::string(key)].get_ref<std::string&>());
}

// An absent key and a null value both give nullopt; any other value that is not a string is an
// error.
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

// Integers are accepted and converted to double.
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

// Fails in three distinct ways: the value is not a string, the text is not of the
// "__CHANNEL__:<id>" form, or the resolver returns no channel for the id.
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
// Being [[noreturn]] lets the getters below dereference right after their check.
[[noreturn]] void missing_state(std::string_view command, std::string_view key) {
  throw CommandError{"state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
                     "`"};
}
}  // namespace

// Each getter fails when the call has no shared state or that part of it is unset, and the error
// names the missing field.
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
