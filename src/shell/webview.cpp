// The main window's web view: the page's origin, the bridge's command path,
// and everything pushed to the page (events, channel bytes).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/answer_store.h"
#include "core/arrivals.h"
#include "core/channel.h"
#include "core/events.h"
#include "core/key_trace.h"
#include "core/worker_pool.h"
#include "explorer/launch_request.h"
#include "fatal/fatal.h"
#include "fatal/startup.h"
#include "host/host_info.h"
#include "platform/linux/glib_owned.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/unicode.h"
#include "platform/uptime.h"
#include "shell/internal.h"
#include "shell/webext/pipe_frame.h"

namespace corvane::shell {
namespace {

constexpr char kBridgeScript[] =
#include "shell/bridge.js.inc"
    ;

// ---- Commands from the page ----

using ScriptReply = glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// One call of the page: answered, and let go of, on the main thread only,
// whichever thread answers it.
struct PendingReply {
  ScriptReply reply;
  glib::Ref<JSCContext> js;
  void answer(const std::string& text) {
    glib::Ref<JSCValue> value(jsc_value_new_from_json(js.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
    reply.reset();
    js = {};
  }
};

using UserScript = glib::Owned<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfo = glib::Owned<WebKitApplicationInfo, webkit_application_info_unref>;

// Stored answers wait for the page that asked.
AnswerStore& answer_store() {
  static auto* store = new AnswerStore();
  return *store;
}

std::function<void(bool, std::string)> make_responder(WebKitScriptMessageReply* reply, JSCContext* js,
                                                      uint64_t generation) {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{ScriptReply(webkit_script_message_reply_ref(reply)), glib::Ref<JSCContext>::ref(js)});
  return [pending, generation](bool ok, std::string json) {
    std::string text = std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") + json + "}";
    // WebKit turns a reply into a script value on the main thread: a large
    // answer goes to the page by a byte channel instead (bridge.js.inc).
    if (text.size() > kReplyLimit)
      text = "{\"ok\":true,\"stored\":" + std::to_string(answer_store().put(generation, std::move(text))) + "}";
    on_main([pending, text = std::move(text)] { pending->answer(text); });
  };
}

std::string json_text(std::string_view s) { return serialize(OJson(std::string(s))); }

void dispatch_message(Shell& s, Json message, const Responder& respond) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    respond(false, json_text("malformed command message"));
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  // Moved, never copied. Its depth was checked in its text, before it was
  // parsed (parse_message): no walk over it on this thread.
  Json args = Json::object();
  if (auto it = message.find("args"); it != message.end()) args = std::move(*it);
  if (cmd == "page_ready" && s.opts.on_page_ready) std::exchange(s.opts.on_page_ready, nullptr)();
  if (s.opts.automation) {
    if (cmd == "page_ready" && s.page_ready_ms < 0) s.page_ready_ms = platform::since_process_start().count();
    if (run_automation_command(s, cmd, args, respond)) return;
  }
  if (cmd.starts_with("plugin:")) {
    run_plugin_command(s, cmd, args, respond);
    return;
  }
  if (!invoke_handler(Invoke{cmd, std::move(args), s.opts.state, respond, true}))
    respond(false, json_text(not_found_text(cmd)));
}

// Messages are dispatched in the order they came. A large one (a big paste
// or clipboard write) is read and parsed on a worker so that the window
// never waits for it; those after it wait their turn. Main thread only.
Arrivals& arrivals() {
  static auto* a = new Arrivals([](Json message, const Responder& respond) {
    auto s = current_shell();
    if (!s) {
      respond(false, json_text("the window is gone"));
      return;
    }
    if (!guarded("command from the page", [&] { dispatch_message(*s, std::move(message), respond); }))
      respond(false, json_text("the command failed inside the window layer"));
  });
  return *a;
}

// What has come of each upload, until its last part.
UploadParts& upload_parts() {
  static auto* parts = new UploadParts();
  return *parts;
}

// A new page (or none): what the old one sent and is still on its way is
// answered, what it was owed is dropped.
void forget_page_messages(Shell& s) {
  arrivals().reset("the page was replaced before its message arrived whole");
  upload_parts().reset();
  answer_store().forget_before(s.page_generation.load());
}

// Once a large message is answered, what it took is handed back to the
// system: freed, it would stay with the program (glibc keeps freed heap).
// One trim, on a worker, a moment after the last such answer.
constexpr guint kTrimDelayMs = 1000;

void trim_soon() {
  static guint timer = 0;
  if (timer) g_source_remove(timer);
  timer = g_timeout_add(
      kTrimDelayMs,
      [](gpointer) -> gboolean {
        timer = 0;
        spawn_blocking([] { platform::release_free_memory(); });
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

Responder after_large(Responder respond) {
  return [respond = std::move(respond)](bool ok, std::string json) {
    respond(ok, std::move(json));
    on_main(trim_soon);
  };
}

void handle_message(Shell& s, JSCValue* value, const Responder& respond) {
  // Only the page of our own origin may call anything.
  if (!s.view || !is_page_uri(webkit_web_view_get_uri(s.view))) {
    respond(false, json_text("Commands are only accepted from the page's own origin"));
    return;
  }
  // Anything else than text (a number, an object, nothing) is answered as malformed.
  if (!jsc_value_is_string(value)) {
    arrivals().add(Json(Json::value_t::discarded), respond);
    return;
  }
  std::shared_ptr<char> text(jsc_value_to_string(value), g_free);
  size_t size = strlen(text.get());
  if (size > kPageMessageLimit) {
    respond(false, json_text(message_too_large_text(size)));
    return;
  }
  if (size > kParseOnMainLimit) {
    // Its lane first, found in one quick pass: messages after it wait for
    // that, not for the parse.
    uint64_t handle = arrivals().add_parsing(after_large(respond));
    spawn_blocking([text, size, handle] {
      std::string_view whole(text.get(), size);
      MessageOutline outline = outline_message(whole);
      on_main([handle, lane = outline.lane] { arrivals().lane_found(handle, lane); });
      auto message = std::make_shared<UploadBody>(outline.too_deep ? UploadBody(fail(outline.too_deep_answer))
                                                                   : parse_message(whole));
      on_main([handle, message] { arrivals().parsed(handle, std::move(*message)); });
    });
    return;
  }
  UploadBody message = parse_message({text.get(), size});
  // A large message's body comes apart, as an upload (serve_upload); the
  // message names its command and pane, which is all its lane needs.
  if (message && message->is_object() && message->size() <= 3 && message->contains("upload") &&
      (*message)["upload"].is_string()) {
    auto cmd = message->find("cmd");
    auto id = message->find("id");
    std::string lane = lane_of(cmd != message->end() && cmd->is_string() ? cmd->get<std::string>() : std::string(),
                               id == message->end() ? nullptr : &*id);
    arrivals().add_upload((*message)["upload"].get<std::string>(), after_large(respond), std::move(lane));
    return;
  }
  arrivals().add(std::move(message), respond);
}

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& why) {
  glib::Owned<GError, g_error_free> e(g_error_new_literal(G_IO_ERROR, code, why.c_str()));
  webkit_uri_scheme_request_finish_error(request, e.get());
}

void finish_empty(WebKitURISchemeRequest* request) {
  glib::Ref<GInputStream> empty(g_memory_input_stream_new());
  glib::Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One part of a large message's body, POSTed by the page to
// "/__upload__/<token>/<index>/<count>": WebKit hands it over without making
// a script value of it, and it is read and parsed on a worker. The message,
// sent in order among the others, names the token.
bool serve_upload(Shell& s, WebKitURISchemeRequest* request) {
  auto part = upload_part(webkit_uri_scheme_request_get_path(request));
  if (!part) return false;
  // The same rule as for the page's messages.
  if (!s.view || !is_page_uri(webkit_web_view_get_uri(s.view)) ||
      g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "uploads come from the page's own origin");
    return true;
  }
  // Each moved from the worker to the main thread, where it is let go of.
  glib::Ref<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  auto held = glib::Ref<WebKitURISchemeRequest>::ref(request);
  uint64_t generation = s.page_generation.load();
  spawn_blocking([request = std::move(held), body = std::move(body), part = *part, generation]() mutable {
    Result<ReadBody> read = ReadBody{};
    if (body)
      read = read_body([&body](char* to, size_t n) -> long {
        glib::Error error;
        return static_cast<long>(g_input_stream_read(body.get(), to, n, nullptr, error.out()));
      });
    auto bytes = std::make_shared<Result<ReadBody>>(std::move(read));
    on_main([request = std::move(request), body = std::move(body), part, generation, bytes] {
      guarded("upload", [&] {
        auto s = current_shell();
        if (!s || s->page_generation.load() != generation) return;
        auto whole = upload_parts().add(part, std::move(*bytes));
        if (!whole) return;
        // Joined and parsed off this thread too.
        auto taken = std::make_shared<Result<WholeUpload>>(std::move(*whole));
        spawn_blocking([taken, token = part.token, generation] {
          auto message = std::make_shared<UploadBody>(upload_body_of(std::move(*taken)));
          on_main([message, token, generation] {
            auto s = current_shell();
            if (s && s->page_generation.load() == generation) arrivals().upload_arrived(token, std::move(*message));
          });
        });
      });
      // The page's next part goes once this one is answered.
      guarded("upload", [&] { finish_empty(request.get()); });
    });
  });
  return true;
}

// The key to pixels benchmark's mark of a drawn frame, with each area drawn:
// a frame that takes damage from several places at once (a row and the
// status bar) names them apart, not as one box around both.
gboolean mark_drawn(GtkWidget*, cairo_t* cr, gpointer) {
  key_trace_mark("window-drawn");
  auto mark = [](double x, double y, double w, double h) {
    key_trace_mark("drawn-area:" + std::to_string(int(w)) + "x" + std::to_string(int(h)) + "+" +
                   std::to_string(int(x)) + "+" + std::to_string(int(y)));
  };
  glib::Owned<cairo_rectangle_list_t, cairo_rectangle_list_destroy> owned(cairo_copy_clip_rectangle_list(cr));
  cairo_rectangle_list_t* areas = owned.get();
  if (areas->status == CAIRO_STATUS_SUCCESS && areas->num_rectangles > 0) {
    for (int i = 0; i < areas->num_rectangles; ++i) {
      const auto& r = areas->rectangles[i];
      mark(r.x, r.y, r.width, r.height);
    }
  } else {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    mark(x1, y1, x2 - x1, y2 - y1);
  }
  return FALSE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  page_answered();
  read_page_pipe();
  auto respond = make_responder(reply, jsc_value_get_context(value), s.page_generation.load());
  // One answer per call, also when a body threw before or after answering.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Responder once = [respond, answered](bool ok, std::string json) {
    if (answered->exchange(true)) return;
    respond(ok, std::move(json));
  };
  if (!guarded("command from the page", [&] { handle_message(s, value, once); }))
    once(false, json_text("the command failed inside the window layer"));
  return TRUE;
}

// ---- Pushing to the page ----

// Events leave in the order they were pushed, batched into few evaluate
// calls with a few in flight. Channel bytes go by their own streams
// (streams.cpp).
struct OutEvent {
  std::string name;
  std::string data;
};

constexpr int kMaxInFlight = 8;
constexpr size_t kBatchBytes = 512 * 1024;

std::mutex out_lock;
std::deque<OutEvent> outbox;
bool flush_scheduled = false;
int in_flight = 0;

void flush_outbox();

void schedule_flush_locked() {
  if (flush_scheduled || in_flight >= kMaxInFlight || outbox.empty()) return;
  flush_scheduled = true;
  post_to_main(flush_outbox);
}

void push(OutEvent item) {
  std::lock_guard g(out_lock);
  outbox.push_back(std::move(item));
  schedule_flush_locked();
}

void evaluated(GObject* view, GAsyncResult* result, gpointer) {
  glib::Error error;
  glib::Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  std::lock_guard g(out_lock);
  --in_flight;
  schedule_flush_locked();
}

void flush_outbox() {
  auto s = current_shell();
  for (;;) {
    std::string script;
    {
      std::lock_guard g(out_lock);
      if (!s || !s->view) {
        outbox.clear();
        flush_scheduled = false;
        return;
      }
      if (outbox.empty() || in_flight >= kMaxInFlight) {
        flush_scheduled = false;
        return;
      }
      size_t bytes = 0;
      script = "(h=>{if(!h)return;";
      while (!outbox.empty() && bytes < kBatchBytes) {
        OutEvent item = std::move(outbox.front());
        outbox.pop_front();
        bytes += item.data.size() + 32;
        script += "h.e(" + json_text(item.name) + "," + item.data + ");";
      }
      script += "})(window.__CORVANE_IPC__)";
      ++in_flight;
    }
    webkit_web_view_evaluate_javascript(s->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, evaluated, nullptr);
  }
}

// ---- The page's origin ----

void serve_scheme_request(Shell& s, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri) || webkit_uri_scheme_request_get_web_view(request) != s.view) {
    refuse(request, G_IO_ERROR_NOT_FOUND, std::string("no such origin: ") + (uri ? uri : ""));
    return;
  }
  if (serve_upload(s, request)) return;
  if (serve_channel_stream(request, webkit_uri_scheme_request_get_path(request))) return;
  const AppContext& ctx = *s.opts.context;
  AssetResponse r = serve_asset(*ctx.assets, uri, ctx.config.security_policy);
  // The bytes keep the body they are made of.
  auto body = std::make_unique<std::string>(std::move(r.body));
  const char* data = body->data();
  size_t size = body->size();
  glib::Bytes bytes(
      g_bytes_new_with_free_func(data, size, [](gpointer p) { delete static_cast<std::string*>(p); }, body.release()));
  glib::Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  glib::Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  guarded("page request", [&] { serve_scheme_request(*static_cast<Shell*>(data), request); });
}

