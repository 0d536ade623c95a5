// What a frameless window still needs from the desktop: its icon, resizing
// from its edges and corners, and the keys GTK's input method would take.
#include <memory>
#include <vector>

#include "context/window_icon.h"
#include "core/worker_pool.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

// How far in from the window's border a press resizes instead of reaching
// the page, and how long the corner zones run along each side.
constexpr double kEdge = 5;
constexpr double kCorner = 14;

// Drawn on a worker: the larger sizes took a few milliseconds of the main
// thread while the web process starts, and the window is shown only after
// the page's first render, long after they are in. Handed back as a queued
// call: this runs before the main loop does, when an invoke from the worker
// would take the main context for itself and run GTK there.
// The window, if it is still there when the icons are: main thread only.
struct WeakWindow {
  explicit WeakWindow(GtkWindow* w) { g_weak_ref_init(&ref, w); }
  ~WeakWindow() { g_weak_ref_clear(&ref); }
  glib::Ref<GtkWindow> get() { return glib::Ref<GtkWindow>(static_cast<GtkWindow*>(g_weak_ref_get(&ref))); }
  GWeakRef ref;
};

void free_pixbufs(GList* list) { g_list_free_full(list, g_object_unref); }

void set_icons(GtkWindow* window) {
  auto weak = std::make_shared<WeakWindow>(window);
  spawn_blocking([weak = std::move(weak)]() mutable {
    auto images = std::make_shared<std::vector<RgbaImage>>();
    for (int size : kWindowIconSizes) images->push_back(draw_window_icon(size));
    post_to_main([weak = std::move(weak), images] {
      auto window = weak->get();
      if (!window) return;
      glib::Owned<GList, free_pixbufs> list;
      for (auto& image : *images) {
        // The pixbuf keeps the image its pixels are in.
        auto img = std::make_unique<RgbaImage>(std::move(image));
        guchar* pixels = img->pixels.data();
        int width = img->width, height = img->height;
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
            [](guchar*, gpointer p) { delete static_cast<RgbaImage*>(p); }, img.release());
        list.reset(g_list_append(list.release(), pb));
      }
      gtk_window_set_icon_list(window.get(), list.get());
    });
  });
}

bool resizable_now(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gw || !gtk_window_get_resizable(w)) return false;
  auto state = gdk_window_get_state(gw);
  return !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
}

