// Byte channels to the page. Each message is framed by its length; the
// channel's bytes reach the page by one of two ways:
// - a socket to the web process extension (webext/extension.cpp), which hands
//   each batch to the page's bridge as one Uint8Array: the page asks for this
//   with "open <id> <key>";
// - else the body of the page's fetch of "corvane://localhost/__channel__/<id>",
//   which WebKit hands on in small pieces.
// The page confirms what it has received (the extension's answer to each
// batch, or the page's receipts for a stream), and until it does the bytes
// count against the channel's bound (pty/channel_stream.h).
// The same socket carries the page's small writes to panes the other way,
// each handled as its pty_write command.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/key_trace.h"
#include "platform/linux/glib_owned.h"
#include "platform/unique_fd.h"
#include "pty/channel_stream.h"
#include "shell/internal.h"
#include "shell/webext/pipe_frame.h"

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
  glib::Ref<GTask> pending;
  void* buffer = nullptr;
  size_t count = 0;
  glib::Ref<GCancellable> cancellable;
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
void stop_watching_cancel(Reader& r) {
  if (r.cancel_handler) g_cancellable_disconnect(r.cancellable.get(), r.cancel_handler);
  r.cancel_handler = 0;
  r.cancellable = {};
}

void complete_pending(Reader& r) {
  if (!r.pending) return;
  if (!r.cancellable || !g_cancellable_is_cancelled(r.cancellable.get())) {
    bool ended = false;
    size_t n = r.stream->take(static_cast<char*>(r.buffer), r.count, ended);
    if (n == 0 && !ended) return;
    glib::Ref<GTask> task = std::move(r.pending);
    stop_watching_cancel(r);
    g_task_return_int(task.get(), static_cast<gssize>(n));
    return;
  }
  // Cancelled: WebKit has dropped the request, so the page's end is gone.
  glib::Ref<GTask> task = std::move(r.pending);
  r.stream->cancel();
  stop_watching_cancel(r);
  g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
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
  glib::Ref<GTask> task(g_task_new(s, cancellable, cb, data));
  if (g_task_return_error_if_cancelled(task.get()) || r.pending) {
    if (!g_task_had_error(task.get()))
      g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_PENDING, "a read is already waiting");
    return;
  }
  r.pending = std::move(task);
  r.buffer = buffer;
  r.count = count;
  if (cancellable) {
    r.cancellable = glib::Ref<GCancellable>::ref(cancellable);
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
    r->pending = {};
    stop_watching_cancel(*r);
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
               messages ? "through a socket to the web process extension"
                        : "as fetch streams (the web process extension is not in use)");
}

// ---- A socket to the web process extension ----
//
// The bytes cross on a socket of their own, handed to the extension once per
// page: WebKit's messages carry a large payload in fresh shared memory each
// time, mapped, faulted in, copied and unmapped again in the web process
// (about 2 ms of its CPU per MB).
// The framing is in webext/pipe_frame.h.

using corvane_pipe::get_le;
using corvane_pipe::kAnswerKind;
using corvane_pipe::kAnswerSize;
using corvane_pipe::kEndOfChannel;
using corvane_pipe::kFrameHead;
using corvane_pipe::kMaxWrite;
using corvane_pipe::kWriteHead;
using corvane_pipe::kWriteKind;
using corvane_pipe::put_le;

// Large when output is fast (what piled up while earlier frames were on
// their way), a single read's worth when it is slow.
constexpr size_t kBatchBytes = corvane_pipe::kMaxFrame;
// Frames on their way to the web process at once, per channel: the next
// batch is already there when the page finishes the last one.
constexpr int kFramesOnTheirWay = 4;
constexpr size_t kBatchesKept = kFramesOnTheirWay;

using Batch = std::unique_ptr<char[]>;

// Batch buffers, kept for the next frame once written.
std::vector<Batch>& batch_pool() {
  static auto* p = new std::vector<Batch>();
  return *p;
}

Batch acquire_batch() {
  auto& p = batch_pool();
  if (p.empty()) return std::make_unique_for_overwrite<char[]>(kBatchBytes);
  Batch b = std::move(p.back());
  p.pop_back();
  return b;
}

void release_batch(Batch b) {
  auto& p = batch_pool();
  if (b && p.size() < kBatchesKept) p.push_back(std::move(b));
}

// One channel read through the socket; main thread only, but for the wake flag.
struct Courier {
  std::shared_ptr<ChannelStream> stream;
  uint64_t generation = 0, id = 0, key = 0;
  // Sizes of the frames sent and not answered yet, oldest first.
  std::deque<uint64_t> unanswered;
  bool done = false;
  std::atomic<bool> wake_posted{false};
};