uint64_t refused = 0;

// Navigation never leaves the page's origin.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                 (is_page_uri(uri) || std::string_view(uri ? uri : "") == "about:blank");
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  ++refused;
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    release_script_heap_limit();
    release_web_process_gl_switch();
    release_speech_library_path();
    platform::release_start_environment();
    ++s.page_generation;
    drop_channel_streams();
    forget_page_messages(s);
    page_gone_for_input();
    s.close_listened = false;
    set_launch_listener(false);
  }
}

// The page's address as first loaded.
std::string start_uri;

// A page that is gone can no longer answer a close request.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto& s = *static_cast<Shell*>(data);
  ++s.page_generation;
  drop_channel_streams();
  forget_page_messages(s);
  page_gone_for_input();
  s.close_listened = false;
  set_launch_listener(false);
  // Ended before the page came in while kept from the GL driver (a system
  // whose EGL dispatcher would not take ours): once more with the driver.
  if (release_web_process_gl_switch()) {
    std::fprintf(stderr, "corvane: the web process ended at its start without a GL driver; starting it with one\n");
    webkit_web_view_load_uri(view, start_uri.c_str());
  }
}

// The web process runs in a bubblewrap sandbox; where the system forbids the
// namespaces it needs, say so and offer WebKit's documented way out.
constexpr const char* kSandboxSwitch = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// The probe takes a few hundred milliseconds (a sandbox is built and torn
// down), so it runs beside the host's own start and is only collected here.
struct SandboxProbe {
  std::mutex lock;
  std::condition_variable done;
  std::optional<Result<platform::ProcessOutput>> result;
};

