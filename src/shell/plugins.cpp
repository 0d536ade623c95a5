// The shell's own commands ("plugin:<plug-in>|<command>"): the window, the
// folder dialog, notifications, the opener and the relaunch. Each call is
// checked against the permission list first.
#include <thread>

#include <algorithm>
#include <cmath>

#include "core/dispatcher.h"
#include "core/events.h"
#include "core/key_trace.h"
#include "core/utf8.h"
#include "explorer/launch_request.h"
#include "platform/file_manager.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "pty/pane_watch.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

// Answers success with the value as JSON, so a bare ok(r) answers null; err cuts the message with
// shortened to kErrorTextChars and sends it as a JSON string.
void ok(const Respond& r, const OJson& v = nullptr) { r(true, dump(v)); }
void err(const Respond& r, const std::string& text) { r(false, dump(OJson(shortened(text, kErrorTextChars)))); }

// Options may come flat or under "options".
const Json& options_of(const Json& args) {
  // A non-object "options" member is ignored and the whole argument object is read instead, so
  // {"options": 5, "title": "t"} still yields the title.
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : args;
}

// A missing or non-string member reads as an empty string, so a null value and an absent one
// behave the same to the callers.
std::string text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

GdkWindowState window_state(Shell& s) {
  // Before the window is realized there is no GdkWindow, and the state is then no flags at all, so
  // is_minimized and is_fullscreen answer false.
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s.window));
  return w ? gdk_window_get_state(w) : GdkWindowState(0);
}

OJson size_json(int w, int h) { return OJson{{"width", w}, {"height", h}}; }
OJson position_json(int x, int y) { return OJson{{"x", x}, {"y", y}}; }

// GDK gives geometry in logical units; multiplying by the scale factor reports device pixels, e.g.
// 1920x1080 at scale 2 becomes 3840x2160. A null monitor answers JSON null, and a monitor without
// a model has a null name.
OJson monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  OJson j;
  j["name"] = model ? OJson(model) : OJson(nullptr);
  j["size"] = size_json(r.width * scale, r.height * scale);
  j["position"] = position_json(r.x * scale, r.y * scale);
  j["scaleFactor"] = scale;
  return j;
}

void set_progress(Shell& s, const std::string& cmd, const Json& args) {
  // Accepts both {"value": {...}} and the fields given flat; a "value" that is not an object
  // becomes an empty object, so status and progress both read as 0 and the bar is hidden.
  const Json* inner = args.is_object() && args.contains("value") ? &args["value"] : &args;
  Payload value(inner->is_object() ? *inner : Json::object());
  Call v(cmd, value, nullptr);
  // Any status but "none" (0) shows the bar; NaN and out-of-range numbers stay in range.
  double status = v.opt_number("status").value_or(0);
  double progress = v.opt_number("progress").value_or(0);
  // Status outside 0..100 or NaN becomes 0, and the cast truncates, so 2.7 sends 2. Progress is a
  // percentage clamped then scaled: 150 sends 1.0, 40 sends 0.4.
  if (std::isnan(status) || status < 0 || status > 100) status = 0;
  if (std::isnan(progress)) progress = 0;
  set_launcher_entry(s, static_cast<int>(status), std::clamp(progress, 0.0, 100.0) / 100.0);
}

