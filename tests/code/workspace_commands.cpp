// The workspace commands, registered once for every test of this program.
#include "app/commands.h"

namespace corvane::code {
namespace {

const bool registered = (register_workspace_commands(), true);

}  // namespace
}  // namespace corvane::code
