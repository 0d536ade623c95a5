// The window-state service: the main window's size, position, maximised and
// full-screen state, kept across runs (visibility and decorations are not).
#include <fstream>

#include "lib/startup.h"
#include "platform/known_folders.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

std::optional<std::filesystem::path> state_file() {
  auto base = platform::config_home();
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier) / std::string(kWindowStateFile);
}

Json read_state() {
  auto file = state_file();
  if (!file) return Json::object();
  std::ifstream in(*file);
  Json j = Json::parse(in, nullptr, false);
  return j.is_object() ? j : Json::object();
}

}  // namespace

void restore_window_state(Shell& s) {
  Json all = read_state();
  if (!all.contains("main") || !all["main"].is_object()) return;
  const Json& m = all["main"];
  auto num = [&](const char* k) -> std::optional<int> {
    if (m.contains(k) && m[k].is_number_integer()) return m[k].get<int>();
    return std::nullopt;
  };
  if (auto w = num("width"), h = num("height"); w && h && *w > 0 && *h > 0)
    gtk_window_set_default_size(s.window, *w, *h);
  if (auto x = num("x"), y = num("y"); x && y) {
    gtk_window_set_position(s.window, GTK_WIN_POS_NONE);
    gtk_window_move(s.window, *x, *y);
  }
  if (m.value("maximized", false)) gtk_window_maximize(s.window);
  if (m.value("fullscreen", false)) gtk_window_fullscreen(s.window);
}

void save_window_state(Shell& s) {
  auto file = state_file();
  if (!file || !s.window) return;
  Json all = read_state();
  Json m = all.contains("main") && all["main"].is_object() ? all["main"] : Json::object();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
  GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  bool maximized = st & GDK_WINDOW_STATE_MAXIMIZED, fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
  // The normal size and place stay those of the last unmaximised window.
  if (!maximized && !fullscreen && !(st & GDK_WINDOW_STATE_ICONIFIED)) {
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(s.window, &w, &h);
    gtk_window_get_position(s.window, &x, &y);
    m["width"] = w;
    m["height"] = h;
    m["x"] = x;
    m["y"] = y;
  }
  m["maximized"] = maximized;
  m["fullscreen"] = fullscreen;
  all["main"] = m;
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  auto tmp = *file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << all.dump();
    if (!out) return;
  }
  std::filesystem::rename(tmp, *file, ec);
}

}  // namespace corvane::shell
