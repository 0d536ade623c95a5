// The page-load watchdog and the web view's background states.
#include <chrono>
#include <future>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/page_load_watch.h"
#include "fatal/fatal.h"
#include "fatal/startup.h"
#include "host/host_info.h"
#include "platform/proc_stats.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;

// Runs fn on the main thread and waits for its answer.
template <class F>
auto on_main_wait(F fn) -> decltype(fn()) {
  std::promise<decltype(fn())> done;
  auto future = done.get_future();
  on_main([&] { done.set_value(fn()); });
  return future.get();
}

// Startup allows this long before the window is forced visible and stall checks begin. After that,
// kLookEvery is the gap between checks.
constexpr auto kShowAfter = 5s;
constexpr auto kLookEvery = 1s;

// CPU time of this program's WebKit processes (the web and the network
// process), whatever sandbox sits between them and us.
std::chrono::nanoseconds web_processes_cpu() {
  // A map from each parent pid to its child rows lets the walk below descend from our own pid to
  // every descendant, at any depth.
  auto table = platform::ProcFs{}.process_table();
  std::unordered_map<uint32_t, std::vector<const platform::ProcRow*>> children;
  for (const auto& row : table) children[row.ppid].push_back(&row);
  uint64_t cpu = 0;
  std::vector<uint32_t> stack{platform::current_pid()};
  // The walk is depth-first and stops after as many pops as the table has rows, so a cycle in the
  // parent links cannot make it loop forever. Only rows whose name starts with "WebKit" add CPU,
  // but every child is still pushed, so WebKit processes under an intermediate process are counted
  // too.
  for (size_t seen = 0; !stack.empty() && seen < table.size(); ++seen) {
    uint32_t pid = stack.back();
    stack.pop_back();
    for (const auto* child : children[pid]) {
      if (child->name.starts_with("WebKit")) cpu += child->cpu;
      stack.push_back(child->pid);
    }
  }
  return std::chrono::nanoseconds(cpu * 100);
}

// Runs on a detached thread. Every GTK call goes through on_main, and the thread only sleeps,
// polls and waits.
void page_load_watchdog() {
  using clock = std::chrono::steady_clock;
  // start is taken before the first sleep, so both logged durations include the kShowAfter wait.
  const auto start = clock::now();
  std::this_thread::sleep_for(kShowAfter);
  // The window is shown and raised only when a shell and window exist and the window is still
  // hidden. A missing shell or window skips this step.
  on_main([] {
    auto s = current_shell();
    if (s && s->window && !gtk_widget_get_visible(GTK_WIDGET(s->window))) {
      gtk_widget_show(GTK_WIDGET(s->window));
      gtk_window_present(s->window);
    }
  });
  PageLoadWatch watch(start);
  // Readiness is checked before PageLoadWatch is asked, so a page that loads between checks ends
  // the thread quietly. A true answer from ask ends the waiting and reports the stall.
  for (;; std::this_thread::sleep_for(kLookEvery)) {
    if (page_ready_seen()) return;
    if (watch.ask(clock::now(), web_processes_cpu())) break;
  }
  // The lambda recomputes the elapsed time at each call, so the late-load message gives the later
  // figure, not the one in text.
  auto seconds = [&] { return std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count(); };
  const std::string text = "the window's page didn't load within " + std::to_string(seconds()) + " seconds";
  log_startup_error(text);
  // Dialogs belong to the main thread; this thread waits for the answer.
  bool reset = on_main_wait([&] { return offer_display_reset(kPageLoadHeading, text, page_ready_seen); });
  // A false answer means no reset was chosen. The thread ends in either case, noting a late load
  // only if readiness has been seen since.
  if (!reset) {
    // The page came after all: the box went, and the keyboard goes back.
    if (page_ready_seen()) {
      log_startup_error("the window's page loaded after " + std::to_string(seconds()) + " seconds");
      on_main([] {
        if (auto s = current_shell()) give_keyboard(*s);
      });
    }
    return;
  }
  // On reset the window is destroyed when one exists. With a shell but no window, the application
  // is quit instead. With no shell, nothing happens.
  on_main([] {
    auto s = current_shell();
    if (s && s->window) gtk_widget_destroy(GTK_WIDGET(s->window));
    else if (s) g_application_quit(G_APPLICATION(s->app.get()));
  });
}

