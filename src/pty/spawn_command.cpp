// pty_spawn: the request resolved through the catalog, then the spawn core.
#include <atomic>

#include "core/dispatcher.h"
#include "core/key_trace.h"
#include "pty/commands.h"
#include "pty/first_pane.h"
#include "pty/spawn.h"
#include "pty/spawn_request.h"

namespace corvane {

// Registered as an asynchronous command on the shared lane; the handler answers the new pane's id
// as JSON, or the failure text.
Command pty_spawn_command() {
  return {"pty_spawn", Mode::Async, Lane::Shared, [](Call& c) -> Result<OJson> {
            Catalog& catalog = c.catalog();
            PtyState& ptys = c.ptys();
            static std::atomic<bool> first_asked{false};
            // The static flag is swapped atomically, so the "start-page-spawn" trace mark is made
            // at most once per process, by whichever call comes first.
            if (!first_asked.exchange(true)) key_trace_mark("start-page-spawn");
            auto req = read_spawn_request(c.member("req"));
            if (!req) c.arg_error("req", req.error());
            auto output = c.channel("onData");
            if (auto first = take_first_pane(*req)) {
              // A taken first pane was sized before this request came, so it is resized when the
              // page asks otherwise, such as 120x40 against 80x24; a failed resize is ignored.
              bool resize = first->cols != req->cols || first->rows != req->rows;
              auto id = adopt_pty(ptys, std::move(*first), std::move(output));
              if (id && resize) (void)resize_pane(ptys, *id, req->cols, req->rows);
              return id ? Result<OJson>(*id) : fail(id.error());
            }
            auto spec = resolve_spawn(catalog, *req, spawn_hooks());
            if (!spec) return fail(spec.error());
            // Copied out before start_pty consumes the spec: when the start fails, the launch file
            // is removed here.
            auto launch_file = spec->launch_file;
            auto id = start_pty(ptys, std::move(*spec), std::move(output));
            if (!id) {
              std::error_code ec;
              if (launch_file) std::filesystem::remove(*launch_file, ec);
              return fail(id.error());
            }
            return *id;
          }};
}

}  // namespace corvane
