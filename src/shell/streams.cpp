// Byte channels to the page as byte streams of the page's own origin: the
// page fetches "corvane://localhost/__channel__/<id>" and reads the body as
// it arrives, with no text encoding on the way; each message is framed by
// its length. The stream's end is the
// channel's end marker; the page confirms what it has received, and until it
// does the bytes count against the channel's bound (lib/channel_stream.h).
#include <charconv>
#include <map>
#include <mutex>

#include "lib/channel.h"
#include "lib/channel_stream.h"
#include "shell/gobject_ptr.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

constexpr std::string_view kStreamPath = "/__channel__/";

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

}  // namespace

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
