#include "core/arrivals.h"

#include <algorithm>
#include <cstring>

namespace corvane {

std::string message_too_large_text(uint64_t size) {
  return "message too large (" + std::to_string(size) + " bytes; at most " + std::to_string(kPageMessageLimit) + ")";
}

bool text_nested_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      // To the string's closing quote, past escaped characters.
      while (p < end) {
        const void* q = std::memchr(p, '"', size_t(end - p));
        if (!q) return false;
        const char* quote = static_cast<const char*>(q);
        size_t slashes = 0;
        for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++slashes;
        p = quote + 1;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

MessageOutline outline_message(std::string_view text) {
  const size_t limit = kMaxJsonDepth + 2;
  MessageOutline out;
  size_t depth = 0;
  bool top_object = false, args_object = false, balanced = true, closed_strings = true;
  std::string key1, key2;
  std::optional<std::string> cmd, at_fault;
  std::optional<Json> id;
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_space = [&](const char* q) {
    while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) ++q;
    return q;
  };
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      const char* from = p - 1;
      bool closed = false;
      while (p < end) {
        const void* q = std::memchr(p, '"', size_t(end - p));
        if (!q) break;
        const char* quote = static_cast<const char*>(q);
        size_t slashes = 0;
        for (const char* b = quote; b > p && b[-1] == '\\'; --b) ++slashes;
        p = quote + 1;
        if (slashes % 2 == 0) {
          closed = true;
          break;
        }
      }
      if (!closed) {
        closed_strings = false;
        break;
      }
      if (depth != 1 && depth != 2) continue;
      // Only short strings of the outer levels matter: keys and the name.
      if (p - from > 256) continue;
      Json s = Json::parse(from, p, nullptr, false);
      if (!s.is_string()) continue;
      const char* next = skip_space(p);
      bool is_key = next < end && *next == ':';
      if (is_key && depth == 1) key1 = s.get<std::string>();
      else if (is_key && depth == 2) key2 = s.get<std::string>();
      else if (depth == 1 && key1 == "cmd") cmd = s.get<std::string>();
    } else if (c == '[' || c == '{') {
      ++depth;
      if (depth == 1) top_object = c == '{';
      if (depth == 2) {
        args_object = c == '{';
        key2.clear();
      }
      if (depth > limit && !out.too_deep) {
        out.too_deep = true;
        if (key1 == "args") at_fault = args_object ? key2 : "args";
      }
    } else if (c == ']' || c == '}') {
      if (depth == 0) balanced = false;
      else --depth;
    } else if (c == ':' && depth == 2 && args_object && key1 == "args" && key2 == "id") {
      // The pane a command names: a plain whole number.
      const char* from = skip_space(p);
      const char* q = from;
      while (q < end && *q >= '0' && *q <= '9') ++q;
      const char* after = skip_space(q);
      if (q > from && q - from <= 10 && (after == end || *after == ',' || *after == '}'))
        id = Json(std::stoull(std::string(from, q)));
      else id.reset();
    }
  }
  bool command = closed_strings && balanced && depth == 0 && top_object && cmd;
  if (command) out.lane = lane_of(*cmd, id ? &*id : nullptr);
  if (out.too_deep)
    out.too_deep_answer = command && at_fault ? deep_argument_text(*cmd, *at_fault) : "malformed command message";
  return out;
}

Result<Json> parse_message(std::string_view text) {
  // The message and its arguments are two levels around what an argument
  // may nest (deep_argument_error).
  if (text_nested_deeper_than(text, kMaxJsonDepth + 2)) return fail(outline_message(text).too_deep_answer);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

std::string lane_of(std::string_view cmd, const Json* id) {
  if (!id || !id->is_number_integer() || id->get<int64_t>() < 0) return {};
  if (command_lane(cmd) != Lane::Pane) return {};
  return "pane " + std::to_string(id->get<uint64_t>());
}

std::string lane_of(const Json& message) {
  if (!message.is_object()) return {};
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (cmd == message.end() || !cmd->is_string() || args == message.end() || !args->is_object()) return {};
  auto id = args->find("id");
  return lane_of(cmd->get_ref<const std::string&>(), id == args->end() ? nullptr : &*id);
}

Result<ReadBody> read_body(const std::function<long(char*, size_t)>& read, size_t limit) {
  constexpr size_t kPiece = 256u << 10;
  ReadBody out;
  std::string spill;
  for (;;) {
    // Past the limit only the count goes on.
    bool keep = out.bytes.size() <= limit;
    size_t at = out.bytes.size();
    if (keep) out.bytes.resize(at + kPiece);
    else spill.resize(kPiece);
    long n = read(keep ? out.bytes.data() + at : spill.data(), kPiece);
    if (keep) out.bytes.resize(at + static_cast<size_t>(std::max(n, 0L)));
    if (n < 0) return fail("the message could not be read");
    if (n == 0) break;
    out.size += static_cast<uint64_t>(n);
  }
  if (out.size > limit) {
    out.too_large = true;
    out.bytes.clear();
    out.bytes.shrink_to_fit();
  }
  return out;
}

UploadBody upload_body_of(Result<WholeUpload> whole) {
  if (!whole) return fail(whole.error());
  if (whole->too_large) return fail(message_too_large_text(whole->size));
  if (whole->parts.size() == 1) return parse_message(whole->parts[0]);
  std::string text;
  text.reserve(whole->size);
  for (auto& p : whole->parts) {
    text += p;
    std::string().swap(p);
  }
  return parse_message(text);
}

std::optional<UploadPart> upload_part(std::string_view path) {
  constexpr std::string_view kPrefix = "/__upload__/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  auto number = [](std::string_view t) -> std::optional<size_t> {
    if (t.empty() || t.size() > 6) return std::nullopt;
    size_t n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + size_t(c - '0');
    }
    return n;
  };
  size_t slash = path.find('/');
  size_t second = slash == std::string_view::npos ? slash : path.find('/', slash + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view token = path.substr(0, slash);
  auto index = number(path.substr(slash + 1, second - slash - 1));
  auto count = number(path.substr(second + 1));
  if (token.empty() || token.size() > 64 || !index || !count || *count == 0 || *count > kMaxUploadParts ||
      *index >= *count)
    return std::nullopt;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return std::nullopt;
  return UploadPart{std::string(token), *index, *count};
}

