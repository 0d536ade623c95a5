#include "checkpoints/commands.h"

#include <memory>

#include "checkpoints/checkpoints.h"
#include "checkpoints/state.h"

namespace corvane {

Commands checkpoint_commands() {
  // Held by the commands' records: as long as the table that serves them.
  auto state = std::make_shared<CheckpointState>();
  return {
      {"checkpoint_create", Mode::Async, Lane::Shared,
       [state](Call& c) -> Result<OJson> {
         auto path = c.text("path");
         auto label = c.text("label");
         auto force = c.boolean("force");
         auto r = snapshot_checkpoint(*state, path, label, force);
         if (!r) return fail(r.error());
         return *r ? to_json(**r) : OJson(nullptr);
       }},
      {"checkpoint_list", Mode::Async, Lane::Shared,
       [](Call& c) { return list_answer(list_checkpoints(c.text("path"))); }},
      {"checkpoint_restore", Mode::Async, Lane::Shared,
       [state](Call& c) {
         auto path = c.text("path");
         auto sha = c.text("sha");
         return record_answer(restore_checkpoint(*state, path, sha));
       }},
      {"checkpoint_delete", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto path = c.text("path");
         auto id = c.text("id");
         return null_answer(delete_checkpoint(path, id));
       }},
      {"checkpoint_stat", Mode::Async, Lane::Shared,
       [state](Call& c) {
         auto path = c.text("path");
         auto sha = c.text("sha");
         return record_answer(stat_checkpoint(*state, path, sha));
       }},
  };
}

}  // namespace corvane
