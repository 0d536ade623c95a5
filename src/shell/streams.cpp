// Byte channels to the page. Each message is framed by its length; the
// channel's bytes reach the page by one of two ways:
// - messages to the web process extension (webext/extension.cpp), which hands
//   each batch to the page's bridge as one Uint8Array: the page asks for this
//   with "open <id> <key>";
// - else the body of the page's fetch of "corvane://localhost/__channel__/<id>",
//   which WebKit hands on in small pieces.
// The page confirms what it has received (the extension's answer to each
// message, or the page's receipts for a stream), and until it does the bytes
// count against the channel's bound (lib/channel_stream.h).
#include <charconv>
#include <cstdio>
#include <map>
#include <utility>
#include <mutex>
#include <vector>

#include "lib/channel.h"
#include "lib/channel_stream.h"
#include "lib/key_trace.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

constexpr std::string_view kStreamPath = "/__channel__/";

std::atomic<uint64_t> opened_by_messages{0}, opened_by_streams{0};

// The page's channels of the current page, by id: made by whichever comes
// first, the command that resolves the channel or the page's fetch of it.
struct Registry {
  std::mutex lock;
  uint64_t generation = 0;
  std::map<uint64_t, std::shared_ptr<ChannelStream>> streams;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

// Under the registry's lock: the stream of id for this page.
std::shared_ptr<ChannelStream> stream_for_locked(Registry& r, uint64_t generation, uint64_t id) {
  if (generation < r.generation) {
    // A page that is gone: nothing will read this stream.
    auto gone = std::make_shared<ChannelStream>();
    gone->cancel();
    return gone;
  }
  if (r.generation != generation) {
    for (auto& [_, s] : r.streams) s->cancel();
    r.streams.clear();
    r.generation = generation;
  }
  auto& s = r.streams[id];
  if (!s) s = std::make_shared<ChannelStream>();
  return s;
}

void forget_stream(uint64_t generation, uint64_t id, const ChannelStream* which) {
  auto& r = registry();
  std::lock_guard g(r.lock);
  if (r.generation != generation) return;
  if (auto it = r.streams.find(id); it != r.streams.end() && it->second.get() == which) r.streams.erase(it);
}

// ---- The stream WebKit reads the response body from ----

// Main-thread state of one response body: at most one read waits at a time.
struct Reader {
  std::shared_ptr<ChannelStream> stream;
  uint64_t generation = 0, id = 0;
  GTask* pending = nullptr;
  void* buffer = nullptr;
  size_t count = 0;
  GCancellable* cancellable = nullptr;
  gulong cancel_handler = 0;
  std::atomic<bool> wake_posted{false};
};

struct CorvaneChannelStream {
  GInputStream parent;
  std::shared_ptr<Reader>* reader;
};
struct CorvaneChannelStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(CorvaneChannelStream, corvane_channel_stream, G_TYPE_INPUT_STREAM)

Reader& reader_of(GInputStream* s) { return **reinterpret_cast<CorvaneChannelStream*>(s)->reader; }

// Finishes the waiting read when there is something to give it.
void complete_pending(Reader& r) {
  if (!r.pending) return;
  GTask* task = r.pending;
  if (r.cancellable && g_cancellable_is_cancelled(r.cancellable)) {
    r.pending = nullptr;
  } else {
    bool ended = false;
    size_t n = r.stream->take(static_cast<char*>(r.buffer), r.count, ended);
    if (n == 0 && !ended) return;
    r.pending = nullptr;
    if (r.cancel_handler) g_cancellable_disconnect(r.cancellable, r.cancel_handler);
    r.cancel_handler = 0;
    g_clear_object(&r.cancellable);
    g_task_return_int(task, static_cast<gssize>(n));
    g_object_unref(task);
    return;
  }
  // Cancelled: WebKit has dropped the request, so the page's end is gone.
  r.stream->cancel();
  if (r.cancel_handler) g_cancellable_disconnect(r.cancellable, r.cancel_handler);
  r.cancel_handler = 0;
  g_clear_object(&r.cancellable);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
  g_object_unref(task);
}

void wake(const std::weak_ptr<Reader>& weak) {
  auto r = weak.lock();
  if (!r || r->wake_posted.exchange(true)) return;
  post_to_main([weak] {
    if (auto r = weak.lock()) {
      r->wake_posted = false;
      complete_pending(*r);
    }
  });
}

void read_async(GInputStream* s, void* buffer, gsize count, int, GCancellable* cancellable, GAsyncReadyCallback cb,
                gpointer data) {
  Reader& r = reader_of(s);
  GTask* task = g_task_new(s, cancellable, cb, data);
  if (g_task_return_error_if_cancelled(task) || r.pending) {
    if (!g_task_had_error(task))
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already waiting");
    g_object_unref(task);
    return;
  }
  r.pending = task;
  r.buffer = buffer;
  r.count = count;
  if (cancellable) {
    r.cancellable = G_CANCELLABLE(g_object_ref(cancellable));
    auto* weak = new std::weak_ptr<Reader>(*reinterpret_cast<CorvaneChannelStream*>(s)->reader);
    r.cancel_handler = g_cancellable_connect(
        cancellable, G_CALLBACK(+[](GCancellable*, gpointer p) { wake(*static_cast<std::weak_ptr<Reader>*>(p)); }),
        weak, [](gpointer p) { delete static_cast<std::weak_ptr<Reader>*>(p); });
  }
  complete_pending(r);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Never waits: WebKit reads asynchronously.
gssize read_now(GInputStream* s, void* buffer, gsize count, GCancellable*, GError** error) {
  bool ended = false;
  size_t n = reader_of(s).stream->take(static_cast<char*>(buffer), count, ended);
  if (n == 0 && !ended) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no bytes yet");
    return -1;
  }
  return static_cast<gssize>(n);
}

void corvane_channel_stream_init(CorvaneChannelStream* self) { self->reader = new std::shared_ptr<Reader>(); }

void corvane_channel_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<CorvaneChannelStream*>(object);
  if (auto& r = *self->reader) {
    r->stream->set_on_readable(nullptr);
    // The response is done with: nobody reads this channel any more.
    r->stream->cancel();
    forget_stream(r->generation, r->id, r->stream.get());
    if (r->pending) g_object_unref(r->pending);
    if (r->cancel_handler) g_cancellable_disconnect(r->cancellable, r->cancel_handler);
    if (r->cancellable) g_object_unref(r->cancellable);
  }
  delete self->reader;
  G_OBJECT_CLASS(corvane_channel_stream_parent_class)->finalize(object);
}

