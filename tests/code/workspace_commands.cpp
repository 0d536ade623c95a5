// The command table, installed once for every test of this program.
#include "app/commands.h"

namespace corvane::code {
namespace {

const bool installed = install_commands().has_value();

}  // namespace
}  // namespace corvane::code