// Queries return their answer directly; actions fall through to the final ok, which answers null.
void window_command(Shell& s, const std::string& cmd, std::string_view name, const Json& args, const Respond& r) {
  if (!s.window) return err(r, "window not found");
  Payload payload(args);
  Call c(cmd, payload, nullptr);
  // There is one window: a label, where one is given, must name it.
  if (auto label = c.opt_text("label"); label && *label != "main")
    return err(r, "window " + shown_input(*label) + " not found");
  GtkWindow* w = s.window;
  auto state = window_state(s);
  // Sizes and positions below are multiplied by this factor, so they are in device pixels like
  // monitor_json's.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  if (name == "show") {
    key_trace_mark("start-window-show");
    gtk_widget_show(GTK_WIDGET(w));
  } else if (name == "set_focus") give_keyboard(s);
  else if (name == "minimize") gtk_window_iconify(w);
  else if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    // Checks the current state on each call, so two toggles in a row leave the window as it was.
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  } else if (name == "close") request_close(s);
  else if (name == "destroy") close_window_for_good(s);
  else if (name == "set_title") {
    std::string t = c.text("value");
    // The title is cut by utf8_prefix to kShownTitleBytes before GTK sees it.
    gtk_window_set_title(w, std::string(platform::utf8_prefix(t, platform::kShownTitleBytes)).c_str());
  } else if (name == "title") return ok(r, gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  else if (name == "is_visible") return ok(r, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
  else if (name == "is_maximized") return ok(r, static_cast<bool>(gtk_window_is_maximized(w)));
  else if (name == "is_minimized") return ok(r, (state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  else if (name == "is_fullscreen") return ok(r, (state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  else if (name == "is_focused") return ok(r, static_cast<bool>(gtk_window_is_active(w)));
  else if (name == "is_decorated") return ok(r, static_cast<bool>(gtk_window_get_decorated(w)));
  else if (name == "is_resizable") return ok(r, static_cast<bool>(gtk_window_get_resizable(w)));
  else if (name == "is_always_on_top") return ok(r, false);
  else if (name == "is_closable" || name == "is_maximizable" || name == "is_minimizable" || name == "is_enabled")
    return ok(r, true);
  else if (name == "inner_size" || name == "outer_size") {
    int width = 0, height = 0;
    // Inner and outer sizes are both answered with GTK's window size, so they are equal here.
    gtk_window_get_size(w, &width, &height);
    return ok(r, size_json(width * scale, height * scale));
  } else if (name == "inner_position" || name == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return ok(r, position_json(x * scale, y * scale));
  } else if (name == "scale_factor") return ok(r, scale);
  else if (name == "theme") return ok(r, "dark");
  else if (name == "current_monitor" || name == "monitor_from_point") {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    // Without a GdkWindow there is no monitor to look up, so the answer is null.
    return ok(r, gw ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw)) : OJson(nullptr));
  } else if (name == "primary_monitor")
    return ok(r, monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
  else if (name == "available_monitors") {
    OJson list = OJson::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return ok(r, list);
  } else if (name == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // With no pointer device the position stays 0,0.
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return ok(r, position_json(x * scale, y * scale));
  } else if (name == "start_dragging") {
    // Answered ok even when there is no view and nothing is armed.
    if (s.view) arm_window_move(s.view);
  } else if (name == "request_user_attention") {
    // X has one urgency flag: it marks what needs the user; null clears it.
    std::string kind = text_arg(args, "value");
    // "informational" changes nothing; "critical" sets both the window hint and the taskbar
    // urgency; any other text, including a missing value read as "", clears both.
    if (kind != "informational") {
      gtk_window_set_urgency_hint(w, kind == "critical");
      set_launcher_urgent(s, kind == "critical");
    }
  } else if (name == "set_progress_bar") set_progress(s, cmd, args);
  else if (name == "get_all_windows") return ok(r, OJson::array({"main"}));
  else if (name == "activity_name" || name == "scene_identifier") return ok(r, nullptr);
  else return err(r, "Command plugin:window|" + shown_input(name) + " is not available on this platform");
  // Every action that reaches here answers success with null.
  ok(r);
}

// Frees each file name string and then the list itself, matching what
// gtk_file_chooser_get_filenames hands back.
void free_file_names(GSList* names) { g_slist_free_full(names, g_free); }
using FileNames = glib::Owned<GSList, free_file_names>;

// The file or folder chooser on screen, if any.
GtkNativeDialog* open_chooser = nullptr;

// The chooser's own window, where GTK draws it (not a desktop portal's).
void present_open_chooser() {
  // Only the list is freed on return, not the windows in it; every visible file chooser dialog
  // among the toplevels is raised.
  glib::Owned<GList, g_list_free> windows(gtk_window_list_toplevels());
  for (GList* w = windows.get(); w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_window_present(GTK_WINDOW(w->data));
}

void dialog_open(Shell& s, const std::string& cmd, const Json& args, const Respond& r) {
  Payload options(options_of(args));
  Call o(cmd, options, nullptr);
  bool directory = o.opt_boolean("directory").value_or(false);
  bool multiple = o.opt_boolean("multiple").value_or(false);
  // The title is cut to kShownTitleBytes; an empty result later passes no title to GTK.
  std::string title(platform::utf8_prefix(o.opt_text("title").value_or(""), platform::kShownTitleBytes));
  auto default_path = o.opt_text("defaultPath");
  // One chooser at a time: another request while one is open brings that
  // one to the front and is answered as cancelled.
  if (open_chooser) {
    // The second request gets null, the same answer a cancelled dialog gives.
    present_open_chooser();
    return ok(r, nullptr);
  }
  // The chooser is made transient for the main window and opens in folder mode or file mode as
  // asked.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), s.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // defaultPath is used as the starting folder, not as a file to preselect.
  if (default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), default_path->c_str());
  // Handed to the dialog, taken back by its answer.
  auto* respond = std::make_unique<Respond>(r).release();
  // The callback is a captureless lambda whose user data is the responder, so the multiple flag
  // travels on the chooser object instead.
  g_object_set_data(G_OBJECT(chooser), "multiple", GINT_TO_POINTER(multiple));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer p) {
                     // Adopts the responder released above; it is freed when the callback returns,
                     // so each dialog answers at most once through it.
                     std::unique_ptr<Respond> respond(static_cast<Respond*>(p));
                     // The dialog's own reference, let go of once it has answered.
                     glib::Ref<GtkNativeDialog> dialog(d);
                     bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "multiple"));
                     // guarded reports whether the body ran to the end; when it did not, the page
                     // still gets an error answer.
                     bool done = guarded("folder dialog", [&] {
                       OJson answer = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         OJson list = OJson::array();
                         FileNames files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)));
                         for (GSList* f = files.get(); f; f = f->next) list.push_back(static_cast<char*>(f->data));
                         // In multiple mode the answer is the array, possibly empty; otherwise it
                         // is the first name, or null when GTK gave none.
                         answer = many ? list : (list.empty() ? OJson(nullptr) : list[0]);
                       }
                       ok(*respond, answer);
                     });
                     if (!done) err(*respond, "the folder dialog failed");
                     // Cleared only when it still points at this dialog, so a finished dialog
                     // never clears the record of a newer one.
                     if (open_chooser == d) open_chooser = nullptr;
                   }),
                   respond);
  // Recorded before showing, so a request arriving while this chooser is up finds it and is turned
  // away.
  open_chooser = GTK_NATIVE_DIALOG(chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The page's answer comes later, when send_notification's D-Bus call returns with the notification
// id or an error.
void notify(Shell& s, const std::string& cmd, const Json& args, const Respond& r) {
  Payload options(options_of(args));
  Call o(cmd, options, nullptr);
  send_notification(s, o.opt_text("title").value_or(""), o.opt_text("body").value_or(""), r);
}

void open_url(const std::string& cmd, const Json& args, const Respond& r) {
  Payload payload(args);
  std::string url = Call(cmd, payload, nullptr).text("url");
  // The opener check sees the URL as given; only afterwards is the scheme lower-cased for
  // launching.
  if (!opener_url_allowed(url)) return err(r, "Not allowed to open url " + shown_input(url));
  url = with_lower_case_scheme(url);
  glib::Error e;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, e.out())) {
    std::string why = "the system couldn't start the program for it";
    // The scheme is the text before the first colon, e.g. "mailto:x" gives "mailto"; with no colon
    // the whole URL is shown.
    if (e && g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      // No program is set for the link's kind.
      std::string scheme = url.substr(0, url.find(':'));
      why = "no program is set up to open " + shown_input(scheme) + " links";
    } else if (e) {
      // Any other launch error passes GLib's own message through.
      why = e.message();
    }
    return err(r, "Couldn't open " + shown_input(url) + ": " + why);
  }
  ok(r);
}

