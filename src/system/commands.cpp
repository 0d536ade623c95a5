/*
 * Builds the table of git commands the dispatcher serves: each entry names a command, runs it as
 * Async on the Shared lane, reads its arguments from the call by name, and wraps the repo
 * function's result as a record, list or value answer.
 */
#include "system/commands.h"

#include "system/repo.h"

namespace corvane {

Commands git_commands() {
  return {
      {"git_info", Mode::Async, Lane::Shared, [](Call& c) { return record_answer(read_git_info(c.text("path"))); }},
      {"git_changes", Mode::Async, Lane::Shared, [](Call& c) { return list_answer(read_git_changes(c.text("path"))); }},
      {"git_diff", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto path = c.text("path");
         auto file = c.text("file");
         auto untracked = c.boolean("untracked");
         return value_answer(read_git_diff(path, file, untracked));
       }},
      {"git_worktree_add", Mode::Async, Lane::Shared,
       [](Call& c) {
         auto repo = c.text("repo");
         auto branch = c.text("branch");
         return value_answer(add_git_worktree(repo, branch));
       }},
  };
}

}  // namespace corvane