// False when there is no window or the widget has no GdkWindow yet.
bool minimized(Shell& s) {
  GdkWindow* w = s.window ? gtk_widget_get_window(GTK_WIDGET(s.window)) : nullptr;
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

// WebKitGTK has no memory-usage target: the lowered states only hide the web
// view while minimised, which lets the engine treat the page as hidden.
void apply_background(Shell& s, BackgroundState old_state, BackgroundState new_state) {
  // Only moves into or out of Minimized touch the view. Foreground to Background, or back, changes
  // nothing here.
  if (!s.view) return;
  if (old_state == BackgroundState::Minimized) gtk_widget_show(GTK_WIDGET(s.view));
  if (new_state == BackgroundState::Minimized) gtk_widget_hide(GTK_WIDGET(s.view));
}

void set_background_state(Shell& s, BackgroundState next) {
  // exchange reads and writes in one atomic step. A repeated request, for example Minimized then
  // Minimized again, sees the old value equal to next and returns without scheduling anything.
  auto old_state = static_cast<BackgroundState>(s.background.exchange(static_cast<uint8_t>(next)));
  if (old_state == next) return;
  // s is captured by reference and used later on the main thread, so the Shell must outlive the
  // queued call.
  on_main([&s, old_state, next] { apply_background(s, old_state, next); });
}

gboolean on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  // A non-iconified state event moves only from Minimized to Foreground. A Background state set by
  // the idle timer is left alone.
  if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) set_background_state(s, BackgroundState::Minimized);
  else if (s.background.load() == static_cast<uint8_t>(BackgroundState::Minimized))
    set_background_state(s, BackgroundState::Foreground);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  if (s.focus_when_mapped) {
    s.focus_when_mapped = false;
    give_keyboard(s);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  // Bumping the generation makes any idle timer still pending from an earlier focus-out do
  // nothing.
  ++s.focus_generation;
  push_event("window:focus-changed", "true");
  // Focus that arrives while iconified leaves the state at Minimized.
  if (!minimized(s)) set_background_state(s, BackgroundState::Foreground);
  return FALSE;
}

// Payload of the 60-second timeout. GLib owns it after release() and frees it through the destroy
// callback.
struct IdleTimer {
  Shell* shell;
  uint64_t generation;
};

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  uint64_t generation = ++s.focus_generation;
  push_event("window:focus-changed", "false");
  // Example: focus-out sets generation 5, and focus-in 30 s later sets 6. When the timer fires it
  // sees 6, not 5, and keeps Foreground. Otherwise a window that is current, unfocused, in
  // Foreground and not minimised drops to Background.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 60,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<IdleTimer*>(p);
        Shell& shell = *t->shell;
        if (current_shell().get() == &shell && shell.focus_generation.load() == t->generation &&
            shell.background.load() == static_cast<uint8_t>(BackgroundState::Foreground) && !minimized(shell))
          set_background_state(shell, BackgroundState::Background);
        return G_SOURCE_REMOVE;
      },
      std::make_unique<IdleTimer>(IdleTimer{&s, generation}).release(),
      [](gpointer p) { delete static_cast<IdleTimer*>(p); });
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer) {
  push_event("window:resized",
             "{\"width\":" + std::to_string(e->width) + ",\"height\":" + std::to_string(e->height) + "}");
  return FALSE;
}

}  // namespace

// Nothing joins the thread. Failing to start it is fatal through panic.
void start_page_load_watchdog(Shell&) {
  try {
    std::thread(page_load_watchdog).detach();
  } catch (const std::system_error& e) {
    panic(std::string("failed to spawn thread: ") + e.what());
  }
}

// Files dropped on the window reach the page as paths. The web view asks for
// the data on every motion too; only the drop itself is reported.
gboolean on_drag_drop(GtkWidget*, GdkDragContext*, int, int, guint, gpointer data) {
  // Marks the drop so that only the data that follows it is handled, not the data requested during
  // motion.
  static_cast<Shell*>(data)->dropping = true;
  return FALSE;
}

void on_drag_data(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  // The flag is cleared before parsing, so an empty or unreadable selection still leaves it reset
  // for the next drag.
  if (!s.dropping) return;
  s.dropping = false;
  glib::Strings uris(gtk_selection_data_get_uris(selection));
  if (!uris) return;
  OJson paths = OJson::array();
  for (gchar** u = uris.get(); *u; ++u)
    if (glib::String path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.push_back(path.get());
  if (paths.empty()) return;
  guarded("file drop", [&] {
    // The replace handler turns invalid UTF-8 in a path into replacement characters instead of
    // throwing.
    push_event("window:file-drop", OJson{{"paths", paths}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
}

// The window comes forward with the keyboard in its page.
void give_keyboard(Shell& s) {
  if (!s.window) return;
  gtk_window_present(s.window);
  if (s.view) gtk_widget_grab_focus(GTK_WIDGET(s.view));
}

void watch_main_window(Shell& s) {
  GtkWidget* w = GTK_WIDGET(s.window);
  // Drop handlers depend on the first window's configuration. front() requires that at least one
  // window is configured.
  if (s.opts.context->config.windows.front().drag_drop_enabled) {
    g_signal_connect(s.view, "drag-drop", G_CALLBACK(on_drag_drop), &s);
    g_signal_connect(s.view, "drag-data-received", G_CALLBACK(on_drag_data), &s);
  }
  // Each handler gets &s as its data, so the Shell must outlive the window's signals.
  g_signal_connect(w, "window-state-event", G_CALLBACK(on_state_event), &s);
  g_signal_connect(w, "map-event", G_CALLBACK(on_map), &s);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in), &s);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus_out), &s);
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), &s);
}

}  // namespace corvane::shell
