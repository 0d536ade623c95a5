#include "code/commands.h"

#include "code/editors.h"
#include "code/files.h"
#include "code/watcher.h"

namespace corvane {

Commands code_commands() {
  return {
      {"code_list_dir", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto root = c.text("root");
         auto rel = c.text("rel");
         return list_answer(code::code_list_dir(root, rel));
       }},
      {"code_list_files", Mode::Async, Lane::Shared,
       [](Call& c) { return value_answer(code::code_list_files(c.text("root"))); }},
      {"code_read", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto root = c.text("root");
         auto rel = c.text("rel");
         return record_answer(code::code_read(root, rel));
       }},
      {"code_write", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto root = c.text("root");
         auto rel = c.text("rel");
         auto text = c.text("text");
         auto expected = c.opt_u64("expected");
         auto folders = c.opt_boolean("folders");
         return value_answer(code::code_write(root, rel, text, expected, folders.value_or(false)));
       }},
      {"code_watch", Mode::Async, Lane::Shared,
       [](Call& c) { return null_answer(code::create_code_watcher(c.text("root"))); }},
      {"code_unwatch", Mode::Sync, Lane::Shared,
       [](Call&) -> Result<OJson> {
         code::drop_code_watcher();
         return OJson(nullptr);
       }},
      {"open_in_editor", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto editor = c.opt_text("editor");
         auto file = c.text("file");
         auto line = c.opt_u32("line");
         auto col = c.opt_u32("col");
         return null_answer(code::launch_editor(editor, file, line, col));
       }},
      {"open_folder", Mode::Async, Lane::Shared,
       [](Call& c) { return null_answer(code::open_in_explorer(c.text("path"))); }},
  };
}

}  // namespace corvane
