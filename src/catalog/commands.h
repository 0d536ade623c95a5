#pragma once

namespace corvane {

// The command bodies of list_profiles.
void register_catalog_commands();

}  // namespace corvane