SandboxProbe& sandbox_probe() {
  static auto* p = new SandboxProbe();
  return *p;
}

Result<platform::ProcessOutput> run_sandbox_probe() {
  platform::ProcessOptions o;
  o.argv = {"bwrap",         "--ro-bind",         "/",  "/",   "--unshare-pid", "--unshare-ipc",
            "--unshare-uts", "--die-with-parent", "--", "true"};
  o.timeout = std::chrono::seconds(10);
  return platform::run_process(o);
}

Result<bool> sandbox_decision() {
  if (g_getenv(kSandboxSwitch)) return false;
  Result<platform::ProcessOutput> r = fail("the sandbox probe did not run");
  {
    auto& probe = sandbox_probe();
    std::unique_lock g(probe.lock);
    probe.done.wait_for(g, std::chrono::seconds(15), [&] { return probe.result.has_value(); });
    if (probe.result) r = *probe.result;
  }
  if (r && r->exit_code == 0) return true;
  std::string why = r ? r->err + r->out : r.error();
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  std::string text =
      "Corvane's web view runs its pages in a bubblewrap sandbox, and this system doesn't let bubblewrap create "
      "the namespaces it needs:\n" +
      why + "\n\nRun Corvane without the sandbox this time? To always run without it, start Corvane with " +
      kSandboxSwitch + "=1.";
  log_startup_error("web view sandbox unavailable: " + why);
  if (show_error_box(text, true)) return false;
  return fail("the web view sandbox is unavailable: " + why);
}

