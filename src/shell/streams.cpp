// Byte channels to the page. The page asks for a channel's next bytes by
// fetching "corvane://localhost/__channel__/<id>/<received>" ("received": the
// size of the answer before) and is answered with everything queued, in one
// body; 204 is the channel's end, and ".../<id>/stop" lets go of the channel.
// One answer per ask carries a flood in few large bodies, where one endless
// body is read out in the web view's 8 KiB pieces, each a promise in the page.
// Each message is framed by its length; until the page says it has them, the
// bytes count against the channel's bound (lib/channel_stream.h).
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
// first, the command that resolves the channel or the page's first ask.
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

// ---- The page's asks ----

// At most this much per answer; more waits for the next ask.
constexpr size_t kAnswerBytes = 4u << 20;

// Main-thread state of one channel's reader: at most one ask waits at a time.
struct Asker {
  std::shared_ptr<ChannelStream> stream;
  uint64_t generation = 0, id = 0;
  WebKitURISchemeRequest* request = nullptr;
  std::atomic<bool> wake_posted{false};
};

// Main thread only.
std::map<uint64_t, std::shared_ptr<Asker>>& askers() {
  static auto* a = new std::map<uint64_t, std::shared_ptr<Asker>>();
  return *a;
}

// Finishes a request with a body (taken over) or, with none, 204: the end.
void respond(WebKitURISchemeRequest* request, GBytes* body) {
  GPtr<GInputStream> stream(body ? g_memory_input_stream_new_from_bytes(body) : g_memory_input_stream_new());
  gint64 size = body ? static_cast<gint64>(g_bytes_get_size(body)) : 0;
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), body ? 200 : 204, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  if (body) g_bytes_unref(body);
}

void answer(Asker& a, GBytes* body) {
  WebKitURISchemeRequest* request = a.request;
  a.request = nullptr;
  respond(request, body);
  g_object_unref(request);
}

// Drops the reader once its end is answered or the page let go.
void forget_asker(Asker& a) {
  a.stream->set_on_readable(nullptr);
  forget_stream(a.generation, a.id, a.stream.get());
  if (auto it = askers().find(a.id); it != askers().end() && it->second.get() == &a) askers().erase(it);
}

// Answers the waiting ask once there is something to give it.
void complete_ask(const std::shared_ptr<Asker>& keep) {
  Asker& a = *keep;
  if (!a.request) return;
  bool ended = false;
  size_t want = std::min(a.stream->queued(), kAnswerBytes);
  if (want == 0) {
    a.stream->take(nullptr, 0, ended);
    if (!ended) return;
    answer(a, nullptr);
    forget_asker(a);
    return;
  }
  char* data = static_cast<char*>(g_malloc(want));
  size_t n = a.stream->take(data, want, ended);
  answer(a, g_bytes_new_take(data, n));
}

void wake(const std::weak_ptr<Asker>& weak) {
  auto a = weak.lock();
  if (!a || a->wake_posted.exchange(true)) return;
  post_to_main([weak] {
    if (auto a = weak.lock()) {
      a->wake_posted = false;
      complete_ask(a);
    }
  });
}

std::optional<uint64_t> parse_id(std::string_view text) {
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

}  // namespace

bool serve_channel_stream(WebKitURISchemeRequest* request, std::string_view path) {
  if (!path.starts_with(kStreamPath)) return false;
  std::string_view rest = path.substr(kStreamPath.size());
  auto slash = rest.find('/');
  Shell* s = current_shell();
  auto id = parse_id(rest.substr(0, slash));
  if (!s || !id || slash == std::string_view::npos) {
    refuse(request, "no such channel");
    return true;
  }
  std::string_view what = rest.substr(slash + 1);
  uint64_t generation = s->page_generation.load();
  auto& all = askers();
  auto it = all.find(*id);
  if (it != all.end() && it->second->generation != generation) {
    all.erase(it);
    it = all.end();
  }
  if (what == "stop") {
    // The page let go of the channel: its sender fails from now on.
    if (it != all.end()) {
      auto a = it->second;
      a->stream->cancel();
      if (a->request) answer(*a, nullptr);
      forget_asker(*a);
    } else {
      auto& r = registry();
      std::lock_guard g(r.lock);
      stream_for_locked(r, generation, *id)->cancel();
      r.streams.erase(*id);
    }
    respond(request, nullptr);
    return true;
  }
  auto received = parse_id(what);
  if (!received || (it != all.end() && it->second->request)) {
    refuse(request, "one ask at a time");
    return true;
  }
  std::shared_ptr<Asker> a;
  if (it != all.end()) {
    a = it->second;
  } else {
    a = std::make_shared<Asker>();
    a->generation = generation;
    a->id = *id;
    {
      auto& r = registry();
      std::lock_guard g(r.lock);
      a->stream = stream_for_locked(r, generation, *id);
    }
    std::weak_ptr<Asker> weak = a;
    a->stream->set_on_readable([weak] { wake(weak); });
    all[*id] = a;
  }
  if (*received > 0) a->stream->received(*received);
  a->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  complete_ask(a);
  return true;
}

void drop_channel_streams() {
  // Asks of a page that is gone are answered with the end.
  auto pending = std::move(askers());
  askers().clear();
  for (auto& [_, a] : pending) {
    a->stream->set_on_readable(nullptr);
    if (a->request) answer(*a, nullptr);
  }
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
