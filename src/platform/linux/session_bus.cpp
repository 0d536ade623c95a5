/*
 * Checks whether a name is on the session D-Bus, either owned now or activatable. It opens a
 * private connection for each call and closes it afterwards.
 */
#include "platform/session_bus.h"

#include <gio/gio.h>

#include "platform/linux/glib_owned.h"

namespace corvane::platform {
namespace {

// Calls a bus daemon method that returns a string array, with a 5000 ms timeout, and looks for an
// exact match. A failed call counts as not found.
bool bus_list_has(GDBusConnection* bus, const char* method, const std::string& name) {
  glib::Error error;
  glib::Variant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  glib::Owned<GVariantIter, g_variant_iter_free> names(iter);
  bool found = false;
  const gchar* n = nullptr;
  while (g_variant_iter_loop(names.get(), "&s", &n))
    if (name == n) found = true;
  return found;
}

}  // namespace

bool session_service_available(const std::string& name) {
  glib::Error error;
  // A private connection: the bus address may change between calls.
  glib::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return false;
  glib::Ref<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return false;
  // The activatable list is asked for only when no one owns the name now.
  bool found = bus_list_has(bus.get(), "ListNames", name) || bus_list_has(bus.get(), "ListActivatableNames", name);
  // A private connection is not shared, so it is closed here explicitly.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return found;
}

}  // namespace corvane::platform