struct OutFrame {
  char head[kFrameHead];
  Batch batch;
  size_t size = 0;
  size_t written = 0;  // of head and bytes
};

// The socket of one page; main thread only.
struct Pipe {
  uint64_t generation = 0;
  platform::unique_fd fd;
  guint in_watch = 0, out_watch = 0;
  std::deque<OutFrame> out;
  // What the extension sends: its kind, then an answer or a write's head,
  // then a write's text.
  char head[1 + (kAnswerSize > kWriteHead ? kAnswerSize : kWriteHead)];
  size_t head_fill = 0;
  std::string text;
  size_t text_fill = 0;
  bool in_text = false;
  // Answers read and not acted on yet: (channel id, taken).
  std::vector<std::pair<uint64_t, bool>> answers;
  std::map<uint64_t, std::shared_ptr<Courier>> couriers;
};

std::shared_ptr<Pipe>& current_pipe() {
  static auto* p = new std::shared_ptr<Pipe>();
  return *p;
}

void finish_courier(Courier& c) {
  c.done = true;
  // Ends the cycle stream → wake → courier.
  c.stream->set_on_readable(nullptr);
  forget_stream(c.generation, c.id, c.stream.get());
}

// The socket is done with: the web process is gone, or so is the page.
void end_pipe(const std::shared_ptr<Pipe>& p) {
  if (!p->fd) return;
  if (p->in_watch) g_source_remove(p->in_watch);
  if (p->out_watch) g_source_remove(p->out_watch);
  p->in_watch = p->out_watch = 0;
  p->fd.reset();
  for (auto& f : p->out) release_batch(std::move(f.batch));
  p->out.clear();
  auto couriers = std::move(p->couriers);
  p->couriers.clear();
  for (auto& [_, c] : couriers) {
    c->stream->cancel();
    if (!c->done) finish_courier(*c);
  }
}

gboolean on_pipe_writable(int, GIOCondition, gpointer data);
void delete_weak_pipe(gpointer data) { delete static_cast<std::weak_ptr<Pipe>*>(data); }

// Writes what the socket takes now; the rest when it can take more.
void flush(const std::shared_ptr<Pipe>& p) {
  while (p->fd && !p->out.empty()) {
    OutFrame& f = p->out.front();
    iovec parts[2];
    int count = 0;
    if (f.written < kFrameHead) parts[count++] = {f.head + f.written, kFrameHead - f.written};
    size_t body_done = f.written > kFrameHead ? f.written - kFrameHead : 0;
    if (f.size > body_done) parts[count++] = {f.batch.get() + body_done, f.size - body_done};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    ssize_t n = sendmsg(p->fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!p->out_watch)
        p->out_watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, p->fd.get(), G_IO_OUT, on_pipe_writable,
                                          new std::weak_ptr<Pipe>(p), delete_weak_pipe);
      return;
    }
    if (n < 0) {
      end_pipe(p);
      return;
    }
    f.written += static_cast<size_t>(n);
    if (f.written == kFrameHead + f.size) {
      release_batch(std::move(f.batch));
      p->out.pop_front();
    }
  }
  if (p->out_watch) {
    g_source_remove(p->out_watch);
    p->out_watch = 0;
  }
}

gboolean on_pipe_writable(int, GIOCondition, gpointer data) {
  auto p = static_cast<std::weak_ptr<Pipe>*>(data)->lock();
  if (!p) return G_SOURCE_REMOVE;
  p->out_watch = 0;
  flush(p);
  return G_SOURCE_REMOVE;
}

void send_next(const std::shared_ptr<Courier>& c);

// The extension's answer to one frame of channel id.
void on_answer(const std::shared_ptr<Pipe>& p, uint64_t id, bool taken) {
  auto it = p->couriers.find(id);
  if (it == p->couriers.end()) return;
  auto c = it->second;
  if (c->unanswered.empty()) return;
  uint64_t bytes = c->unanswered.front();
  c->unanswered.pop_front();
  // The page's channel has the bytes: the answer is the receipt.
  if (taken) c->stream->received(bytes);
  if (!c->done && !taken) {
    // No channel of the page took it: the page's end is gone, and no later
    // frame of this channel will be taken either.
    c->stream->cancel();
    finish_courier(*c);
  }
  if (c->done) {
    if (c->unanswered.empty()) p->couriers.erase(id);
    return;
  }
  send_next(c);
}

