#pragma once
// The command dispatcher: the page reaches the host only through 51 named
// commands. Each module registers the bodies it owns; a command whose body
// is not registered is not recognised and the page gets the not-found text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/channel.h"
#include "core/result.h"

namespace corvane {

struct PtyState;
struct Catalog;
struct LaunchSlot;

// The shared state objects that commands take; the page never passes them.
struct SharedState {
  PtyState* ptys = nullptr;     // key "ptys"
  Catalog* catalog = nullptr;   // key "catalog"
  LaunchSlot* req = nullptr;    // key "req"
};

struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<Json, RawBytes>;

// One-shot: delivers the answer (compact JSON text) to the page's pending call.
using Responder = std::function<void(bool ok, std::string json_text)>;

struct Invoke {
  std::string name;
  Payload payload;
  SharedState* state = nullptr;
  Responder respond;
  // The payload came from a text whose depth was checked before it was
  // parsed (parse_message): walking it again would cost the caller's
  // thread time in proportion to its size.
  bool depth_checked = false;
};

// Sync: answered on the caller's thread. Async: on the worker pool, in any
// order. Clipboard: on the pool, one after another in the order sent, so a
// paste right after a copy reads the copy.
enum class Mode { Sync, Async, Clipboard };

// Thrown by the argument readers and the state lookup; the dispatcher turns it
// into the call's error answer. It never crosses the dispatcher.
struct CommandError {
  std::string text;
};

// The argument readers and state lookup of one call.
class Call {
 public:
  Call(std::string_view command, const Payload& payload, SharedState* state)
      : command_(command), payload_(payload), state_(state) {}
  // A call whose payload the body may take text out of (take_text).
  Call(std::string_view command, Payload& payload, SharedState* state)
      : command_(command), payload_(payload), owned_(&payload), state_(state) {}

  std::string_view command() const { return command_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  // As text, but moved out of the payload when the call may take it: a
  // large text (a big paste) is then never copied on the caller's thread.
  std::string take_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  uint64_t u64(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  // Any JSON value, null included; absent is a missing-key error.
  Json value(std::string_view key) const;
  // The raw member for record readers; absent is a missing-key error.
  const Json& member(std::string_view key) const;
  // The raw member or nullptr when absent.
  const Json* opt_member(std::string_view key) const;
  // "__CHANNEL__:<id>" resolved through the window layer.
  std::shared_ptr<ByteChannel> channel(std::string_view key) const;

  PtyState& ptys() const;
  Catalog& catalog() const;
  LaunchSlot& launch_slot() const;

  // The argument-error text for key with the given reason, thrown.
  [[noreturn]] void arg_error(std::string_view key, std::string_view reason) const;

 private:
  const Json* find(std::string_view key, bool required) const;
  void check_path(std::string_view key, const Json& v) const;

  std::string_view command_;
  const Payload& payload_;
  Payload* owned_ = nullptr;
  SharedState* state_;
};

using Handler = std::function<Result<OJson>(Call&)>;

// Installs the body of a command of the table; the mode comes from the table.
// Returns false for a name that is not one of the table's commands.
bool register_command(std::string_view name, Handler handler);

// The dispatcher. True when the name is a registered command: it answers
// through the responder, now (sync) or later (async). False otherwise: the
// message is dropped and the caller answers not_found_text.
bool invoke_handler(Invoke invoke);

std::string not_found_text(std::string_view name);

// The mode of a command of the table, registered or not.
std::optional<Mode> command_mode(std::string_view name);

// A value as the page's JSON text; bytes that are not UTF-8 replaced.
std::string serialize(const OJson& value);

// The names of the table's commands, in the table's order of lengths.
std::vector<std::string_view> command_names();

// The JSON reader's own description of why a value does not fit a type
// ("invalid type: string \"5\", expected u32").
std::string mismatch_reason(const Json& value, std::string_view expected);

// Arrays and objects nest at most this deep in anything the page sends or
// stores; copies, dumps and comparisons of JSON values recurse.
inline constexpr size_t kMaxJsonDepth = 512;
// True when value nests deeper than limit. Walks with its own stack.
bool json_too_deep(const Json& value, size_t limit = kMaxJsonDepth);
// The argument error for the first argument nested too deep, if any. Checked
// before anything copies or dumps the payload.
std::optional<std::string> deep_argument_error(std::string_view command, const Json& payload);
// Its text, for the argument key of command.
std::string deep_argument_text(std::string_view command, std::string_view key);
// Rejects a NUL inside a path argument (the system would cut the path there).
bool is_path_key(std::string_view key);

struct Answer {
  bool ok;
  std::string json;
};

// Runs one call to completion and returns its answer; nullopt when the name
// is not a registered command. For tests, benchmarks and headless use.
std::optional<Answer> call_command(std::string_view name, Payload payload, SharedState* state = nullptr);

}  // namespace corvane