void corvane_channel_stream_class_init(CorvaneChannelStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = corvane_channel_stream_finalize;
  auto* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = read_now;
  in->read_async = read_async;
  in->read_finish = read_finish;
}

std::optional<uint64_t> parse_id(std::string_view text) {
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

// Says once per way which one carries the page's channels.
void note_path(bool messages) {
  static std::atomic<bool> said[2];
  (messages ? opened_by_messages : opened_by_streams)++;
  if (said[messages].exchange(true)) return;
  std::fprintf(stderr, "corvane: channel bytes reach the page %s\n",
               messages ? "as messages through the web process extension"
                        : "as fetch streams (the web process extension is not in use)");
}

// ---- Messages to the web process extension ----

// Large when output is fast (what piled up while earlier messages were on
// their way), a single read's worth when it is slow.
constexpr size_t kBatchBytes = 1u << 20;
// Messages on their way to the web process at once, per channel. WebKit
// hands them over and answers them in the order they were sent, so several
// can travel together: the next batch is already in the web process when
// the page finishes the last one.
constexpr int kMessagesOnTheirWay = 4;

constexpr size_t kBatchesKept = kMessagesOnTheirWay;

// Batch buffers, lent to WebKit with each message and back once it is sent.
struct BatchPool {
  std::mutex lock;
  std::vector<char*> free;
};

BatchPool& batch_pool() {
  static auto* p = new BatchPool();
  return *p;
}

char* acquire_batch() {
  auto& p = batch_pool();
  {
    std::lock_guard g(p.lock);
    if (!p.free.empty()) {
      char* b = p.free.back();
      p.free.pop_back();
      return b;
    }
  }
  return new char[kBatchBytes];
}

void release_batch(gpointer data) {
  auto* b = static_cast<char*>(data);
  auto& p = batch_pool();
  {
    std::lock_guard g(p.lock);
    if (p.free.size() < kBatchesKept) {
      p.free.push_back(b);
      return;
    }
  }
  delete[] b;
}

// One channel read by messages; main thread only, but for the wake flag.
struct Courier {
  std::shared_ptr<ChannelStream> stream;
  uint64_t generation = 0, id = 0, key = 0;
  int on_their_way = 0;
  bool done = false;
  std::atomic<bool> wake_posted{false};
};

// What one message's answer needs: its channel and how many bytes it carried.
struct Sent {
  std::shared_ptr<Courier> courier;
  uint64_t bytes = 0;
};

void finish_courier(Courier& c) {
  c.done = true;
  // Ends the cycle stream → wake → courier.
  c.stream->set_on_readable(nullptr);
  forget_stream(c.generation, c.id, c.stream.get());
}

void send_next(const std::shared_ptr<Courier>& c);

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
  auto& c = *sent->courier;
  WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  GVariant* taken = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  bool ok = taken && g_variant_is_of_type(taken, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(taken);
  if (reply) g_object_unref(reply);
  c.on_their_way--;
  // The page's channel has the bytes: the answer is the receipt.
  if (ok) c.stream->received(sent->bytes);
  if (c.done) return;
  if (!ok) {
    // No channel of the page took it: the page's end is gone, and no later
    // message of this channel will be taken either.
    c.stream->cancel();
    finish_courier(c);
    return;
  }
  send_next(sent->courier);
}

void send_next(const std::shared_ptr<Courier>& c) {
  while (c->on_their_way < kMessagesOnTheirWay && !c->done) {
    Shell* s = current_shell();
    if (!s || !s->view || s->page_generation.load() != c->generation || c->stream->cancelled()) {
      c->stream->cancel();
      finish_courier(*c);
      return;
    }
    char* batch = acquire_batch();
    bool ended = false;
    size_t n = c->stream->take(batch, kBatchBytes, ended);
    WebKitUserMessage* message = nullptr;
    if (n > 0) {
      GBytes* bytes = g_bytes_new_with_free_func(batch, n, release_batch, batch);
      GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
      g_bytes_unref(bytes);
      message = webkit_user_message_new("corvane-bytes", g_variant_new("(tt@ay)", c->id, c->key, data));
      if (n <= kTracedBytes + 4 && key_trace_on()) key_trace_mark("to-web-process");
    } else {
      release_batch(batch);
      if (!ended) return;
      message = webkit_user_message_new("corvane-end", g_variant_new("(tt)", c->id, c->key));
      finish_courier(*c);
    }
    c->on_their_way++;
    webkit_web_view_send_message_to_page(s->view, message, nullptr, on_answer, new Sent{c, n});
  }
}

void wake_courier(const std::shared_ptr<Courier>& c) {
  if (c->wake_posted.exchange(true)) return;
  post_to_main([c] {
    c->wake_posted = false;
    send_next(c);
  });
}

// The page reads channel id by messages, told apart from an earlier page's
// by key.
void open_by_messages(uint64_t id, uint64_t key) {
  Shell* s = current_shell();
  if (!s) return;
  auto c = std::make_shared<Courier>();
  c->generation = s->page_generation.load();
  c->id = id;
  c->key = key;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    c->stream = stream_for_locked(r, c->generation, id);
  }
  note_path(true);
  c->stream->set_on_readable([c] { wake_courier(c); });
  send_next(c);
}