void switch_off_features(WebKitSettings* settings) {
  constexpr std::string_view kOff[] = {      // Panes keep draining at full speed while the window is minimised or
      // covered: WebKit would otherwise slow the page's timers and suspend
      // its process once the page is hidden.
                                       "HiddenPageDOMTimerThrottling", "HiddenPageDOMTimerThrottlingAutoIncreases",
                                       "DOMTimersThrottling", "PageVisibilityBasedProcessSuppression",
      // The page never speaks, and the processes load a synthesizer with no
      // voices (speech_stand_in.cpp).
                                       "SpeechSynthesisAPI"};
  glib::Owned<WebKitFeatureList, webkit_feature_list_unref> all(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all.get(), i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id && std::find(std::begin(kOff), std::end(kOff), std::string_view(id)) != std::end(kOff))
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

}  // namespace

void push_event(std::string_view event, const std::string& payload_json) { push({std::string(event), payload_json}); }

void send_stored_answer(uint64_t token, uint64_t channel) {
  auto s = current_shell();
  if (!s) return;
  auto to = make_channel(channel);
  if (!to) return;
  auto text = std::make_shared<std::string>(answer_store().take(s->page_generation.load(), token).value_or(""));
  // Sending waits for the page to take each piece.
  spawn_blocking([to, text] { send_in_pieces(*to, *text); });
}