std::optional<Result<WholeUpload>> UploadParts::add(const UploadPart& part, Result<ReadBody> bytes) {
  auto it = held_.find(part.token);
  if (it == held_.end()) {
    it = held_.emplace(part.token, Held{}).first;
    it->second.whole.parts.resize(part.count);
    it->second.have.resize(part.count);
  }
  Held& h = it->second;
  if (!bytes || part.count != h.have.size() || h.have[part.index]) {
    held_.erase(it);
    return Result<WholeUpload>(fail(bytes ? "the message's body did not reach the window whole" : bytes.error()));
  }
  h.have[part.index] = true;
  ++h.arrived;
  h.whole.size += bytes->size;
  // Past the limit only the count goes on.
  if (bytes->too_large || h.whole.size > kPageMessageLimit) h.whole.too_large = true;
  if (h.whole.too_large)
    for (auto& p : h.whole.parts) std::string().swap(p);
  else h.whole.parts[part.index] = std::move(bytes->bytes);
  if (h.arrived < h.have.size()) return std::nullopt;
  WholeUpload whole = std::move(h.whole);
  held_.erase(it);
  return Result<WholeUpload>(std::move(whole));
}

Arrivals::Entry* Arrivals::find(uint64_t handle) {
  for (auto& e : queue_)
    if (e.handle == handle) return &e;
  return nullptr;
}

void Arrivals::add(UploadBody message, Responder respond) {
  std::string lane = message ? lane_of(*message) : std::string();
  queue_.push_back({next_++, std::move(message), std::move(respond), std::move(lane)});
  run();
}

uint64_t Arrivals::add_parsing(Responder respond) {
  uint64_t handle = next_++;
  queue_.push_back({handle, std::nullopt, std::move(respond), std::nullopt});
  return handle;
}

void Arrivals::lane_found(uint64_t handle, std::string lane) {
  if (Entry* e = find(handle); e && !e->lane) e->lane = std::move(lane);
  run();
}

void Arrivals::parsed(uint64_t handle, UploadBody message) {
  if (Entry* e = find(handle)) {
    if (!e->lane) e->lane = message ? lane_of(*message) : std::string();
    e->body = std::move(message);
  }
  run();
}

void Arrivals::add_upload(const std::string& token, Responder respond, std::string lane) {
  uint64_t handle = next_++;
  std::optional<UploadBody> body;
  if (auto it = uploads_.find(token); it != uploads_.end()) {
    body = matching(std::move(it->second), lane);
    uploads_.erase(it);
  } else if (awaiting_.count(token)) {
    // A second message for one upload: only the first gets its body.
    body = UploadBody(fail("the message's upload was already taken"));
  } else {
    awaiting_[token] = handle;
  }
  queue_.push_back({handle, std::move(body), std::move(respond), std::move(lane)});
  run();
}

void Arrivals::upload_arrived(const std::string& token, UploadBody body) {
  auto it = awaiting_.find(token);
  if (it == awaiting_.end()) {
    uploads_.insert_or_assign(token, std::move(body));
    return;
  }
  uint64_t handle = it->second;
  awaiting_.erase(it);
  if (Entry* e = find(handle)) e->body = matching(std::move(body), e->lane.value_or(""));
  run();
}

// A body must be for the lane its message named: that lane's order is what
// it was kept in.
UploadBody Arrivals::matching(UploadBody body, const std::string& lane) {
  if (body && !body->is_discarded() && lane_of(*body) != lane)
    return fail("the message's body is not the one its message named");
  return body;
}

void Arrivals::upload_failed(const std::string& token) {
  auto it = awaiting_.find(token);
  if (it == awaiting_.end()) {
    // Its message may still come: it is answered with the failure.
    if (!uploads_.count(token)) uploads_.emplace(token, fail("the message's body did not reach the window"));
    return;
  }
  upload_arrived(token, fail("the message's body did not reach the window"));
}

void Arrivals::reset(const std::string& error) {
  for (auto& e : queue_) {
    if (!e.body) e.body = UploadBody(fail(error));
    if (!e.lane) e.lane = std::string();
  }
  awaiting_.clear();
  uploads_.clear();
  run();
}

void Arrivals::run() {
  // A dispatch that adds a message (an answer given at once) leaves it to
  // the loop already running.
  if (running_) return;
  running_ = true;
  struct Done {
    bool& running;
    ~Done() { running = false; }
  } done{running_};
  // Each message goes once it has its body and nothing before it in its
  // lane is still waiting; a dispatch may add messages at the end, which
  // this pass reaches too.
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<std::string_view> blocked;
    for (size_t i = 0; i < queue_.size();) {
      Entry& e = queue_[i];
      // A message whose lane is not known yet holds every lane.
      if (!e.lane) break;
      bool held = std::find(blocked.begin(), blocked.end(), *e.lane) != blocked.end();
      if (!e.body || held) {
        if (!held) blocked.push_back(*e.lane);
        ++i;
        continue;
      }
      Entry next = std::move(e);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
      if (*next.body) dispatch_(std::move(**next.body), next.respond);
      else next.respond(false, serialize(OJson(next.body->error())));
      progress = true;
      break;
    }
  }
}

}  // namespace corvane