// Reads what the extension has sent so far: a write goes on at once, the
// answers are kept for settle_answers, since each may send the channel's
// next frame (a keystroke behind a dozen busy panes' answers waited for all
// their frames). False when the socket is done.
bool read_pipe(const std::shared_ptr<Pipe>& p) {
  int fd = p->fd.get();
  // The kind byte, then the rest of an answer or of a write's head.
  auto head_size = [&] { return p->head_fill == 0 ? 1 : 1 + (p->head[0] == kAnswerKind ? kAnswerSize : kWriteHead); };
  for (;;) {
    if (p->fd.get() != fd) return false;
    char* to = p->in_text ? p->text.data() + p->text_fill : p->head + p->head_fill;
    size_t want = p->in_text ? p->text.size() - p->text_fill : head_size() - p->head_fill;
    ssize_t n = read(fd, to, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      end_pipe(p);
      return false;
    }
    if (p->in_text) {
      p->text_fill += static_cast<size_t>(n);
    } else {
      p->head_fill += static_cast<size_t>(n);
      if (p->head[0] != kAnswerKind && p->head[0] != kWriteKind) {
        // Not the extension's framing: nothing after this can be trusted.
        end_pipe(p);
        return false;
      }
      if (p->head_fill < head_size()) continue;
      if (p->head[0] == kAnswerKind) {
        p->head_fill = 0;
        p->answers.emplace_back(get_le(p->head + 1, 8), get_le(p->head + 9, 4) != 0);
        continue;
      }
      size_t size = get_le(p->head + 9, 4);
      if (size > kMaxWrite) {
        end_pipe(p);
        return false;
      }
      p->text.assign(size, '\0');
      p->text_fill = 0;
      p->in_text = true;
    }
    if (p->text_fill < p->text.size()) continue;
    p->in_text = false;
    p->head_fill = 0;
    page_pipe_write(get_le(p->head + 1, 8), std::exchange(p->text, {}));
  }
}

void settle_answers(const std::shared_ptr<Pipe>& p) {
  auto answers = std::move(p->answers);
  p->answers.clear();
  for (auto [id, taken] : answers) {
    if (!p->fd) return;
    on_answer(p, id, taken);
  }
}

gboolean on_pipe_readable(int fd, GIOCondition, gpointer data) {
  auto p = static_cast<std::weak_ptr<Pipe>*>(data)->lock();
  if (!p || p->fd.get() != fd) return G_SOURCE_REMOVE;
  bool open = read_pipe(p);
  settle_answers(p);
  if (open) return G_SOURCE_CONTINUE;
  p->in_watch = 0;
  return G_SOURCE_REMOVE;
}

// The page's socket, made and handed to the extension when this page has none.
std::shared_ptr<Pipe> pipe_for(Shell& s, uint64_t generation) {
  auto& current = current_pipe();
  if (current && current->generation == generation && current->fd) return current;
  if (current) end_pipe(current);
  current.reset();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    std::fprintf(stderr, "corvane: no socket for the web process: %s\n", std::strerror(errno));
    return nullptr;
  }
  // As much on its way as the kernel allows: fewer wake-ups on both sides.
  int size = 4 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  auto p = std::make_shared<Pipe>();
  p->generation = generation;
  p->fd.reset(pair[0]);
  p->in_watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, p->fd.get(),
                                   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_pipe_readable,
                                   new std::weak_ptr<Pipe>(p), delete_weak_pipe);
  // The list takes the extension's end.
  glib::Ref<GUnixFDList> fds(g_unix_fd_list_new_from_array(&pair[1], 1));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list("corvane-pipe", nullptr, fds.get());
  webkit_web_view_send_message_to_page(
      s.view, message, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Pipe>> weak(static_cast<std::weak_ptr<Pipe>*>(data));
        glib::Ref<WebKitUserMessage> reply(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        GVariant* taken = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
        bool ok = taken && g_variant_is_of_type(taken, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(taken);
        // Nobody reads the socket: its channels end rather than wait.
        if (auto p = weak->lock(); p && !ok) end_pipe(p);
      },
      new std::weak_ptr<Pipe>(p));
  current = p;
  return p;
}

