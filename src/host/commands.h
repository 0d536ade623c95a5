#pragma once

namespace corvane {

// The host's own command bodies: info, stores, launch requests, update.
void register_host_commands();

}  // namespace corvane
