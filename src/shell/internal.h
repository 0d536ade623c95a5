#pragma once
// What the window layer's files share. GTK and WebKit only from here down.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/dispatcher.h"
#include "core/result.h"
#include "core/window_place.h"
#include "platform/linux/glib_owned.h"
#include "shell/shell.h"

namespace corvane::shell {

// A reply to the page and its JSON text (bytes that are not UTF-8 replaced).
using Respond = std::function<void(bool, std::string)>;
inline std::string dump(const OJson& v) { return serialize(v); }

enum class BackgroundState : uint8_t { Foreground = 0, Background = 1, Minimized = 2 };

struct Shell {
  ShellOptions opts;
  glib::Ref<GtkApplication> app;
  GtkWindow* window = nullptr;      // "main", owned by GTK
  WebKitWebView* view = nullptr;    // inside window
  glib::Ref<WebKitWebContext> web;
  bool set_up = false;
  bool restart = false;
  std::string restart_exe;  // the executable an update put in place
  bool quitting = false;  // a quit signal arrived
  bool dropping = false;
  // A launch request brought the window back: the keyboard comes with it
  // once the window is shown again.
  bool focus_when_mapped = false;
  long long page_ready_ms =
      -1;  // since exec, recorded under automation for the benchmarks  // start a new instance once this one has ended
  bool close_listened = false;  // the page handles close requests itself
  int exit_code = 0;
  std::atomic<uint64_t> page_generation{1};
  std::atomic<uint8_t> background{0};
  std::atomic<uint64_t> focus_generation{0};
  // Joined before the process ends: a second instance ends at once.
  std::thread gl_warmup;
  // The window as last seen while shown: its size and place while neither
  // maximised nor full screen, and those two states. Read once the window
  // is gone, when the display no longer knows where it was.
  std::optional<ScreenRect> normal_place;
  bool maximized = false, fullscreen = false, placed = false;
  unsigned place_save = 0;  // the pending save after a move or resize
};

// The one shell of the process, null once its loop has ended. Threads (pane
// output, the bridge's workers) reach it through this and hold it while they
// use it: it outlives every one that still runs.
std::shared_ptr<Shell> current_shell();

// Runs fn on the main thread: at once when called there, else soon.
void on_main(std::function<void()> fn);
// Runs fn on the main thread from its loop, never inside the caller.
void post_to_main(std::function<void()> fn);

// Runs the body of a GTK or WebKit callback: an exception must never unwind
// through their C frames, so it is logged and the callback returns. False
// when fn threw.
bool guarded(std::string_view where, const std::function<void()>& fn) noexcept;

// The page's origin check for anything the page asks.
bool is_page_uri(const char* uri);

// webview.cpp
Result<void> create_main_view(Shell& s, const WindowConfig& config);
// Navigations and new windows refused so far (main thread).
uint64_t refused_navigations();
void install_bridge_sinks(Shell& s);
// Starts the web view's sandbox check on a thread of its own.
void start_sandbox_probe();
// gl_warmup.cpp: loads the GL driver the web context will load, on a
// thread of its own.
std::thread start_gl_warmup();
// Without a GPU: this process never loads a GL driver.
void keep_gl_driver_out();
// Set before the web process starts, taken back once the page is in.
void release_script_heap_limit();
// Without a GPU and compositing: the web process starting next gets the EGL
// driver that draws nothing (vendor_file) and no GL from GTK. Taken back by
// release_web_process_gl_switch once the page is in, or when that process
// ended before (then true: start it again without).
void keep_gl_out_of_web_process(const std::string& vendor_file);
bool release_web_process_gl_switch();
// Whether the machine has a GPU the web view can draw with.
bool has_gpu_render_node();
// Pushes one event to the page (main thread or not).
void push_event(std::string_view event, const std::string& payload_json);
// A stored answer to the page, over the page's channel; an answer that is
// not there (already sent, or an earlier page's) ends the channel empty.
void send_stored_answer(uint64_t token, uint64_t channel);
// The page could not send the body of the message of this upload token.
void upload_failed(const std::string& token);
// Ends the main window at a quit, after telling the user of changes that
// could not be saved.
void close_window_for_good(Shell& s);

// streams.cpp: channel bytes as byte streams of the page's origin.
std::shared_ptr<ByteChannel> make_channel(uint64_t id);
// Serves "/__channel__/<id>"; false for any other path.
bool serve_channel_stream(WebKitURISchemeRequest* request, std::string_view path);
// The page's word on its channels: "<id> <bytes>" (a receipt), "open <id>
// <key>" (read it by messages to the web process extension), "close <id>",
// "answer <token> <id>" (send the stored answer over it), "upload-failed
// <token>".
void channel_received(std::string_view message);
// How many channels each way has carried in this process.
struct ChannelPathCounts {
  uint64_t messages = 0, streams = 0;
};
ChannelPathCounts channel_path_counts();
// Takes in what the extension has sent on the page's socket so far: a
// message from the page is handled after the writes the page made before it.
void read_page_pipe();
// webview.cpp: text the page wrote to pane id through the extension, handled
// as its pty_write command.
void page_pipe_write(uint64_t id, std::string text);

// web_extension.cpp: writes the embedded web process extension out; the
// folder to give WebKit, none when it cannot be written safely.
std::optional<std::string> install_web_extension();
// Writes, beside the extension in folder, the file that makes the extension
// the EGL dispatcher's only driver (webext/no_gl.cpp); its path.
std::optional<std::string> install_no_gl_driver(const std::string& folder);
// speech_stand_in.cpp: where this process took the speech synthesizer with no
// voices from, the web view's processes starting next take it too; until
// release_speech_library_path, once the page is in.
void pass_on_speech_stand_in();
void release_speech_library_path();
// The page is gone: every stream's sender fails and wakes.
void drop_channel_streams();

// plugins.cpp: "plugin:<plug-in>|<command>"; answers through respond.
void run_plugin_command(Shell& s, const std::string& cmd, const Json& args,
                        std::function<void(bool ok, std::string json)> respond);
// Test-only commands, present with --automation.
bool run_automation_command(Shell& s, const std::string& cmd, const Json& args,
                            std::function<void(bool ok, std::string json)> respond);
void request_close(Shell& s);

// updater.cpp: "plugin:updater|<name>".
void updater_command(Shell& s, std::string_view name, const Json& args,
                     std::function<void(bool ok, std::string json)> respond);
// window_chrome.cpp: icon, edge resizing, keys the input method would take.
void install_window_chrome(GtkWindow* window, WebKitWebView* view);
// Moves the window once the pointer, pressed on the page's title bar, travels.
void arm_window_move(WebKitWebView* view);

// notifications.cpp: a desktop notification answering its id; a click on its
// default action reaches the page as "notification-action" {id, action}.
void send_notification(Shell& s, const std::string& title, const std::string& body,
                       std::function<void(bool ok, std::string json)> respond);
// The taskbar entry's progress (0..1) for a progress state.
void set_launcher_entry(Shell& s, int status, double progress);
// The taskbar entry's urgency: it follows the window's own attention request.
void set_launcher_urgent(Shell& s, bool urgent);

// window_state.cpp
void restore_window_state(Shell& s);
// Keeps the window state saved as the window moves, resizes or changes state.
void watch_window_state(Shell& s);
// Takes the window's place from the display while it is still shown.
void note_window_state(Shell& s);
void save_window_state(Shell& s);

// watch.cpp
void start_page_load_watchdog(Shell& s);
void watch_main_window(Shell& s);
void give_keyboard(Shell& s);

// input_order.cpp: a click waits for the keys typed before it to reach the
// page; the page's bridge calls back when its marker key arrives. Anything
// the page sends shows it still runs; a page replaced or ended owes nothing.
void keep_input_order(Shell& s);
void marker_key_seen();
void page_answered();
void page_gone_for_input();

}  // namespace corvane::shell