void send_next(const std::shared_ptr<Courier>& c) {
  auto& p = current_pipe();
  while (static_cast<int>(c->unanswered.size()) < kFramesOnTheirWay && !c->done) {
    auto s = current_shell();
    if (!s || !s->view || s->page_generation.load() != c->generation || c->stream->cancelled() || !p || !p->fd ||
        p->generation != c->generation) {
      c->stream->cancel();
      finish_courier(*c);
      return;
    }
    OutFrame f;
    f.batch = acquire_batch();
    bool ended = false;
    size_t n = c->stream->take(f.batch.get(), kBatchBytes, ended);
    if (n > 0) {
      f.size = n;
      if (n <= kTracedBytes + 4 && key_trace_on()) key_trace_mark("to-web-process");
    } else {
      release_batch(std::move(f.batch));
      if (!ended) break;
      finish_courier(*c);
    }
    put_le(f.head, c->id, 8);
    put_le(f.head + 8, c->key, 8);
    put_le(f.head + 16, n > 0 ? n : kEndOfChannel, 4);
    c->unanswered.push_back(n);
    p->out.push_back(std::move(f));
  }
  if (p) flush(p);
}

void wake_courier(const std::shared_ptr<Courier>& c) {
  if (c->wake_posted.exchange(true)) return;
  post_to_main([c] {
    c->wake_posted = false;
    send_next(c);
  });
}

// The page reads channel id through the socket, told apart from an earlier
// page's by key.
void open_by_messages(uint64_t id, uint64_t key) {
  auto s = current_shell();
  if (!s || !s->view) return;
  auto c = std::make_shared<Courier>();
  c->generation = s->page_generation.load();
  c->id = id;
  c->key = key;
  auto p = pipe_for(*s, c->generation);
  if (p && p->couriers.count(id)) return;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    c->stream = stream_for_locked(r, c->generation, id);
  }
  if (!p) {
    c->stream->cancel();
    finish_courier(*c);
    return;
  }
  p->couriers[id] = c;
  note_path(true);
  c->stream->set_on_readable([c] { wake_courier(c); });
  send_next(c);
}

// The page has let go of channel id.
void close_channel(uint64_t id) {
  auto s = current_shell();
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
  auto s = current_shell();
  if (!id || !s) {
    glib::Owned<GError, g_error_free> e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such channel"));
    webkit_uri_scheme_request_finish_error(request, e.get());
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
  glib::Ref<GInputStream> stream(G_INPUT_STREAM(g_object_new(corvane_channel_stream_get_type(), nullptr)));
  *reinterpret_cast<CorvaneChannelStream*>(stream.get())->reader = std::move(reader);
  glib::Ref<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  return true;
}

namespace {
// "<a> <b>", two numbers.
std::optional<std::pair<uint64_t, uint64_t>> two_ids(std::string_view text) {
  auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto a = parse_id(text.substr(0, space));
  auto b = parse_id(text.substr(space + 1));
  if (!a || !b) return std::nullopt;
  return std::pair(*a, *b);
}
}  // namespace

void channel_received(std::string_view message) {
  if (message.starts_with("open ")) {
    if (auto ids = two_ids(message.substr(5))) open_by_messages(ids->first, ids->second);
    return;
  }
  if (message.starts_with("close ")) {
    if (auto id = parse_id(message.substr(6))) close_channel(*id);
    return;
  }
  if (message.starts_with("answer ")) {
    if (auto ids = two_ids(message.substr(7))) send_stored_answer(ids->first, ids->second);
    return;
  }
  if (message.starts_with("upload-failed ")) {
    upload_failed(std::string(message.substr(14)));
    return;
  }
  auto receipt = two_ids(message);
  auto s = current_shell();
  if (!receipt || !s) return;
  auto [id, bytes] = *receipt;
  std::shared_ptr<ChannelStream> stream;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (r.generation != s->page_generation.load()) return;
    if (auto it = r.streams.find(id); it != r.streams.end()) stream = it->second;
  }
  if (stream) stream->received(bytes);
}

void read_page_pipe() {
  auto p = current_pipe();
  if (!p || !p->fd) return;
  (void)read_pipe(p);
  // The message that asked goes first; the answers right after it.
  if (!p->answers.empty())
    post_to_main([weak = std::weak_ptr<Pipe>(p)] {
      if (auto p = weak.lock()) settle_answers(p);
    });
}

void drop_channel_streams() {
  if (auto& p = current_pipe()) {
    end_pipe(p);
    p.reset();
  }
  auto& r = registry();
  std::lock_guard g(r.lock);
  for (auto& [_, s] : r.streams) s->cancel();
  r.streams.clear();
}

std::shared_ptr<ByteChannel> make_channel(uint64_t id) {
  auto s = current_shell();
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
    auto shell = current_shell();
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
