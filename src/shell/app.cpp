// The GTK application: single instance, the set-up step and the exit event.
#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "clipboard/clipboard.h"
#include "core/events.h"
#include "explorer/launch_request.h"
#include "fatal/fatal.h"
#include "fatal/startup.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

std::mutex shell_lock;
// Never destroyed: a thread may look at it while the process exits.
std::shared_ptr<Shell>& shell_slot() {
  static auto* slot = new std::shared_ptr<Shell>();
  return *slot;
}

void set_current_shell(std::shared_ptr<Shell> s) {
  std::lock_guard g(shell_lock);
  shell_slot() = std::move(s);
}

constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
    "CalculateNativeWinOcclusion --disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --autoplay-policy=no-user-gesture-required";

Result<void> setup_main_window(Shell& s) {
  const auto& windows = s.opts.context->config.windows;
  auto it = std::find_if(windows.begin(), windows.end(), [](const WindowConfig& w) { return w.label == "main"; });
  if (it == windows.end()) return fail("missing main window config");
  WindowConfig copy = *it;
  if (auto profile = profile_name()) copy.title = "Corvane \u2014 " + *profile + " profile";
  copy.additional_browser_args = std::string(kBrowserArgs);
  copy.create = true;
  if (profile_name()) copy.data_directory = (data_dir() / "WebView2").string();
  if (auto r = create_main_view(s, copy); !r) return r;
  start_page_load_watchdog(s);
  watch_main_window(s);
  keep_input_order(s);
  // Without the watcher the program runs on without clipboard history.
  auto running = std::make_shared<std::atomic<bool>>(true);
  (void)platform::start_thread("clipboard-watch", [running] { clipboard_watch_thread(running); });
  return {};
}

void set_up_once(Shell& s) {
  if (s.set_up) return;
  s.set_up = true;
  if (s.opts.on_primary_start) s.opts.on_primary_start();
  if (auto r = setup_main_window(s); !r)
    panic("Failed to setup app: error encountered during setup hook: " + r.error());
}

void on_second_instance(Shell& s, const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
  if (s.window) {
    gtk_window_deiconify(s.window);
    gtk_widget_show(GTK_WIDGET(s.window));
    // A minimised window is mapped only later; focus given to it now is lost.
    s.focus_when_mapped = !gtk_widget_get_mapped(GTK_WIDGET(s.window));
    give_keyboard(s);
  }
  if (auto request = parse_launch_request(args, cwd, cwd)) deliver_launch_request(*request);
}

// GApplication reads its own options (--gapplication-service) from the
// arguments before handing them over: ours cross it marked, so that none of
// them, a folder named like an option included, looks like one to it.
constexpr std::string_view kArgMark = "=";

std::vector<std::string> marked_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) out.push_back(i == 0 ? args[i] : std::string(kArgMark) + args[i]);
  return out;
}

std::vector<std::string> unmarked_args(gchar** argv, int argc) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i > 0 && a.starts_with(kArgMark)) a.remove_prefix(kArgMark.size());
    out.emplace_back(a);
  }
  return out;
}

void handle_command_line(Shell& s, GApplicationCommandLine* cmdline) {
  if (!g_application_command_line_get_is_remote(cmdline)) {
    set_up_once(s);
    return;
  }
  int argc = 0;
  glib::Strings argv(g_application_command_line_get_arguments(cmdline, &argc));
  std::vector<std::string> args = unmarked_args(argv.get(), argc);
  std::optional<std::string> cwd;
  if (const gchar* dir = g_application_command_line_get_cwd(cmdline)) cwd = dir;
  on_second_instance(s, args, cwd);
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  guarded("command line", [&] { handle_command_line(*static_cast<Shell*>(data), cmdline); });
  return 0;
}

// SIGTERM, SIGHUP (the terminal we came from closed, a logout) and SIGINT
// end the program as closing its window does; a second one changes nothing.
gboolean on_quit_signal(gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  // A box already waiting (say, on changes that could not be saved) is
  // closed: its text is in the log.
  platform::close_message_boxes();
  if (s.quitting) return G_SOURCE_CONTINUE;
  s.quitting = true;
  // The window's end saves its state; the exit event then flushes the
  // stores and ends the panes.
  close_window_for_good(s);
  g_application_quit(G_APPLICATION(s.app.get()));
  return G_SOURCE_CONTINUE;
}

void on_shutdown(GApplication*, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  guarded("shutdown", [&] {
    if (s.opts.on_exit) s.opts.on_exit();
  });
}

}  // namespace

std::shared_ptr<Shell> current_shell() {
  std::lock_guard g(shell_lock);
  return shell_slot();
}

void close_window_for_good(Shell& s) {
  if (!s.window) return;
  // Told while the window still shows what was not saved; a quit signal
  // waits on no one, and the exit's steps log it instead.
  if (!s.quitting && s.opts.before_close && gtk_widget_get_visible(GTK_WIDGET(s.window)))
    if (auto unsaved = s.opts.before_close()) platform::message_box("Corvane", *unsaved, false);
  if (!s.window) return;
  guarded("window state", [&] { note_window_state(s); });
  gtk_widget_destroy(GTK_WIDGET(s.window));
}

namespace {
gboolean run_boxed(gpointer p) {
  guarded("main-thread task", *static_cast<std::function<void()>*>(p));
  return G_SOURCE_REMOVE;
}
void delete_boxed(gpointer p) { delete static_cast<std::function<void()>*>(p); }
}  // namespace

bool guarded(std::string_view where, const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log_startup_error("exception in " + std::string(where) + ": " + e.what());
  } catch (...) {
    log_startup_error("exception in " + std::string(where));
  }
  return false;
}

