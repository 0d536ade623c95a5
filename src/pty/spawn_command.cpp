// pty_spawn for shell profiles named by their program.
#include <algorithm>
#include <array>

#include "env/environment.h"
#include "lib/dispatcher.h"
#include "pty/commands.h"
#include "pty/spawn.h"

namespace corvane {
namespace {

constexpr std::array<std::string_view, 6> kShells = {"bash", "zsh", "fish", "sh", "dash", "ksh"};

std::optional<std::string> opt_text_field(const Call& c, const Json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) c.arg_error("req", mismatch_reason(*it, "a string"));
  return it->get<std::string>();
}

uint16_t u16_field(const Call& c, const Json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || !it->is_number_unsigned() || it->get<uint64_t>() > 0xFFFF)
    c.arg_error("req", it == req.end() ? std::string("missing field `") + key + "`" : mismatch_reason(*it, "u16"));
  return it->get<uint16_t>();
}

}  // namespace

void register_pty_spawn() {
  register_command("pty_spawn", [](Call& c) -> Result<OJson> {
    const Json& req = c.member("req");
    if (!req.is_object()) c.arg_error("req", mismatch_reason(req, "struct SpawnRequest"));
    auto output = c.channel("onData");
    auto profile = opt_text_field(c, req, "profileId").value_or("");
    if (auto agent = opt_text_field(c, req, "agentId")) return fail("unknown agent '" + *agent + "'");
    SpawnSpec spec;
    spec.cwd = opt_text_field(c, req, "cwd");
    spec.cols = u16_field(c, req, "cols");
    spec.rows = u16_field(c, req, "rows");
    bool known = std::find(kShells.begin(), kShells.end(), profile) != kShells.end();
    auto program = known ? find_program(profile) : std::nullopt;
    if (!program) return fail("unknown profile '" + profile + "'");
    spec.program = program->string();
    auto id = start_pty(c.ptys(), std::move(spec), std::move(output));
    if (!id) return fail(id.error());
    return *id;
  });
}

}  // namespace corvane
