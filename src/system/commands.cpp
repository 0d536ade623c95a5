#include "system/commands.h"

#include "checkpoints/checkpoints.h"
#include "code/editors.h"
#include "code/files.h"
#include "code/watcher.h"
#include "core/dispatcher.h"
#include "system/repo.h"

namespace corvane {
namespace {

template <class T>
Result<OJson> as_json(Result<T> r) {
  if (!r) return fail(r.error());
  return OJson(to_json(*r));
}

// Plain values: texts and numbers.
template <class T>
Result<OJson> value_json(Result<T> r) {
  if (!r) return fail(r.error());
  return OJson(*r);
}

template <class T>
Result<OJson> list_json(Result<std::vector<T>> r) {
  if (!r) return fail(r.error());
  OJson list = OJson::array();
  for (const auto& item : *r) list.push_back(to_json(item));
  return list;
}

Result<OJson> null_json(Result<void> r) {
  if (!r) return fail(r.error());
  return OJson(nullptr);
}

void register_git_commands() {
  register_command("git_info", [](Call& c) -> Result<OJson> { return to_json(read_git_info(c.text("path"))); });
  register_command("git_changes", [](Call& c) { return list_json(read_git_changes(c.text("path"))); });
  register_command("git_diff", [](Call& c) {
    auto path = c.text("path");
    auto file = c.text("file");
    auto untracked = c.boolean("untracked");
    return value_json(read_git_diff(path, file, untracked));
  });
  register_command("git_worktree_add", [](Call& c) {
    auto repo = c.text("repo");
    auto branch = c.text("branch");
    return value_json(add_git_worktree(repo, branch));
  });
}

void register_checkpoint_commands() {
  register_command("checkpoint_create", [](Call& c) -> Result<OJson> {
    auto path = c.text("path");
    auto label = c.text("label");
    auto force = c.boolean("force");
    auto r = snapshot_checkpoint(path, label, force);
    if (!r) return fail(r.error());
    return *r ? to_json(**r) : OJson(nullptr);
  });
  register_command("checkpoint_list", [](Call& c) { return list_json(list_checkpoints(c.text("path"))); });
  register_command("checkpoint_restore", [](Call& c) {
    auto path = c.text("path");
    auto sha = c.text("sha");
    return as_json(restore_checkpoint(path, sha));
  });
  register_command("checkpoint_delete", [](Call& c) {
    auto path = c.text("path");
    auto id = c.text("id");
    return null_json(delete_checkpoint(path, id));
  });
  register_command("checkpoint_stat", [](Call& c) {
    auto path = c.text("path");
    auto sha = c.text("sha");
    return as_json(stat_checkpoint(path, sha));
  });
}

void register_code_commands() {
  register_command("code_list_dir", [](Call& c) {
    auto root = c.text("root");
    auto rel = c.text("rel");
    return list_json(code::code_list_dir(root, rel));
  });
  register_command("code_list_files", [](Call& c) -> Result<OJson> {
    auto files = code::code_list_files(c.text("root"));
    if (!files) return fail(files.error());
    return OJson(std::move(*files));
  });
  register_command("code_read", [](Call& c) {
    auto root = c.text("root");
    auto rel = c.text("rel");
    return as_json(code::code_read(root, rel));
  });
  register_command("code_write", [](Call& c) {
    auto root = c.text("root");
    auto rel = c.text("rel");
    auto text = c.text("text");
    auto expected = c.opt_u64("expected");
    auto folders = c.opt_boolean("folders");
    return value_json(code::code_write(root, rel, text, expected, folders.value_or(false)));
  });
  register_command("code_watch", [](Call& c) { return null_json(code::create_code_watcher(c.text("root"))); });
  register_command("code_unwatch", [](Call&) -> Result<OJson> {
    code::drop_code_watcher();
    return OJson(nullptr);
  });
  register_command("open_in_editor", [](Call& c) {
    auto editor = c.opt_text("editor");
    auto file = c.text("file");
    auto line = c.opt_u32("line");
    auto col = c.opt_u32("col");
    return null_json(code::launch_editor(editor, file, line, col));
  });
  register_command("open_folder", [](Call& c) { return null_json(code::open_in_explorer(c.text("path"))); });
}

}  // namespace

void register_workspace_commands() {
  register_git_commands();
  register_checkpoint_commands();
  register_code_commands();
}

}  // namespace corvane
