// Keys and clicks reach the page in the order they were made. WebKit sends
// the page one key press at a time, the next once the page has handled the
// one before, but a mouse press at once: on a slow page a click overtakes
// keys typed before it, moves the keyboard, and those keys land in what was
// clicked. So a press that follows keys is held, with every key and pointer
// event after it, until a marker key sent behind those keys comes back from
// the page; then they go on in order.
#include <deque>

#include "shell/internal.h"

namespace corvane::shell {
namespace {

// A page that never answers (a reload, a hung page) costs a click this long.
constexpr guint kHoldLimitMs = 2000;

// The marker: a key no keyboard sends. The page's bridge swallows it and
// says it came (bridge.js.inc).
constexpr guint kMarkerKeyval = GDK_KEY_F24;
constexpr auto kMarkerState = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);

struct InputOrder {
  Shell* shell = nullptr;
  // Key presses handed to the page since it last showed it had them all.
  bool keys_pending = false;
  // Markers sent and seen back; they come back in the order sent.
  uint64_t markers_sent = 0, markers_seen = 0;
  std::deque<GdkEvent*> held;
  guint limit = 0;
};

InputOrder order;

bool is_main_window_event(const GdkEvent* e) {
  Shell& s = *order.shell;
  if (!s.window || !s.view || !e->any.window) return false;
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(s.window));
  return top && gdk_window_get_toplevel(e->any.window) == top;
}

bool view_has_keys() {
  Shell& s = *order.shell;
  return s.window && s.view && gtk_window_get_focus(s.window) == GTK_WIDGET(s.view);
}

bool is_key(const GdkEvent* e) { return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE; }

bool is_pointer(const GdkEvent* e) {
  switch (e->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
      return true;
    default:
      return false;
  }
}

GdkEvent* marker_event(GdkEventType type, const GdkEvent* after) {
  Shell& s = *order.shell;
  GdkEvent* m = gdk_event_new(type);
  m->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(s.window))));
  m->key.send_event = TRUE;
  m->key.time = gdk_event_get_time(after);
  m->key.state = kMarkerState;
  m->key.keyval = kMarkerKeyval;
  m->key.hardware_keycode = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(s.window)));
  if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr) gdk_event_set_device(m, keyboard);
  return m;
}

// A press that must wait for the keys handed before it.
bool press_after_keys(const GdkEvent* e) {
  return e->type == GDK_BUTTON_PRESS && order.keys_pending && view_has_keys();
}

void note_key(const GdkEvent* e) {
  if (e->type == GDK_KEY_PRESS && view_has_keys()) order.keys_pending = true;
}

gboolean hold_expired(gpointer);

// Sends a marker behind the keys handed so far; what is held waits for it.
void send_marker(const GdkEvent* after) {
  ++order.markers_sent;
  order.keys_pending = false;
  for (auto type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* m = marker_event(type, after);
    gtk_main_do_event(m);
    gdk_event_free(m);
  }
  if (order.limit) g_source_remove(order.limit);
  order.limit = g_timeout_add(kHoldLimitMs, hold_expired, nullptr);
}

bool waiting() { return order.markers_seen < order.markers_sent; }

// Hands on what is held, in order, up to a press that follows keys handed
// meanwhile: that one waits for a marker of its own.
void release_held() {
  while (!order.held.empty() && !waiting()) {
    GdkEvent* e = order.held.front();
    if (press_after_keys(e)) {
      send_marker(e);
      return;
    }
    order.held.pop_front();
    note_key(e);
    guarded("input order", [&] { gtk_main_do_event(e); });
    gdk_event_free(e);
  }
  if (!waiting() && order.limit) {
    g_source_remove(order.limit);
    order.limit = 0;
  }
}

gboolean hold_expired(gpointer) {
  order.limit = 0;
  // Whatever the page still owes is taken as lost; a late marker then
  // counts for nothing.
  order.markers_seen = order.markers_sent;
  order.keys_pending = false;
  release_held();
  return G_SOURCE_REMOVE;
}

// Only the display's own events come here: what is handed on below, and
// what WebKit hands back unhandled, goes straight to GTK.
void on_event(GdkEvent* e, gpointer) {
  if (order.shell && (is_key(e) || is_pointer(e)) && is_main_window_event(e)) {
    // Behind a held press everything waits its turn.
    if (!order.held.empty() || press_after_keys(e)) {
      order.held.push_back(gdk_event_copy(e));
      if (order.held.size() == 1) send_marker(e);
      return;
    }
    note_key(e);
  }
  gtk_main_do_event(e);
}

}  // namespace

void keep_input_order(Shell& s) {
  order.shell = &s;
  gdk_event_handler_set(on_event, nullptr, nullptr);
}

void marker_key_seen() {
  if (order.markers_seen < order.markers_sent) ++order.markers_seen;
  release_held();
}

}  // namespace corvane::shell