// The page has let go of channel id.
void close_channel(uint64_t id) {
  Shell* s = current_shell();
  if (!s) return;
  std::shared_ptr<ChannelStream> stream;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (r.generation != s->page_generation.load()) return;
    if (auto it = r.streams.find(id); it != r.streams.end()) {
      stream = it->second;
      r.streams.erase(it);
    }
  }
  if (stream) stream->cancel();
}

}  // namespace

ChannelPathCounts channel_path_counts() { return {opened_by_messages.load(), opened_by_streams.load()}; }

bool serve_channel_stream(WebKitURISchemeRequest* request, std::string_view path) {
  if (!path.starts_with(kStreamPath)) return false;
  auto id = parse_id(path.substr(kStreamPath.size()));
  Shell* s = current_shell();
  if (!id || !s) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such channel");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return true;
  }
  note_path(false);
  auto reader = std::make_shared<Reader>();
  reader->generation = s->page_generation.load();
  reader->id = *id;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    reader->stream = stream_for_locked(r, reader->generation, *id);
  }
  std::weak_ptr<Reader> weak = reader;
  reader->stream->set_on_readable([weak] { wake(weak); });
  GPtr<GInputStream> stream(G_INPUT_STREAM(g_object_new(corvane_channel_stream_get_type(), nullptr)));
  *reinterpret_cast<CorvaneChannelStream*>(stream.get())->reader = std::move(reader);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  return true;
}

