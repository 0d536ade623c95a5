// Desktop attention: notifications over org.freedesktop.Notifications, the
// taskbar entry's progress and urgency over com.canonical.Unity.LauncherEntry.
#include <algorithm>
#include <deque>
#include <set>

#include "platform/linux/glib_owned.h"
#include "platform/unicode.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Notification servers keep ids for long; only the latest ones can be clicked.
constexpr size_t kIdsKept = 256;

struct Notifications {
  // Held so that the subscriptions live as long as the process.
  glib::Ref<GDBusConnection> bus;
  std::set<uint32_t> ours;
  std::deque<uint32_t> order;
  guint action_subscription = 0;
  guint closed_subscription = 0;
};

Notifications& notifications() {
  static Notifications n;
  return n;
}

glib::Ref<GDBusConnection> session_bus() {
  return glib::Ref<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

void forget(uint32_t id) {
  auto& n = notifications();
  if (n.ours.erase(id)) n.order.erase(std::find(n.order.begin(), n.order.end(), id));
}

void remember(uint32_t id) {
  auto& n = notifications();
  if (!n.ours.insert(id).second) return;
  n.order.push_back(id);
  if (n.order.size() > kIdsKept) {
    n.ours.erase(n.order.front());
    n.order.pop_front();
  }
}

// A click on one of our notifications goes to the page, which knows its pane.
void on_action(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  if (!notifications().ours.contains(id)) return;
  OJson payload{{"id", id}, {"action", action ? action : ""}};
  push_event("notification-action", payload.dump());
}

void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
  guint32 id = 0, reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  // The default action comes before the close; the page handles it from there.
  forget(id);
}

void subscribe_once(const glib::Ref<GDBusConnection>& bus_ref) {
  auto& n = notifications();
  if (n.action_subscription) return;
  n.bus = bus_ref;
  GDBusConnection* bus = bus_ref.get();
  n.action_subscription = g_dbus_connection_signal_subscribe(bus, kBusName, kBusName, "ActionInvoked", kPath, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_action, nullptr, nullptr);
  n.closed_subscription = g_dbus_connection_signal_subscribe(bus, kBusName, kBusName, "NotificationClosed", kPath,
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, nullptr,
                                                             nullptr);
}

// Servers that read markup would take "<" in a task's text as a tag.
std::string escaped(std::string_view text) {
  glib::String e(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return e.get();
}

}  // namespace

void send_notification(Shell& s, const std::string& title, const std::string& body,
                       std::function<void(bool, std::string)> respond) {
  auto bus = session_bus();
  if (!bus) return respond(false, OJson("no session bus for notifications").dump());
  subscribe_once(bus);
  std::string app = s.opts.context->config.product_name;
  std::string desktop = s.opts.context->config.identifier;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop.c_str()));
  // Handed to the call, taken back by its answer.
  auto* r = std::make_unique<std::function<void(bool, std::string)>>(std::move(respond)).release();
  g_dbus_connection_call(
      bus.get(), kBusName, kPath, kBusName, "Notify",
      g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "",
                    std::string(platform::utf8_prefix(title, platform::kShownTitleBytes)).c_str(),
                    escaped(platform::utf8_prefix(body, platform::kShownTextBytes)).c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(bool, std::string)>> respond(
            static_cast<std::function<void(bool, std::string)>*>(p));
        glib::Error e;
        glib::Variant v(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, e.out()));
        if (!v) {
          std::string text = e ? e.message() : "notification failed";
          // The server's message may not be UTF-8.
          return (*respond)(false, OJson(text).dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        guint32 id = 0;
        g_variant_get(v.get(), "(u)", &id);
        guarded("notification", [&] {
          remember(id);
          (*respond)(true, OJson(id).dump());
        });
      },
      r);
}

namespace {

// What the taskbar entry shows; every update sends all of it.
struct LauncherEntry {
  int status = 0;
  double progress = 0;
  bool urgent = false;
};

LauncherEntry& launcher_entry() {
  static LauncherEntry e;
  return e;
}

void send_launcher_entry(Shell& s) {
  auto bus = session_bus();
  if (!bus) return;
  const auto& e = launcher_entry();
  // 1 normal, 2 indeterminate, 3 paused, 4 error: any of them shows the bar.
  // The urgency is the window's attention request, not a progress state, so
  // that it stays off while the user has turned notifications off.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(std::clamp(e.progress, 0.0, 1.0)));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(e.status != 0));
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(e.urgent));
  std::string uri = "application://" + s.opts.context->config.identifier + ".desktop";
  g_dbus_connection_emit_signal(bus.get(), nullptr, "/dev/corvane/Corvane", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
}

}  // namespace

void set_launcher_entry(Shell& s, int status, double progress) {
  launcher_entry().status = status;
  launcher_entry().progress = progress;
  send_launcher_entry(s);
}

void set_launcher_urgent(Shell& s, bool urgent) {
  if (launcher_entry().urgent == urgent) return;
  launcher_entry().urgent = urgent;
  send_launcher_entry(s);
}

}  // namespace corvane::shell