void on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(fn)),
                             delete_boxed);
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_boxed, new std::function<void()>(std::move(fn)), delete_boxed);
}

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (!u.starts_with(kPageOrigin)) return false;
  u.remove_prefix(kPageOrigin.size());
  return u.empty() || u.front() == '/';
}

namespace {
bool gl_switched_off = false;
bool heap_limit_set = false;

// The page's script engine lets its heap grow to twice what was live at the
// last full collection before it collects again, sized for the machine's
// whole memory. Terminals hold their scrollback in that heap (a few hundred
// megabytes with a dozen busy panes) and printing makes garbage fast, so the
// web process sat gigabytes above what it used. Sized as for 1 GiB, the heap
// grows by a half, then by a quarter, past 256 and 512 MiB. Read when the web
// process starts; taken back once the page is in (release_script_heap_limit),
// so programs started from panes never see it.
void limit_script_heap_growth() {
  if (g_getenv("JSC_forceRAMSize")) return;
  g_setenv("JSC_forceRAMSize", "1073741824", TRUE);
  heap_limit_set = true;
}
}  // namespace

void release_script_heap_limit() {
  if (!heap_limit_set) return;
  g_unsetenv("JSC_forceRAMSize");
  heap_limit_set = false;
}

namespace {
bool web_gl_switched = false;
bool web_gdk_gl_switched = false;
}  // namespace

// Under the never policy the web process draws nothing with GL, yet it will
// not start without an EGL display, and Mesa's software renderer maps LLVM
// into it for that (some 40 MiB resident). The user's own choice of driver
// stands.
void keep_gl_out_of_web_process(const std::string& vendor_file) {
  if (web_gl_switched || g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", vendor_file.c_str(), TRUE);
  web_gl_switched = true;
  // GTK in the web process would load Mesa through GLX all the same.
  if (!g_getenv("GDK_GL")) {
    g_setenv("GDK_GL", "disable", TRUE);
    web_gdk_gl_switched = true;
  }
}

bool release_web_process_gl_switch() {
  if (!web_gl_switched) return false;
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  if (web_gdk_gl_switched) g_unsetenv("GDK_GL");
  web_gl_switched = web_gdk_gl_switched = false;
  return true;
}

// Without a GPU the web view draws without GL, yet GDK's own GL set-up
// would load a software renderer at start for nothing, a large part of the
// time to the first window. The switch is taken back once GDK has read it,
// so programs started from panes never see it.
void prepare_environment() {
  limit_script_heap_growth();
  if (has_gpu_render_node()) return;
  keep_gl_driver_out();
  if (g_getenv("GDK_GL")) return;
  g_setenv("GDK_GL", "disable", TRUE);
  gl_switched_off = true;
}

Result<std::shared_ptr<Shell>> build_shell(ShellOptions options) {
  start_sandbox_probe();
  bool display = gtk_init_check(nullptr, nullptr);
  if (gl_switched_off) g_unsetenv("GDK_GL");
  if (!display) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : "(DISPLAY is not set)"));
  }
  auto s = std::make_shared<Shell>();
  s->opts = std::move(options);
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (s->opts.single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  std::string id(s->opts.context->config.identifier);
  if (!g_application_id_is_valid(id.c_str())) return fail("invalid application identifier " + id);
  s->app = glib::Ref<GtkApplication>(gtk_application_new(id.c_str(), flags));
  g_signal_connect(s->app.get(), "command-line", G_CALLBACK(on_command_line), s.get());
  g_signal_connect(s->app.get(), "shutdown", G_CALLBACK(on_shutdown), s.get());
  set_current_shell(s);
  install_bridge_sinks(*s);
  if (has_gpu_render_node()) s->gl_warmup = start_gl_warmup();
  return s;
}

int run_shell(Shell& s) {
  guint signal_sources[3] = {};
  int n = 0;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal_sources[n++] = g_unix_signal_add(sig, on_quit_signal, &s);
  std::vector<std::string> marked = marked_args(s.opts.args);
  std::vector<char*> argv;
  for (auto& a : marked) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The first instance registers before the main loop runs, so its web
  // process starts while the loop comes up; a later one only hands over its
  // arguments. A failed registration is reported by the run itself.
  if (g_application_register(G_APPLICATION(s.app.get()), nullptr, nullptr) &&
      !g_application_get_is_remote(G_APPLICATION(s.app.get())))
    guarded("set-up", [&] { set_up_once(s); });
  int status = g_application_run(G_APPLICATION(s.app.get()), static_cast<int>(argv.size()) - 1, argv.data());
  for (guint id : signal_sources) g_source_remove(id);
  if (s.gl_warmup.joinable()) s.gl_warmup.join();
  // Threads that still hold the shell find no window objects in it: those
  // go here, on the main thread.
  set_current_shell(nullptr);
  s.app = {};
  s.web = {};
  if (s.restart) {
    // After an update /proc/self/exe names the replaced file.
    auto exe = s.restart_exe.empty() ? platform::current_exe() : std::optional<std::filesystem::path>(s.restart_exe);
    auto relaunch = s.opts.relaunch_args.empty() ? s.opts.args : s.opts.relaunch_args;
    if (exe) relaunch[0] = exe->string();
    // In place, so the old instance is gone (its bus name, its inspector
    // port) before the new one starts.
    auto started = exe ? platform::replace_process(relaunch) : Result<void>(fail("the executable is gone"));
    if (!started) {
      // The window is gone by now: a box is the one way left to say so.
      std::string text = s.restart_exe.empty() ? "Corvane couldn't start again: " + started.error()
                                               : "Corvane was updated but couldn't start again: " + started.error() +
                                                     "\n\nStart Corvane yourself to use the new version.";
      log_startup_error(text);
      show_error_box(text, false);
    }
  }
  return s.exit_code != 0 ? s.exit_code : status;
}

}  // namespace corvane::shell