void upload_failed(const std::string& token) { arrivals().upload_failed(token); }

bool has_gpu_render_node() {
  glib::Owned<GDir, g_dir_close> dir(g_dir_open("/dev/dri", 0, nullptr));
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir.get()))
    if (g_str_has_prefix(name, "renderD")) found = true;
  return found;
}

void start_sandbox_probe() {
  if (g_getenv(kSandboxSwitch)) return;
  auto started = platform::start_thread("sandbox-probe", [] {
    auto r = run_sandbox_probe();
    auto& probe = sandbox_probe();
    {
      std::lock_guard g(probe.lock);
      probe.result = std::move(r);
    }
    probe.done.notify_all();
  });
  if (!started) {
    auto& probe = sandbox_probe();
    std::lock_guard g(probe.lock);
    probe.result = run_sandbox_probe();
  }
}

void install_bridge_sinks(Shell&) {
  set_event_sink([](std::string_view event, const std::string& payload) { push_event(event, payload); });
  set_channel_resolver(make_channel);
  set_webview_version_probe([]() -> std::optional<std::string> {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  });
}

// Whether the web view composites its layers: always with a GPU; without
// one only when a benchmark compares WebKit's default policy in the same run.
bool composites() { return has_gpu_render_node() || g_strcmp0(g_getenv("CORVANE_BENCH_COMPOSITING"), "default") == 0; }

uint64_t refused_navigations() { return refused; }

