// The window's side of key order against clicks (core/input_order.h): the
// display's events go through it, the marker is a key no keyboard sends,
// and while a click is held the page is probed so that a page that still
// runs, however slowly, keeps it held.
#include "core/input_order.h"

#include "shell/internal.h"

namespace corvane::shell {
namespace {

// The marker: a key no keyboard sends. The page's bridge swallows it and
// says it came (bridge.js.inc).
constexpr guint kMarkerKeyval = GDK_KEY_F24;
constexpr auto kMarkerState = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);

// The mark ibus (IBUS_FORWARD_MASK) and fcitx (its ignored mask) put on a
// key they pass back to the window.
constexpr guint kInputMethodForwarded = 1u << 25;

// A display event held back, or made here.
using Event = glib::Owned<GdkEvent, gdk_event_free>;

Shell* shell = nullptr;
guint probe_timer = 0;

bool is_main_window_event(const GdkEvent* e) {
  Shell& s = *shell;
  if (!s.window || !s.view || !e->any.window) return false;
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(s.window));
  return top && gdk_window_get_toplevel(e->any.window) == top;
}

bool view_has_keys() {
  Shell& s = *shell;
  return s.window && s.view && gtk_window_get_focus(s.window) == GTK_WIDGET(s.view);
}

bool is_key(const GdkEvent* e) { return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE; }

bool is_pointer(const GdkEvent* e) {
  switch (e->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY: return true;
    default: return false;
  }
}

InputKind kind_of(const GdkEvent* e) {
  return e->type == GDK_KEY_PRESS      ? InputKind::KeyPress
         : e->type == GDK_BUTTON_PRESS ? InputKind::Press
                                       : InputKind::Other;
}

Event marker_event(GdkEventType type, const GdkEvent* after) {
  Shell& s = *shell;
  Event owned(gdk_event_new(type));
  GdkEvent* m = owned.get();
  m->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(s.window))));
  m->key.send_event = TRUE;
  m->key.time = gdk_event_get_time(after);
  m->key.state = kMarkerState;
  m->key.keyval = kMarkerKeyval;
  m->key.hardware_keycode = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(s.window)));
  if (GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr) gdk_event_set_device(m, keyboard);
  return owned;
}

InputOrder<Event>& order();

void probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<InputInstant> asked(static_cast<InputInstant*>(data));
  glib::Error error;
  glib::Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (value)
    order().probe_answered(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *asked));
}

// While a click is held: asks the page whether it runs (the question waits
// behind whatever the page is busy with) and gives up on one that has said
// nothing for the limit.
gboolean probe(gpointer) {
  if (shell && shell->view)
    webkit_web_view_evaluate_javascript(shell->view, "0", 1, nullptr, nullptr, nullptr, probe_answered,
                                        std::make_unique<InputInstant>(std::chrono::steady_clock::now()).release());
  if (order().tick()) return G_SOURCE_CONTINUE;
  probe_timer = 0;
  return G_SOURCE_REMOVE;
}

InputOrder<Event>& order() {
  static auto* o = new InputOrder<Event>({
      [] { return std::chrono::steady_clock::now(); },
      view_has_keys,
      [](const Event& e) { return kind_of(e.get()); },
      [](const Event& after) {
        for (auto type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) gtk_main_do_event(marker_event(type, after.get()).get());
        if (!probe_timer) probe_timer = g_timeout_add(guint(kPageProbeEvery.count()), probe, nullptr);
      },
      [](Event e) { guarded("input order", [&] { gtk_main_do_event(e.get()); }); },
  });
  return *o;
}

// Only the display's own events come here: what is handed on below, and
// what WebKit hands back unhandled, goes straight to GTK.
void on_event(GdkEvent* e, gpointer) {
  // A key an input method had and hands back (ibus and fcitx mark it so)
  // was handed on in its turn already: holding it now would put it behind
  // a click typed after it, and the marker itself would never arrive.
  if (is_key(e) && (e->key.state & kInputMethodForwarded)) {
    gtk_main_do_event(e);
    return;
  }
  if (shell && (is_key(e) || is_pointer(e)) && is_main_window_event(e)) {
    InputKind kind = kind_of(e);
    // Behind a held press everything waits its turn.
    if (order().must_wait(kind)) {
      order().hold(Event(gdk_event_copy(e)));
      return;
    }
    order().handed(kind);
  }
  gtk_main_do_event(e);
}

}  // namespace

void keep_input_order(Shell& s) {
  shell = &s;
  gdk_event_handler_set(on_event, nullptr, nullptr);
}

void marker_key_seen() { order().marker_seen(); }

void page_answered() { order().page_answered(); }

void page_gone_for_input() { order().page_gone(); }

}  // namespace corvane::shell
