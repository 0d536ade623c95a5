// Loaded by the web process: hands a channel's bytes from the window's socket
// to the page's bridge as one Uint8Array per batch, without text encoding,
// and the text the page writes to a pane the other way, past the window's
// message handling. The page's bridge registers its receiver once per
// document through window.__CORVANE_BYTES__, which it removes before any
// other script of the page runs, and gets the writer back; nothing else is
// exposed to the page.
//
// Built on its own, with no sanitizer, and embedded in the program
// (src/shell/web_extension.cpp writes it out for WebKit).
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "pipe_frame.h"
#include "platform/linux/glib_owned.h"
#include "platform/unique_fd.h"

namespace {

using corvane::glib::Ref;

constexpr char kOrigin[] = "corvane://localhost/";
constexpr char kRegister[] = "__CORVANE_BYTES__";
constexpr char kReceiverKey[] = "corvane-receiver";
using corvane_pipe::kProtocol;

bool active = false;

// The page's receiver: (id, key, bytes) for bytes, (id, key, null) for the
// end; answers whether a channel of this document took them.
JSCValue* receiver_of(WebKitWebPage* page) {
  return static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kReceiverKey));
}

// A page as long as it lives, for a function of the page's script: handed
// to it, freed with it.
struct WeakPage {
  explicit WeakPage(WebKitWebPage* page) { g_weak_ref_init(&ref, page); }
  ~WeakPage() { g_weak_ref_clear(&ref); }
  Ref<WebKitWebPage> get() { return Ref<WebKitWebPage>(static_cast<WebKitWebPage*>(g_weak_ref_get(&ref))); }
  GWeakRef ref;
};

void free_weak_page(gpointer data) { delete static_cast<WeakPage*>(data); }

gpointer weak_ref_to(WebKitWebPage* page) { return std::make_unique<WeakPage>(page).release(); }

gboolean write_to_pane(double id, const char* text, gpointer data);

// Takes the bridge's receiver and answers its writer; null for any later call
// of the document.
JSCValue* register_receiver(JSCValue* fn, gpointer data) {
  auto page = static_cast<WeakPage*>(data)->get();
  if (!page) return nullptr;
  JSCValue* writer = nullptr;
  // The first call of a document counts: the bridge's. The page's data keeps it.
  if (!receiver_of(page.get()) && jsc_value_is_function(fn)) {
    g_object_set_data_full(G_OBJECT(page.get()), kReceiverKey, Ref<JSCValue>::ref(fn).release(), g_object_unref);
    writer = jsc_value_new_function(jsc_value_get_context(fn), nullptr, G_CALLBACK(write_to_pane),
                                    weak_ref_to(page.get()), free_weak_page, G_TYPE_BOOLEAN, 2, G_TYPE_DOUBLE,
                                    G_TYPE_STRING);
  }
  return writer;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: the old one's receiver is gone with it.
  g_object_set_data(G_OBJECT(page), kReceiverKey, nullptr);
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kOrigin)) return;
  Ref<JSCContext> js(webkit_frame_get_js_context_for_script_world(frame, world));
  Ref<JSCValue> fn(jsc_value_new_function(js.get(), nullptr, G_CALLBACK(register_receiver), weak_ref_to(page),
                                          free_weak_page, JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE));
  Ref<JSCValue> global(jsc_context_get_global_object(js.get()));
  jsc_value_object_set_property(global.get(), kRegister, fn.get());
}