namespace {

// Scripts the view adds run only in the page.
const gchar* kPageOnly[] = {"corvane://localhost/*", nullptr};

// The web view's context: its data folder (ephemeral without one), the
// sandbox, the page's scheme, the web process extension and, for the
// end-to-end suite, automation.
void make_web_context(Shell& s, bool sandboxed) {
  auto folder = webview_data_folder();
  std::string base = folder ? folder->string() : std::string();
  std::string cache = folder ? (*folder / "Cache").string() : std::string();
  if (folder) {
    make_private_folder(*folder);
    make_private_folder(*folder / "Cache");
  }
  glib::Ref<WebKitWebsiteDataManager> data(folder ? webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                                    "base-cache-directory",
                                                                                    cache.c_str(), nullptr)
                                                  : webkit_website_data_manager_new_ephemeral());
  s.web = glib::Ref<WebKitWebContext>(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
  webkit_web_context_set_sandbox_enabled(s.web.get(), sandboxed);
  pass_on_speech_stand_in();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
  webkit_web_context_register_uri_scheme(s.web.get(), std::string(kPageScheme).c_str(), on_scheme_request, &s, nullptr);
  // Channel bytes go to the page through the web process extension; without
  // it, the page reads them as fetch streams. Tests can ask for the latter.
  if (!(s.opts.automation && g_getenv("CORVANE_E2E_NO_WEB_EXTENSION"))) {
    if (auto folder = install_web_extension()) {
      webkit_web_context_set_web_extensions_directory(s.web.get(), folder->c_str());
      if (!composites())
        if (auto driver = install_no_gl_driver(*folder)) keep_gl_out_of_web_process(*driver);
      webkit_web_context_set_web_extensions_initialization_user_data(s.web.get(),
                                                                     g_variant_new_uint32(corvane_pipe::kProtocol));
    } else {
      std::fprintf(stderr, "corvane: the web process extension could not be written out\n");
    }
  }

  if (s.opts.automation) {
    webkit_web_context_set_automation_allowed(s.web.get(), TRUE);
    g_signal_connect(s.web.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       ApplicationInfo info(webkit_application_info_new());
                       webkit_application_info_set_name(info.get(), "Corvane");
                       webkit_application_info_set_version(info.get(), 0, 2, 5);
                       webkit_automation_session_set_application_info(session, info.get());
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          return static_cast<Shell*>(d)->view;
                                        }),
                                        data);
                     }),
                     &s);
  }
}

// The bridge script and the page's messages: commands with a reply, channel
// receipts and the marker key.
glib::Ref<WebKitUserContentManager> make_content(Shell& s) {
  glib::Ref<WebKitUserContentManager> content(webkit_user_content_manager_new());
  UserScript bridge(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageOnly, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge.get());
  g_signal_connect(content.get(), "script-message-with-reply-received::corvane", G_CALLBACK(on_message), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "corvane", nullptr);
  // The page's receipts for channel bytes: "<id> <bytes>".
  g_signal_connect(
      content.get(), "script-message-received::corvaneReceived",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto& shell = *static_cast<Shell*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!shell.view || !is_page_uri(webkit_web_view_get_uri(shell.view)) || !jsc_value_is_string(value)) return;
        page_answered();
        glib::String text(jsc_value_to_string(value));
        channel_received(text.get());
      }),
      &s);
  webkit_user_content_manager_register_script_message_handler(content.get(), "corvaneReceived");
  // The marker key sent behind the keys before a held click has reached the page.
  g_signal_connect(content.get(), "script-message-received::corvaneKeysSeen",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                     auto& shell = *static_cast<Shell*>(data);
                     if (!shell.view || !is_page_uri(webkit_web_view_get_uri(shell.view))) return;
                     marker_key_seen();
                   }),
                   &s);
  webkit_user_content_manager_register_script_message_handler(content.get(), "corvaneKeysSeen");
  return content;
}

// The view's settings; without a graphics card the page is told so too.
glib::Ref<WebKitSettings> make_settings(Shell& s, WebKitUserContentManager* content) {
  glib::Ref<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", s.opts.automation ? TRUE : FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "media-playback-requires-user-gesture", FALSE,
      "enable-write-console-messages-to-stdout", s.opts.automation ? TRUE : FALSE, "enable-webgl", TRUE, nullptr));
  // Without a graphics card every composited frame is drawn on the CPU over
  // the whole window; painting only what changed is far cheaper at idle, and
  // the page keeps its terminals off WebGL. WebKit's default policy moves
  // pane output faster, but a keystroke's echo then waits far longer behind
  // busy panes (bench/policy.mjs, bench/flood.mjs).
  if (!has_gpu_render_node()) {
    if (!composites())
      webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    UserScript flag(webkit_user_script_new("window.__CORVANE_SOFTWARE_RENDERING__=true;",
                                           WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageOnly, nullptr));
    webkit_user_content_manager_add_script(content, flag.get());
  }
  switch_off_features(settings.get());
  return settings;
}

