#include "clipboard/commands.h"

#include "agentusage/agent_usage.h"
#include "clipboard/clipboard.h"
#include "clipboard/sensitive.h"
#include "core/dispatcher.h"
#include "pty/registry.h"
#include "secretscan/secret_scan.h"
#include "usage/usage.h"

namespace corvane {

void register_clipboard_commands() {
  register_command("clipboard_is_sensitive", [](Call& c) -> Result<OJson> { return is_sensitive_text(c.text("text")); });
  register_command("clipboard_watch", [](Call& c) -> Result<OJson> {
    set_clipboard_watch(c.boolean("enabled"));
    return nullptr;
  });
  register_command("clipboard_read", [](Call&) -> Result<OJson> {
    auto content = read_clipboard();
    if (!content) return fail(content.error());
    OJson out;
    out["text"] = or_null(content->text);
    out["imagePath"] = or_null(content->image_path);
    return out;
  });
  register_command("clipboard_write", [](Call& c) -> Result<OJson> {
    if (auto r = write_clipboard_text(c.text("text")); !r) return fail(r.error());
    return nullptr;
  });
  register_command("secret_scan", [](Call& c) -> Result<OJson> {
    auto findings = scan_secrets(c.text("path"));
    if (!findings) return fail(findings.error());
    OJson out = OJson::array();
    for (auto& f : *findings) out.push_back(OJson{{"file", f.file}, {"line", f.line}, {"preview", f.preview}});
    return out;
  });
  register_command("usage_snapshot", [](Call& c) -> Result<OJson> {
    return usage_snapshot_json(take_usage_snapshot(pane_pids(c.ptys())));
  });
  register_command("agent_usage", [](Call& c) -> Result<OJson> {
    auto agent = c.text("agent");
    auto cwd = c.text("cwd");
    auto since = c.u64("sinceMs");
    auto usage = scan_agent_logs(agent, cwd, since);
    if (!usage) return nullptr;
    return agent_usage_json(*usage);
  });
}

}  // namespace corvane
