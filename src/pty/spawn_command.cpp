// pty_spawn: the request resolved through the catalog, then the spawn core.
#include "catalog/spawn_request.h"
#include "core/dispatcher.h"
#include "pty/commands.h"
#include "pty/spawn.h"

namespace corvane {

void register_pty_spawn() {
  register_command("pty_spawn", [](Call& c) -> Result<OJson> {
    Catalog& catalog = c.catalog();
    PtyState& ptys = c.ptys();
    auto req = read_spawn_request(c.member("req"));
    if (!req) c.arg_error("req", req.error());
    auto output = c.channel("onData");
    auto spec = resolve_spawn(catalog, *req, spawn_hooks());
    if (!spec) return fail(spec.error());
    auto launch_file = spec->launch_file;
    auto id = start_pty(ptys, std::move(*spec), std::move(output));
    if (!id) {
      std::error_code ec;
      if (launch_file) std::filesystem::remove(*launch_file, ec);
      return fail(id.error());
    }
    return *id;
  });
}

}  // namespace corvane
