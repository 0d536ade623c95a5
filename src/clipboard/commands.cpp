#include "clipboard/commands.h"

#include "clipboard/clipboard.h"
#include "clipboard/sensitive.h"

namespace corvane {
namespace {

// A secret check of a large text (a big copy) would hold the caller, the
// window's thread, for seconds: above this size it runs on the pool.
constexpr size_t kInlineCheckLimit = 1u << 20;

}  // namespace

Commands clipboard_commands() {
  return {
      {"clipboard_is_sensitive", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> { return is_sensitive_text(c.text("text")); }, kInlineCheckLimit},
      {"clipboard_watch", Mode::Sync, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         set_clipboard_watch(c.boolean("enabled"));
         return nullptr;
       }},
      // One after another in the order sent: a paste right after a copy
      // reads the copy.
      {"clipboard_read", Mode::Clipboard, Lane::Shared,
       [](Call&) -> Result<OJson> {
         auto content = read_clipboard();
         if (!content) return fail(content.error());
         OJson out;
         out["text"] = or_null(content->text);
         out["imagePath"] = or_null(content->image_path);
         return out;
       }},
      {"clipboard_write", Mode::Clipboard, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         if (auto r = write_clipboard_text(c.text("text")); !r) return fail(r.error());
         return nullptr;
       }},
  };
}

}  // namespace corvane
