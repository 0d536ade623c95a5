#include "pty/commands.h"
#include "core/dispatcher.h"
#include "core/key_trace.h"
#include "pty/registry.h"

namespace corvane {

std::string bytes_of_code_points(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t cp = extra ? (c & (0x3F >> extra)) : c;
    size_t k = 1;
    for (; k <= size_t(extra) && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(char(cp & 0xFF));
    i += k;
  }
  return out;
}

Commands pty_commands() {
  return {
      {"pty_write", Mode::Sync, Lane::Pane,
       [](Call& c) -> Result<OJson> {
         auto id = c.u32("id");
         auto data = c.take_text("data");
         if (data.size() <= kTracedBytes && key_trace_on()) key_trace_mark("host-write");
         auto r = write_to_pane(c.ptys(), id, std::move(data));
         if (!r) return fail(r.error());
         return nullptr;
       }},
      {"pty_write_binary", Mode::Sync, Lane::Pane,
       [](Call& c) -> Result<OJson> {
         auto id = c.u32("id");
         auto r = write_to_pane(c.ptys(), id, bytes_of_code_points(c.text("data")));
         if (!r) return fail(r.error());
         return nullptr;
       }},
      {"pty_resize", Mode::Sync, Lane::Pane,
       [](Call& c) -> Result<OJson> {
         auto id = c.u32("id");
         auto cols = c.u16("cols");
         auto rows = c.u16("rows");
         auto r = resize_pane(c.ptys(), id, cols, rows);
         if (!r) return fail(r.error());
         return nullptr;
       }},
      {"pty_ack", Mode::Sync, Lane::Pane,
       [](Call& c) -> Result<OJson> {
         auto id = c.u32("id");
         ack_pane(c.ptys(), id, c.u64("bytes"));
         return nullptr;
       }},
      {"pty_in_sight", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         set_pane_in_sight(c.ptys(), c.u32("id"), c.boolean("inSight"));
         return nullptr;
       }},
      {"pty_kill", Mode::Async, Lane::Pane,
       [](Call& c) -> Result<OJson> {
         if (auto r = kill_pane(c.ptys(), c.u32("id")); !r) return fail(r.error());
         return nullptr;
       }},
      {"pty_reset", Mode::Async, Lane::Shared, [](Call& c) -> Result<OJson> { return reset_panes(c.ptys()); }},
      pty_spawn_command(),
  };
}

}  // namespace corvane
