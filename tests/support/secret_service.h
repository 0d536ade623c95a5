#pragma once
// A private Secret Service for the test process: gnome-keyring in a D-Bus
// session of its own (dbus-run-session), with a fresh keyring unlocked by a
// known password. DBUS_SESSION_BUS_ADDRESS then points at that bus. The
// session ends by itself once this process has ended.
namespace corvane::test {

// Starts it on first use; throws std::runtime_error when it can't.
void use_private_secret_service();
bool private_secret_service_started();

}  // namespace corvane::test
