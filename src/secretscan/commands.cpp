/*
 * Registers one command, secret_scan: it runs scan_secrets on the call's "path" text and answers
 * with a JSON array of file, line and preview objects, or with the scan's error.
 */
#include "secretscan/commands.h"

#include "secretscan/secret_scan.h"

namespace corvane {

Commands secret_scan_commands() {
  return {{"secret_scan", Mode::Async, Lane::Shared, [](Call& c) -> Result<OJson> {
             auto findings = scan_secrets(c.text("path"));
             if (!findings) return fail(findings.error());
             OJson out = OJson::array();
             for (auto& f : *findings) out.push_back(OJson{{"file", f.file}, {"line", f.line}, {"preview", f.preview}});
             return out;
           }}};
}

}  // namespace corvane
