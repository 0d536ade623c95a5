#include "platform/session_bus.h"

#include <gio/gio.h>

namespace corvane::platform {
namespace {

bool bus_list_has(GDBusConnection* bus, const char* method, const std::string& name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* n = nullptr;
  while (g_variant_iter_loop(names, "&s", &n))
    if (name == n) found = true;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

}  // namespace

bool session_service_available(const std::string& name) {
  GError* error = nullptr;
  // A private connection: the bus address may change between calls.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    if (error) g_error_free(error);
    return false;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  bool found = bus_list_has(bus, "ListNames", name) || bus_list_has(bus, "ListActivatableNames", name);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return found;
}

}  // namespace corvane::platform