// Calls the receiver with size bytes, or the end when data is null; true
// when a channel of this document took them.
bool deliver(WebKitWebPage* page, guint64 id, guint64 key, const char* data, size_t size) {
  JSCValue* receiver = receiver_of(page);
  if (!receiver) return false;
  JSCContext* js = jsc_value_get_context(receiver);
  Ref<JSCValue> bytes;
  if (data) {
    // One copy into memory of the page's own heap: JavaScriptCore refuses
    // array buffers over outside memory in the web process.
    bytes = Ref<JSCValue>(jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size));
    if (size > 0) std::memcpy(jsc_value_typed_array_get_data(bytes.get(), nullptr), data, size);
  } else {
    bytes = Ref<JSCValue>(jsc_value_new_null(js));
  }
  Ref<JSCValue> id_value(jsc_value_new_number(js, static_cast<double>(id)));
  Ref<JSCValue> key_value(jsc_value_new_number(js, static_cast<double>(key)));
  JSCValue* args[3] = {id_value.get(), key_value.get(), bytes.get()};
  Ref<JSCValue> result(jsc_value_function_callv(receiver, 3, args));
  bool taken = result && jsc_value_to_boolean(result.get());
  if (jsc_context_get_exception(js)) jsc_context_clear_exception(js);
  return taken;
}

// ---- The window's socket (framing in pipe_frame.h) ----
using corvane_pipe::get_le;
using corvane_pipe::kAnswerKind;
using corvane_pipe::kAnswerSize;
using corvane_pipe::kEndOfChannel;
using corvane_pipe::kFrameHead;
using corvane_pipe::kMaxFrame;
using corvane_pipe::kMaxWrite;
using corvane_pipe::kWriteHead;
using corvane_pipe::kWriteKind;
using corvane_pipe::put_le;
// Read at most this much before letting the page's other work run.
constexpr size_t kReadPerTurn = 4u << 20;
constexpr char kPipeKey[] = "corvane-pipe";

// Lives in its page's data, so the page outlives it.
struct Pipe {
  ~Pipe() {
    if (in_watch) g_source_remove(in_watch);
    if (out_watch) g_source_remove(out_watch);
  }
  WebKitWebPage* page = nullptr;
  corvane::platform::unique_fd fd;
  guint in_watch = 0, out_watch = 0;
  char head[kFrameHead];
  size_t head_fill = 0;
  std::unique_ptr<char[]> body{new char[kMaxFrame]};
  size_t body_size = 0, body_fill = 0;
  bool in_body = false;
  // Answers and writes the socket has not taken yet.
  std::vector<char> answers;
};

void free_pipe(gpointer data) { delete static_cast<Pipe*>(data); }

// The socket is done with: gone with its page's data.
void drop_pipe(Pipe* p) { g_object_set_data(G_OBJECT(p->page), kPipeKey, nullptr); }

gboolean on_writable(int, GIOCondition, gpointer data);

// False when the socket failed (and the pipe is gone).
bool flush_answers(Pipe* p) {
  size_t at = 0;
  while (at < p->answers.size()) {
    ssize_t n = send(p->fd.get(), p->answers.data() + at, p->answers.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      drop_pipe(p);
      return false;
    }
    at += static_cast<size_t>(n);
  }
  p->answers.erase(p->answers.begin(), p->answers.begin() + static_cast<std::ptrdiff_t>(at));
  if (!p->answers.empty() && !p->out_watch) p->out_watch = g_unix_fd_add(p->fd.get(), G_IO_OUT, on_writable, p);
  if (p->answers.empty() && p->out_watch) {
    g_source_remove(p->out_watch);
    p->out_watch = 0;
  }
  return true;
}

gboolean on_writable(int, GIOCondition, gpointer data) {
  auto* p = static_cast<Pipe*>(data);
  p->out_watch = 0;
  flush_answers(p);
  return G_SOURCE_REMOVE;
}

// Room for size more bytes at the end of what waits for the socket.
char* reserve(Pipe* p, size_t size) {
  size_t at = p->answers.size();
  p->answers.resize(at + size);
  return p->answers.data() + at;
}

void queue_answer(Pipe* p, guint64 id, bool taken) {
  char* at = reserve(p, 1 + kAnswerSize);
  at[0] = kAnswerKind;
  put_le(at + 1, id, 8);
  put_le(at + 9, taken ? 1 : 0, 4);
}