void reveal(const std::string& cmd, const Json& args, const Respond& r) {
  Payload payload(args);
  Call c(cmd, payload, nullptr);
  std::vector<std::string> paths;
  // "paths" takes precedence over "path"; a null "paths" falls back to "path", and an empty "path"
  // is treated as absent.
  if (const Json* list = c.opt_member("paths"); list && !list->is_null()) {
    if (!list->is_array()) c.arg_error("paths", mismatch_reason(*list, "a sequence of paths"));
    for (const auto& p : *list) {
      // Each entry must be a string without NUL bytes; anything else goes to arg_error with the
      // mismatch reason.
      if (!p.is_string() || p.get_ref<const std::string&>().find('\0') != std::string::npos)
        c.arg_error("paths", mismatch_reason(p, "a path"));
      paths.push_back(p.get<std::string>());
    }
  } else if (auto p = c.opt_text("path"); p && !p->empty()) {
    paths.push_back(*p);
  }
  if (paths.empty()) return err(r, "no path to reveal");
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    // Paths that g_filename_to_uri cannot convert, such as relative ones, are left out of the
    // request rather than failing it.
    glib::String uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
    if (uri) g_variant_builder_add(&uris, "s", uri.get());
  }
  // A blocking call with a three-second timeout, so a slow file manager holds this command for up
  // to that long.
  glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Without a bus the builder was never consumed by g_variant_new, so it is cleared here to free
  // what it holds.
  glib::Variant shown(bus ? g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr)
                          : (g_variant_builder_clear(&uris), nullptr));
  if (shown) return ok(r);
  // No file manager on the bus: open the folder that holds the item.
  if (auto opened = platform::open_folder_in_file_manager(std::filesystem::path(paths[0]).parent_path()); !opened)
    return err(r, opened.error());
  ok(r);
}

}  // namespace