// The web view, its navigation kept to the page, and the page's load begun.
GtkWidget* make_view(Shell& s, const WindowConfig& config, WebKitUserContentManager* content, WebKitSettings* settings,
                     const GdkRGBA& bg) {
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web.get(), "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            s.opts.automation ? TRUE : FALSE, nullptr));
  s.view = WEBKIT_WEB_VIEW(view);
  webkit_web_view_set_background_color(s.view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &s);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);
  if (key_trace_on())
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       key_trace_mark("gtk-key");
                       return FALSE;
                     }),
                     nullptr);
  if (key_trace_on()) g_signal_connect_after(view, "draw", G_CALLBACK(mark_drawn), nullptr);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  if (s.opts.automation)
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                       auto& shell = *static_cast<Shell*>(d);
                       if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
                     }),
                     &s);
  // The web process starts with the load; the window is built while it
  // comes up.
  key_trace_mark("start-page-load");
  start_uri = std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(s.view, start_uri.c_str());
  return view;
}

// The window around the view: its title, sizes, background, close button,
// chrome and remembered place.
void make_window(Shell& s, const WindowConfig& config, GtkWidget* view, const GdkRGBA& bg) {
  GtkWidget* window = gtk_application_window_new(s.app.get());
  s.window = GTK_WINDOW(window);
  gtk_window_set_title(s.window, std::string(platform::utf8_prefix(config.title, platform::kShownTitleBytes)).c_str());
  gtk_window_set_default_size(s.window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(s.window, config.decorations);
  gtk_window_set_resizable(s.window, config.resizable);
  if (config.center) gtk_window_set_position(s.window, GTK_WIN_POS_CENTER);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", config.dark_theme, nullptr);
  glib::Ref<GtkCssProvider> css(gtk_css_provider_new());
  glib::String colour(gdk_rgba_to_string(&bg));
  std::string rule = std::string("window { background-color: ") + colour.get() + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     auto& shell = *static_cast<Shell*>(d);
                     if (!shell.close_listened) return FALSE;
                     request_close(shell);
                     return TRUE;
                   }),
                   &s);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto& shell = *static_cast<Shell*>(d);
                     guarded("window state", [&] { save_window_state(shell); });
                     shell.window = nullptr;
                     shell.view = nullptr;
                     ++shell.page_generation;
                     drop_channel_streams();
                   }),
                   &s);
  gtk_container_add(GTK_CONTAINER(window), view);
  install_window_chrome(s.window, s.view);
  gtk_widget_show(view);
  guarded("window state", [&] { restore_window_state(s); });
  watch_window_state(s);
  gtk_widget_realize(window);
  // The display fills the window with this until the page's first frame:
  // the web view paints nothing before it, and the window would show black.
  // (Deprecated for drawing; it is still what sets the display's own fill.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), &bg);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (config.visible) gtk_widget_show(window);
}

}  // namespace

Result<void> create_main_view(Shell& s, const WindowConfig& config) {
  auto sandbox = sandbox_decision();
  if (!sandbox) return fail(sandbox.error());
  set_webview_sandboxed(*sandbox);
  make_web_context(s, *sandbox);
  auto content = make_content(s);
  auto settings = make_settings(s, content.get());
  GdkRGBA bg{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
             config.background.a / 255.0};
  GtkWidget* view = make_view(s, config, content.get(), settings.get(), bg);
  make_window(s, config, view, bg);
  return {};
}

void page_pipe_write(uint64_t id, std::string text) {
  auto s = current_shell();
  if (!s || !s->view || !is_page_uri(webkit_web_view_get_uri(s->view))) return;
  Json message = {{"cmd", "pty_write"}, {"args", {{"id", id}, {"data", std::move(text)}}}};
  // Nothing waits for the answer: the page sent it as done.
  arrivals().add(std::move(message), [](bool, std::string) {});
}

}  // namespace corvane::shell
