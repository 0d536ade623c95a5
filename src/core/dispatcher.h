#pragma once
// The command dispatcher: the page reaches the host only through named
// commands. Each subsystem declares the commands it owns as records (name,
// mode, lane, body); the table is built from them once, checked, and
// installed. A name not in it is not recognised and the page gets the
// not-found text.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The order a message keeps with the others before it is dispatched: that
// of everything else, or that of the pane its `id` argument names (a key
// typed into one pane never waits behind a big paste into another).
enum class Lane { Shared, Pane };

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

// One host command, declared by the subsystem that owns it.
struct Command {
  std::string_view name;
  Mode mode;
  Lane lane;
  Handler handler;
  // Sync only: a call whose `text` argument is longer than this runs on the
  // pool instead, so that a large one never holds the caller's thread.
  size_t inline_text_limit = SIZE_MAX;
};
// The commands one subsystem declares.
using Commands = std::vector<Command>;

// Names are matched against those of their own length only.
inline constexpr size_t kMaxCommandName = 64;

// The dispatcher's table: the declared commands grouped by the length of
// their names.
class CommandTable {
 public:
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  friend Result<CommandTable> build_command_table(Commands, const std::vector<std::string_view>&);
  struct Span {
    size_t begin = 0, end = 0;
  };
  std::vector<Command> commands_;
  std::array<Span, kMaxCommandName + 1> spans_{};
};

// The table of the commands declared, checked: each name declared once, with
// a body, of 1 to kMaxCommandName bytes; each name in `called` (the commands
// the page calls) declared, and each declared one among them. The error
// names every fault found.
Result<CommandTable> build_command_table(Commands commands, const std::vector<std::string_view>& called);

// The table the dispatcher serves from now on.
void install_command_table(CommandTable table);

// Tests: replaces the body of an installed command; false when the name is
// not in the table.
bool set_command_body_for_tests(std::string_view name, Handler handler);

// The dispatcher. True when the name is an installed command: it answers
// through the responder, now (sync) or later (async). False otherwise: the
// message is dropped and the caller answers not_found_text.
bool invoke_handler(Invoke invoke);

std::string not_found_text(std::string_view name);

// The mode and lane of an installed command.
std::optional<Mode> command_mode(std::string_view name);
std::optional<Lane> command_lane(std::string_view name);

// The one rule for every error the page reads: each text the call was given
// (an argument, or a text inside one) that the error repeats appears cut to
// kShownInputChars, and the whole error is cut to kErrorTextChars.
std::string error_for_page(std::string error, const Json* args);
// The call's texts longer than kShownInputChars: all error_for_page needs
// of its arguments, to keep when the arguments themselves are not kept.
std::vector<std::string> long_texts(const Json& args);
std::string error_for_page(std::string error, const std::vector<std::string>& texts);

// A value as the page's JSON text; bytes that are not UTF-8 replaced.
std::string serialize(const OJson& value);

// The names of the installed commands, in the table's order of lengths.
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

// A body's answer from what it got: a record (by its to_json), a plain
// value (texts, numbers), a list of records, or null; an error stays one.
template <class T>
Result<OJson> record_answer(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return OJson(to_json(*r));
}
template <class T>
Result<OJson> value_answer(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return OJson(std::move(*r));
}
template <class T>
Result<OJson> list_answer(Result<std::vector<T>> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  OJson list = OJson::array();
  for (const auto& item : *r) list.push_back(to_json(item));
  return list;
}
inline Result<OJson> null_answer(Result<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return OJson(nullptr);
}

struct Answer {
  bool ok;
  std::string json;
};

// Runs one call to completion and returns its answer; nullopt when the name
// is not an installed command. For tests, benchmarks and headless use.
std::optional<Answer> call_command(std::string_view name, Payload payload, SharedState* state = nullptr);

}  // namespace corvane