// The page's writer: text for pane id, sent on the socket behind what is
// already waiting there. False when there is no socket (yet) or the text is
// too long: the page then sends it as a command.
gboolean write_to_pane(double id, const char* text, gpointer data) {
  auto page = static_cast<WeakPage*>(data)->get();
  if (!page) return FALSE;
  auto* p = static_cast<Pipe*>(g_object_get_data(G_OBJECT(page.get()), kPipeKey));
  size_t size = text ? std::strlen(text) : 0;
  if (!p || !text || size > kMaxWrite || !(id >= 0 && id <= 4294967295.0) || id != static_cast<double>(guint64(id)))
    return FALSE;
  char* at = reserve(p, 1 + kWriteHead + size);
  at[0] = kWriteKind;
  put_le(at + 1, static_cast<guint64>(id), 8);
  put_le(at + 9, size, 4);
  std::memcpy(at + 1 + kWriteHead, text, size);
  return flush_answers(p) ? TRUE : FALSE;
}

// Reads frames as they come and hands each whole one to the page.
gboolean on_readable(int fd, GIOCondition, gpointer data) {
  auto* p = static_cast<Pipe*>(data);
  size_t read_now = 0;
  bool answered = false;
  while (read_now < kReadPerTurn) {
    char* to = p->in_body ? p->body.get() + p->body_fill : p->head + p->head_fill;
    size_t want = p->in_body ? p->body_size - p->body_fill : kFrameHead - p->head_fill;
    ssize_t n = read(fd, to, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      p->in_watch = 0;
      drop_pipe(p);
      return G_SOURCE_REMOVE;
    }
    read_now += static_cast<size_t>(n);
    bool whole = false;
    if (p->in_body) {
      p->body_fill += static_cast<size_t>(n);
      whole = p->body_fill == p->body_size;
    } else {
      p->head_fill += static_cast<size_t>(n);
      if (p->head_fill < kFrameHead) continue;
      guint32 size = static_cast<guint32>(get_le(p->head + 16, 4));
      if (size != kEndOfChannel && size > kMaxFrame) {
        // Not the window's framing: nothing after this can be trusted.
        p->in_watch = 0;
        drop_pipe(p);
        return G_SOURCE_REMOVE;
      }
      p->body_size = size == kEndOfChannel ? 0 : size;
      p->body_fill = 0;
      p->in_body = size != kEndOfChannel && size > 0;
      whole = !p->in_body;
    }
    if (!whole) continue;
    guint64 id = get_le(p->head, 8), key = get_le(p->head + 8, 8);
    bool end = get_le(p->head + 16, 4) == kEndOfChannel;
    bool taken = deliver(p->page, id, key, end ? nullptr : p->body.get(), p->body_size);
    p->in_body = false;
    p->head_fill = 0;
    queue_answer(p, id, taken);
    answered = true;
  }
  if (answered && !flush_answers(p)) return G_SOURCE_REMOVE;
  return G_SOURCE_CONTINUE;
}

// The window hands over the page's socket; answers whether it was taken.
bool take_pipe(WebKitWebPage* page, WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1 || !receiver_of(page)) return false;
  corvane::platform::unique_fd fd(g_unix_fd_list_get(fds, 0, nullptr));
  if (!fd) return false;
  int flags = fcntl(fd.get(), F_GETFL);
  fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  auto p = std::make_unique<Pipe>();
  p->page = page;
  p->fd = std::move(fd);
  p->in_watch = g_unix_fd_add(p->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                              p.get());
  // Replaces the page's earlier socket, if any; the page's data keeps it.
  g_object_set_data_full(G_OBJECT(page), kPipeKey, p.release(), free_pipe);
  return true;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), "corvane-pipe") != 0) return FALSE;
  bool taken = take_pipe(page, message);
  webkit_user_message_send_reply(message, webkit_user_message_new("corvane-taken", g_variant_new_boolean(taken)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  // Another build's window: stay out of the way, the page reads by streams.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_UINT32) || g_variant_get_uint32(data) != kProtocol) return;
  if (active) return;
  active = true;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
