// The window-state service: the main window's size, position, maximised and
// full-screen state, kept across runs (visibility and decorations are not).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "core/dispatcher.h"
#include "fatal/startup.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

// A few members; anything larger is not ours.
constexpr uint64_t kStateFileLimit = 64 * 1024;
// X11 sizes and places are 16-bit; larger values are not a window we made.
constexpr int64_t kMaxExtent = 16384, kMaxPlace = 32767;

std::optional<std::filesystem::path> state_file() {
  auto base = platform::config_home();
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier) / std::string(kWindowStateFile);
}

// Whatever the file holds, the answer is an object; anything unreadable,
// unparsable or absurdly nested counts as no saved state.
Json read_state() {
  auto file = state_file();
  if (!file) return Json::object();
  auto fd = platform::open_regular_read(*file);
  if (!fd) return Json::object();
  auto text = platform::read_all(fd->get(), kStateFileLimit);
  if (!text) return Json::object();
  Json j = Json::parse(*text, nullptr, false);
  return j.is_object() && !json_too_deep(j) ? j : Json::object();
}

std::optional<int> int_member(const Json& m, const char* key, int64_t lo, int64_t hi) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  int64_t v;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(hi)) return std::nullopt;
    v = static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    v = it->get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

bool bool_member(const Json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

// The screens of the display as they are now.
std::vector<ScreenRect> screens() {
  std::vector<ScreenRect> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

// Saved a moment after the last of a burst of moves (a drag sends many).
constexpr guint kSaveDelayMs = 400;

gboolean save_soon_done(gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  s.place_save = 0;
  guarded("window state", [&] {
    note_window_state(s);
    save_window_state(s);
  });
  return G_SOURCE_REMOVE;
}

void save_soon(Shell& s) {
  if (s.place_save) g_source_remove(s.place_save);
  s.place_save = g_timeout_add(kSaveDelayMs, save_soon_done, &s);
}

}  // namespace

void restore_window_state(Shell& s) {
  Json all = read_state();
  auto it = all.find("main");
  if (it == all.end() || !it->is_object()) return;
  const Json& m = *it;
  auto w = int_member(m, "width", 1, kMaxExtent), h = int_member(m, "height", 1, kMaxExtent);
  if (w && h) gtk_window_set_default_size(s.window, *w, *h);
  auto x = int_member(m, "x", -kMaxPlace, kMaxPlace), y = int_member(m, "y", -kMaxPlace, kMaxPlace);
  // A place on a screen that is gone, or off its edge, would leave the window
  // out of reach: it is centred as on a first start instead.
  if (x && y) {
    int width = w.value_or(0), height = h.value_or(0);
    if (!w || !h) gtk_window_get_default_size(s.window, &width, &height);
    if (window_place_on_screen({*x, *y, width, height}, screens())) {
      gtk_window_set_position(s.window, GTK_WIN_POS_NONE);
      gtk_window_move(s.window, *x, *y);
    }
  }
  if (bool_member(m, "maximized")) gtk_window_maximize(s.window);
  if (bool_member(m, "fullscreen")) gtk_window_fullscreen(s.window);
}

void watch_window_state(Shell& s) {
  auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    save_soon(*static_cast<Shell*>(data));
    return FALSE;
  };
  g_signal_connect(s.window, "configure-event", G_CALLBACK(changed), &s);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(changed), &s);
}

void note_window_state(Shell& s) {
  if (!s.window || !gtk_widget_get_mapped(GTK_WIDGET(s.window))) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
  if (!gw) return;
  GdkWindowState st = gdk_window_get_state(gw);
  if (st & GDK_WINDOW_STATE_ICONIFIED) return;
  s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
  s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
  s.placed = true;
  // The normal size and place stay those of the last unmaximised window.
  if (s.maximized || s.fullscreen || (st & GDK_WINDOW_STATE_TILED)) return;
  ScreenRect r;
  gtk_window_get_size(s.window, &r.width, &r.height);
  gtk_window_get_position(s.window, &r.x, &r.y);
  s.normal_place = r;
}

void save_window_state(Shell& s) {
  if (s.place_save) {
    g_source_remove(s.place_save);
    s.place_save = 0;
  }
  auto file = state_file();
  // Never shown: what the last run saved stays.
  if (!file || !s.placed) return;
  Json all = read_state();
  Json m = all.contains("main") && all["main"].is_object() ? all["main"] : Json::object();
  if (s.normal_place) {
    m["width"] = s.normal_place->width;
    m["height"] = s.normal_place->height;
    m["x"] = s.normal_place->x;
    m["y"] = s.normal_place->y;
  }
  m["maximized"] = s.maximized;
  m["fullscreen"] = s.fullscreen;
  all["main"] = m;
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  auto tmp = *file;
  tmp += ".tmp";
  // The user's own: where their windows sit is nobody else's business.
  platform::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return;
  ::fchmod(fd.get(), 0600);
  if (!platform::write_all(fd.get(), all.dump())) return;
  fd.reset();
  std::filesystem::rename(tmp, *file, ec);
}

}  // namespace corvane::shell