// If the page listens for close requests, it gets the event and the window stays open; otherwise
// the window closes at once.
void request_close(Shell& s) {
  if (!s.window) return;
  if (s.close_listened) push_event("window:close-requested", "{}");
  else close_window_for_good(s);
}

namespace {
// The permission check comes before any parsing. The name is split after the "plugin:" prefix:
// "plugin:window|show" gives plugin "window" and command "show".
void plugin_command(Shell& s, const std::string& cmd, const Json& args, const Respond& respond) {
  if (auto allowed = check_permission(*s.opts.context->permissions, cmd, "main", true); !allowed)
    return err(respond, allowed.error());
  auto bar = cmd.find('|');
  std::string plugin = cmd.substr(7, bar - 7), name = cmd.substr(bar + 1);
  if (plugin == "window") return window_command(s, cmd, name, args, respond);
  if (plugin == "webview") {
    if (name == "get_all_webviews")
      return ok(respond, OJson::array({OJson{{"label", "main"}, {"windowLabel", "main"}}}));
    // The page fills the window, so the webview's size is the window's inner size and its position
    // is 0,0.
    if (name == "webview_size") return window_command(s, cmd, "inner_size", args, respond);
    if (name == "webview_position") return ok(respond, position_json(0, 0));
  }
  if (plugin == "event") {
    std::string event = text_arg(args, "event");
    // Only two events change state here; listening to any other event is answered ok with no
    // effect.
    if (name == "listen" || name == "unlisten") {
      if (event == "window:close-requested") s.close_listened = name == "listen";
      if (event == "open-request") set_launch_listener(name == "listen");
      return ok(respond);
    }
    if (name == "emit" || name == "emit_to") {
      auto it = args.find("payload");
      // A missing payload sends JSON null; invalid UTF-8 in the payload is replaced rather than
      // failing the dump.
      push_event(event, it == args.end() ? "null" : it->dump(-1, ' ', false, Json::error_handler_t::replace));
      return ok(respond);
    }
  }
  if (plugin == "app") {
    if (name == "name") return ok(respond, s.opts.context->config.product_name);
    if (name == "version") return ok(respond, s.opts.context->config.version);
    if (name == "identifier") return ok(respond, s.opts.context->config.identifier);
    // Reports the WebKitGTK version of the running library, not the one built against.
    if (name == "shell_version")
      return ok(respond, "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version()));
    if (name == "supports_multiple_windows") return ok(respond, false);
    if (name == "bundle_type") return ok(respond, nullptr);
    if (name == "register_listener" || name == "remove_listener") return ok(respond);
  }
  if (plugin == "dialog" && name == "open") return dialog_open(s, cmd, args, respond);
  if (plugin == "notification") {
    if (name == "notify" || name == "show") return notify(s, cmd, args, respond);
    // Notifications are always reported as permitted, with no prompt shown.
    if (name == "is_permission_granted") return ok(respond, true);
    if (name == "request_permission" || name == "permission_state") return ok(respond, "granted");
  }
  if (plugin == "opener") {
    if (name == "open_url") return open_url(cmd, args, respond);
    if (name == "reveal_item_in_dir") return reveal(cmd, args, respond);
  }
  if (plugin == "updater") return updater_command(s, name, args, respond);
  // The restart flag is set before the window is destroyed, so it is already true while
  // destruction runs.
  if (plugin == "process" && name == "restart") {
    s.restart = true;
    if (s.window) gtk_widget_destroy(GTK_WIDGET(s.window));
    return ok(respond);
  }
  // Reached by any plugin and command pair not matched above, including unknown commands of known
  // plugins.
  err(respond, "Command " + shown_input(cmd) + " is not available on this platform");
}
}  // namespace

// Arguments are read by the dispatcher's rules: a wrong type answers the
// argument error.
void run_plugin_command(Shell& s, const std::string& cmd, const Json& args, Respond given) {
  // Errors follow the rule of every command's: the inputs they repeat cut.
  Respond respond = [given = std::move(given), texts = long_texts(args)](bool ok, std::string json) {
    // Successes and calls without long texts pass unchanged, as do errors whose JSON is not a
    // string; other errors are rewritten by error_for_page using the texts taken from the
    // arguments when the wrapper was made.
    if (ok || texts.empty()) return given(ok, std::move(json));
    Json text = Json::parse(json, nullptr, false);
    if (!text.is_string()) return given(ok, std::move(json));
    given(false, dump(OJson(error_for_page(text.get<std::string>(), texts))));
  };
  // A CommandError thrown anywhere inside is answered as an error through the same wrapper, so it
  // is cut the same way.
  try {
    plugin_command(s, cmd, args, respond);
  } catch (const CommandError& e) {
    err(respond, e.text);
  }
}

namespace {

// The benchmarks' baseline: the same bytes as one evaluate call per chunk,
// one call in flight, into window.__e2eSink.
struct EvaluateBurst {
  // left counts the bytes still to send and chunk caps each evaluate call; the responder is
  // answered once the burst ends.
  Shell* shell;
  uint64_t left, chunk;
  Respond respond;
};

// Takes the burst; hands it to the evaluation that continues it.
void evaluate_next(std::unique_ptr<EvaluateBurst> b) {
  // If the view is gone, the burst ends with an error and is freed here.
  if (!b->shell->view) return err(b->respond, "window gone");
  std::string script;
  if (b->left == 0) {
    script = "window.__e2eSinkEnd()";
  } else {
    // With 3 MiB in total and 1 MiB chunks this sends three chunks and then the end call, four
    // evaluations in all; a total of 0 sends only the end call.
    uint64_t n = std::min(b->left, b->chunk);
    b->left -= n;
    std::string bytes(n, 'x');
    // The bytes go base64-encoded, so the script literal holds only base64 characters inside its
    // quotes.
    glib::String b64(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    script = std::string("window.__e2eSink(\"") + b64.get() + "\")";
  }
  bool last = script == "window.__e2eSinkEnd()";
  WebKitWebView* view = b->shell->view;
  // The burst is released into the callback, which takes it back; the next call starts only from
  // that callback, so one evaluation is in flight at a time.
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      last ? GAsyncReadyCallback(+[](GObject* v, GAsyncResult* r, gpointer p) {
        std::unique_ptr<EvaluateBurst> b(static_cast<EvaluateBurst*>(p));
        glib::Ref<JSCValue> js(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr));
        // Evaluation errors are ignored; the answer follows the end call whatever it returned.
        ok(b->respond);
      })
           : GAsyncReadyCallback(+[](GObject* v, GAsyncResult* r, gpointer p) {
               std::unique_ptr<EvaluateBurst> b(static_cast<EvaluateBurst*>(p));
               glib::Ref<JSCValue> js(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr));
               evaluate_next(std::move(b));
             }),
      b.release());
}