// The edge or corner under a point of the view, or -1.
int edge_at(GtkWidget* view, double x, double y) {
  const double w = gtk_widget_get_allocated_width(view);
  const double h = gtk_widget_get_allocated_height(view);
  const bool left = x < kEdge, right = x >= w - kEdge, top = y < kEdge, bottom = y >= h - kEdge;
  if (!left && !right && !top && !bottom) return -1;
  const bool near_left = x < kCorner, near_right = x >= w - kCorner;
  const bool near_top = y < kCorner, near_bottom = y >= h - kCorner;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

const char* cursor_name(int edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

// The pointer over an edge shows a resize cursor; the page's own cursor is
// put back when it leaves, since the page only sets it when it changes.
// It also keeps the title bar's pending move: the page asks for a move on a
// press in its title bar, and the move starts only once the pointer travels
// with the button held. A move started at the press would have the window
// manager take the next press, and a double click would never reach the page.
struct EdgeCursor {
  GtkWindow* window;
  int shown = -1;
  glib::Ref<GdkCursor> saved;
  bool move_armed = false;
  int move_from_x = 0, move_from_y = 0;  // where the press was, on the screen
};

constexpr char kChromeKey[] = "corvane-window-chrome";

void show_edge(EdgeCursor& ec, GtkWidget* view, int edge) {
  if (edge == ec.shown) return;
  GdkWindow* gw = gtk_widget_get_window(view);
  if (!gw) return;
  if (ec.shown < 0) ec.saved = glib::Ref<GdkCursor>::ref(gdk_window_get_cursor(gw));
  if (edge < 0) {
    gdk_window_set_cursor(gw, ec.saved.get());
    ec.saved = {};
  } else {
    glib::Ref<GdkCursor> c(gdk_cursor_new_from_name(gtk_widget_get_display(view), cursor_name(edge)));
    gdk_window_set_cursor(gw, c.get());
  }
  ec.shown = edge;
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* e, gpointer data) {
  auto& ec = *static_cast<EdgeCursor*>(data);
  if (ec.move_armed) {
    if (!(e->state & GDK_BUTTON1_MASK)) {
      ec.move_armed = false;
    } else if (gtk_drag_check_threshold(view, ec.move_from_x, ec.move_from_y, static_cast<int>(e->x_root),
                                        static_cast<int>(e->y_root))) {
      ec.move_armed = false;
      gtk_window_begin_move_drag(ec.window, 1, ec.move_from_x, ec.move_from_y, e->time);
      return TRUE;
    }
  }
  int edge = resizable_now(ec.window) && !(e->state & GDK_BUTTON1_MASK) ? edge_at(view, e->x, e->y) : -1;
  show_edge(ec, view, edge);
  return edge >= 0;
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer data) {
  show_edge(*static_cast<EdgeCursor*>(data), view, -1);
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->button == 1) static_cast<EdgeCursor*>(data)->move_armed = false;
  return FALSE;
}

gboolean on_press(GtkWidget* view, GdkEventButton* e, gpointer data) {
  auto& ec = *static_cast<EdgeCursor*>(data);
  if (e->type != GDK_BUTTON_PRESS || e->button != 1 || !resizable_now(ec.window)) return FALSE;
  int edge = edge_at(view, e->x, e->y);
  if (edge < 0) return FALSE;
  gtk_window_begin_resize_drag(ec.window, static_cast<GdkWindowEdge>(edge), static_cast<int>(e->button),
                               static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time);
  return TRUE;
}

// Keys that GTK's input method claims before the page sees them (Ctrl+Shift+U
// starts its Unicode entry). They go to the page as the key press it would
// have had, aimed at whatever has the page's focus.
constexpr char kPageKey[] =
    "(()=>{const t=document.activeElement||document.body;"
    "const o={key:'U',code:'KeyU',ctrlKey:true,shiftKey:true,bubbles:true,cancelable:true,composed:true};"
    "t.dispatchEvent(new KeyboardEvent('keydown',o));t.dispatchEvent(new KeyboardEvent('keyup',o));})()";

gboolean on_key(GtkWidget* view, GdkEventKey* e, gpointer) {
  const auto mods = e->state & gtk_accelerator_get_default_mod_mask();
  if (mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return FALSE;
  if (e->keyval != GDK_KEY_U && e->keyval != GDK_KEY_u) return FALSE;
  auto* web = WEBKIT_WEB_VIEW(view);
  if (!is_page_uri(webkit_web_view_get_uri(web))) return FALSE;
  webkit_web_view_evaluate_javascript(web, kPageKey, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

void install_window_chrome(GtkWindow* window, WebKitWebView* view) {
  set_icons(window);
  // Lives as long as the view: let go of when it is destroyed.
  auto* ec = std::make_unique<EdgeCursor>(EdgeCursor{window}).release();
  GtkWidget* w = GTK_WIDGET(view);
  g_object_set_data(G_OBJECT(w), kChromeKey, ec);
  gtk_widget_add_events(
      w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(on_motion), ec);
  g_signal_connect(w, "leave-notify-event", G_CALLBACK(on_leave), ec);
  g_signal_connect(w, "button-press-event", G_CALLBACK(on_press), ec);
  g_signal_connect(w, "button-release-event", G_CALLBACK(on_release), ec);
  g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer p) {
                     g_object_set_data(G_OBJECT(view), kChromeKey, nullptr);
                     delete static_cast<EdgeCursor*>(p);
                   }),
                   ec);
}

void arm_window_move(WebKitWebView* view) {
  auto* ec = static_cast<EdgeCursor*>(g_object_get_data(G_OBJECT(view), kChromeKey));
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!ec || !gw || !pointer) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  // Already let go: that press was a click.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gdk_device_get_position(pointer, nullptr, &ec->move_from_x, &ec->move_from_y);
  ec->move_armed = true;
}

}  // namespace corvane::shell
