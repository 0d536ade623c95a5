#include "checkpoints/commands.h"

#include "checkpoints/checkpoints.h"

namespace corvane {

Commands checkpoint_commands() {
  return {
      {"checkpoint_create", Mode::Async, Lane::Shared,
       [](Call& c) -> Result<OJson> {
         auto path = c.text("path");
         auto label = c.text("label");
         auto force = c.boolean("force");
         auto r = snapshot_checkpoint(path, label, force);
         if (!r) return fail(r.error());
         return *r ? to_json(**r) : OJson(nullptr);
       }},
      {"checkpoint_list", Mode::Async, Lane::Shared,
       [](Call& c) { return list_answer(list_checkpoints(c.text("path"))); }},
      {"checkpoint_restore", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto path = c.text("path");
         auto sha = c.text("sha");
         return record_answer(restore_checkpoint(path, sha));
       }},
      {"checkpoint_delete", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto path = c.text("path");
         auto id = c.text("id");
         return null_answer(delete_checkpoint(path, id));
       }},
      {"checkpoint_stat", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto path = c.text("path");
         auto sha = c.text("sha");
         return record_answer(stat_checkpoint(path, sha));
       }},
  };
}

}  // namespace corvane