// The main loop's longest wait between two turns of a 5 ms timer: how long
// the window could not answer input.
struct MainGaps {
  // Times come from g_get_monotonic_time in microseconds; last is the previous tick or call,
  // longest the widest gap seen since.
  gint64 last = 0, longest = 0;
  bool running = false;
};
MainGaps main_gaps;

gboolean main_gap_tick(gpointer) {
  gint64 now = g_get_monotonic_time();
  // Each 5 ms tick records the time since the previous one, so a stalled main loop shows as a gap
  // well above 5 ms.
  main_gaps.longest = std::max(main_gaps.longest, now - main_gaps.last);
  main_gaps.last = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool run_automation_command(Shell& s, const std::string& cmd, const Json& args, Respond respond) {
  if (cmd == "e2e_main_gaps") {
    // Answers the longest gap since the last call and starts a new span.
    if (!main_gaps.running) {
      main_gaps.running = true;
      g_timeout_add(5, main_gap_tick, nullptr);
    }
    gint64 now = g_get_monotonic_time();
    // Includes the gap still open since the last tick, e.g. longest 8 ms and last tick 12 ms ago
    // answers 12; microseconds become milliseconds.
    double longest = static_cast<double>(std::max(main_gaps.longest, main_gaps.last ? now - main_gaps.last : 0)) / 1000;
    // Resetting both starts the next span from this call.
    main_gaps.longest = 0;
    main_gaps.last = now;
    ok(respond, OJson{{"longestMs", longest}});
    return true;
  }
  if (cmd == "e2e_timing") {
    ok(respond, OJson{{"pageReadyMs", s.page_ready_ms}});
    return true;
  }
  if (cmd == "e2e_evaluate_burst") {
    evaluate_next(std::make_unique<EvaluateBurst>(
        EvaluateBurst{&s, args.value("total", 0ull), std::max<uint64_t>(args.value("chunk", 1ull << 20), 1), respond}));
    return true;
  }
  if (cmd == "e2e_channel_path") {
    auto counts = channel_path_counts();
    ok(respond, OJson{{"messages", counts.messages}, {"streams", counts.streams}});
    return true;
  }
  if (cmd == "e2e_pane_watch_rounds") {
    // Journeys wait for the pane watcher's rounds, not for a time.
    ok(respond, OJson{{"rounds", pane_watch_session_rounds()}});
    return true;
  }
  if (cmd == "e2e_refused_navigations") {
    ok(respond, OJson{{"refused", refused_navigations()}});
    return true;
  }
  if (cmd == "e2e_emit") {
    auto it = args.find("payload");
    // The payload is dumped and parsed again to turn it into an OJson for emit_event.
    emit_event(text_arg(args, "event"), it == args.end() ? OJson(nullptr) : OJson::parse(it->dump()));
    ok(respond);
    return true;
  }
  if (cmd == "e2e_channel_burst") {
    // Numbered messages from another thread, as a pane's pump sends them.
    auto ref = parse_channel_ref(text_arg(args, "onData"));
    // An onData reference that cannot be parsed or resolved is answered "no channel" and still
    // counts as handled.
    auto channel = ref ? resolve_channel(*ref) : nullptr;
    if (!channel) {
      err(respond, "no channel");
      return true;
    }
    // Each message is at least 4 bytes, room for its index.
    uint64_t count = args.value("count", 0ull), size = std::max<uint64_t>(args.value("size", 4ull), 4);
    // The detached thread keeps its own copy of the channel and sends without waiting for this
    // command's answer.
    std::thread([channel, count, size] {
      std::string msg(size, '\0');
      for (uint64_t i = 0; i < count; ++i) {
        // The low four bytes of the index go first, least significant first: i = 258 writes 02 01
        // 00 00; the rest stays zero.
        for (int b = 0; b < 4; ++b) msg[b] = static_cast<char>((i >> (8 * b)) & 0xff);
        // A refused send stops the burst without closing the channel.
        if (!channel->send(msg)) return;
      }
      // The channel is closed only after every message was sent.
      channel->close();
    }).detach();
    // Answered at once, before the messages are sent.
    ok(respond);
    return true;
  }
  // False tells the caller the command was not an automation command.
  return false;
}

}  // namespace corvane::shell