void channel_received(std::string_view message) {
  if (message.starts_with("open ")) {
    message.remove_prefix(5);
    auto space = message.find(' ');
    if (space == std::string_view::npos) return;
    auto id = parse_id(message.substr(0, space));
    auto key = parse_id(message.substr(space + 1));
    if (id && key) open_by_messages(*id, *key);
    return;
  }
  if (message.starts_with("close ")) {
    if (auto id = parse_id(message.substr(6))) close_channel(*id);
    return;
  }
  auto space = message.find(' ');
  if (space == std::string_view::npos) return;
  auto id = parse_id(message.substr(0, space));
  auto bytes = parse_id(message.substr(space + 1));
  Shell* s = current_shell();
  if (!id || !bytes || !s) return;
  std::shared_ptr<ChannelStream> stream;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (r.generation != s->page_generation.load()) return;
    if (auto it = r.streams.find(*id); it != r.streams.end()) stream = it->second;
  }
  if (stream) stream->received(*bytes);
}

void drop_channel_streams() {
  auto& r = registry();
  std::lock_guard g(r.lock);
  for (auto& [_, s] : r.streams) s->cancel();
  r.streams.clear();
}

std::shared_ptr<ByteChannel> make_channel(uint64_t id) {
  Shell* s = current_shell();
  if (!s) return nullptr;
  uint64_t generation = s->page_generation.load();
  // Ends the stream when the command lets go of the channel without ending it.
  struct Holder {
    std::shared_ptr<ChannelStream> stream;
    uint64_t generation;
    ~Holder() { stream->end(); }
  };
  auto holder = std::make_shared<Holder>();
  holder->generation = generation;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    holder->stream = stream_for_locked(r, generation, id);
  }
  auto out = std::make_shared<ByteChannel>();
  out->send = [holder](std::string_view bytes) {
    Shell* shell = current_shell();
    if (!shell || shell->page_generation.load() != holder->generation) return false;
    // Each message is framed by its length (4 bytes, little-endian), so the
    // page hands it on whole, as one message.
    uint32_t n = static_cast<uint32_t>(bytes.size());
    char header[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
    return holder->stream->push(bytes, std::string_view(header, 4));
  };
  out->close = [holder] { holder->stream->end(); };
  return out;
}

}  // namespace corvane::shell
