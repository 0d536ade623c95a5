#pragma once
// The page's command messages in the order it sent them. A message may come
// before its body does: a large one is parsed on a worker, or its body comes
// apart from it, as an upload, so that the window's thread never holds it.
// Those behind such a message wait their turn. Used from one thread (the
// window's main thread).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"
#include "core/result.h"

namespace corvane {

// The most bytes one message of the page may have, however it comes. Parsed,
// a message takes several times its size.
inline constexpr size_t kPageMessageLimit = 64u << 20;
// Larger messages are read and parsed off the window's thread.
inline constexpr size_t kParseOnMainLimit = 1u << 20;

// The answer to a message over the limit, without reading it.
std::string message_too_large_text(uint64_t size);

// A message's body, read from the bytes of its JSON text; a text that is no
// JSON gives a discarded value (answered as malformed). A text whose
// arguments nest deeper than kMaxJsonDepth is refused by a scan before
// anything is built from it (parsed, ten million brackets took seconds and
// hundreds of megabytes); the answer comes from outline_message.
Result<Json> parse_message(std::string_view text);
// Whether arrays and objects in a JSON text nest deeper than limit; strings
// are skipped. One pass, nothing allocated.
bool text_nested_deeper_than(std::string_view text, size_t limit);

// Messages keep their order within a lane: that of the pane a command of
// the pane lane names (its writes, resizes, acknowledgements and end), or
// that of everything else (the installed table says which commands are
// whose). A key typed into one pane never waits behind a big paste into
// another or a big copy.
std::string lane_of(const Json& message);
std::string lane_of(std::string_view cmd, const Json* id);

// What a message's text says of itself before it is parsed, in one pass
// that builds nothing: its lane, and whether it nests deeper than an
// argument may, with the answer it then gets (the argument error, or
// malformed).
struct MessageOutline {
  std::string lane;
  bool too_deep = false;
  std::string too_deep_answer;
};
MessageOutline outline_message(std::string_view text);

// What a reader of an upload's bytes got: the bytes, or their size when
// there were more than the limit (the rest was read and dropped).
struct ReadBody {
  std::string bytes;
  uint64_t size = 0;
  bool too_large = false;
};
// Reads read(buffer, size) -> bytes read, 0 at the end, -1 on a failure
// until the end, keeping at most limit bytes.
Result<ReadBody> read_body(const std::function<long(char*, size_t)>& read, size_t limit = kPageMessageLimit);

// A large message's body comes in parts, each POSTed to
// "/__upload__/<token>/<index>/<count>": WebKit hands a request body to the
// window's thread whole, and that thread stalls for a long time on one of
// tens of megabytes, not on a few megabytes at a time.
struct UploadPart {
  std::string token;
  size_t index = 0, count = 0;
};
// The part a request's path names; tokens are short, of letters, digits and '-'.
std::optional<UploadPart> upload_part(std::string_view path);
inline constexpr size_t kMaxUploadParts = 4096;

// Every part of one upload, in order.
struct WholeUpload {
  std::vector<std::string> parts;
  uint64_t size = 0;
  bool too_large = false;
};

// The body of an upload once read: the message, or the error text its
// message is answered with. Joins the parts and parses them: a worker's job.
using UploadBody = Result<Json>;
UploadBody upload_body_of(Result<WholeUpload> whole);

// The parts of uploads as they come, in any order.
class UploadParts {
 public:
  // Takes one part's bytes (or why they could not be read); answers the
  // whole upload once its last part is in, or its failure once one part
  // failed or did not fit with the others.
  std::optional<Result<WholeUpload>> add(const UploadPart& part, Result<ReadBody> bytes);
  // The page is gone.
  void reset() { held_.clear(); }
  size_t held() const { return held_.size(); }

 private:
  struct Held {
    WholeUpload whole;
    std::vector<bool> have;
    size_t arrived = 0;
  };
  std::map<std::string, Held> held_;
};

class Arrivals {
 public:
  using Dispatch = std::function<void(Json message, const Responder& respond)>;
  explicit Arrivals(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

  // A message already parsed (or refused while read).
  void add(UploadBody message, Responder respond);
  // A message being parsed elsewhere; pass the handle to parsed(). Until
  // its lane is found (or it is parsed) every message after it waits.
  uint64_t add_parsing(Responder respond);
  void lane_found(uint64_t handle, std::string lane);
  void parsed(uint64_t handle, UploadBody message);
  // A message whose body comes as the upload of this token, before or after
  // the message itself; the message names the lane, and a body of another
  // lane is answered as an error.
  void add_upload(const std::string& token, Responder respond, std::string lane = {});
  void upload_arrived(const std::string& token, UploadBody body);
  // The page could not send the upload of this token.
  void upload_failed(const std::string& token);
  // The page is gone: messages still waiting for their bodies are answered
  // with this error, and uploads nobody asked for are dropped.
  void reset(const std::string& error);

  size_t waiting() const { return queue_.size(); }
  size_t uploads_held() const { return uploads_.size(); }

 private:
  struct Entry {
    uint64_t handle = 0;
    std::optional<UploadBody> body;
    Responder respond;
    std::optional<std::string> lane;
  };
  Entry* find(uint64_t handle);
  static UploadBody matching(UploadBody body, const std::string& lane);
  void run();

  Dispatch dispatch_;
  uint64_t next_ = 1;
  bool running_ = false;
  std::deque<Entry> queue_;
  // Messages waiting for an upload, and uploads that came before their message.
  std::map<std::string, uint64_t> awaiting_;
  std::map<std::string, UploadBody> uploads_;
};

}  // namespace corvane
