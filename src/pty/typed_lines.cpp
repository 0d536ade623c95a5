#include "pty/typed_lines.h"

#include <algorithm>
#include <deque>

#include "catalog/agent_sessions.h"

namespace corvane {
namespace {

// A longer line is no prompt anyone typed or pasted by hand.
constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kMaxEnded = 4096;

struct Registry {
  std::mutex lock;
  std::vector<std::weak_ptr<TypedLines>> live;
  std::deque<uint64_t> ended;  // the keys of panes that have closed
};

Registry& registry() {
  static auto* r = new Registry;  // used from threads that outlive static destructors
  return *r;
}

// A report the terminal sends of itself, or a mouse event: no editing.
bool report(const std::string& seq, char final) {
  return std::string_view("IORcntMmy").find(final) != std::string_view::npos || (final == '~' && seq == "201");
}

}  // namespace

TypedLines::~TypedLines() {
  auto& r = registry();
  std::lock_guard g(r.lock);
  for (uint64_t k : keys_) r.ended.push_back(k);
  while (r.ended.size() > kMaxEnded) r.ended.pop_front();
  std::erase_if(r.live, [](const auto& w) { return w.expired(); });
}

void TypedLines::end_line() {
  if (!unknown_)
    if (auto key = prompt_key(line_)) {
      keys_.push_back(*key);
      if (keys_.size() > kMaxLines) keys_.erase(keys_.begin());
    }
  line_.clear();
  unknown_ = false;
}

void TypedLines::feed(std::string_view bytes) {
  std::lock_guard g(lock_);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (mouse_bytes_ > 0) {
      --mouse_bytes_;
      continue;
    }
    switch (in_) {
      case In::text:
        if (c == '\x1b') {
          in_ = In::escape;
        } else if (c == '\r') {
          end_line();
        } else if (c == '\x7f' || c == '\b') {
          // One character back, all of its bytes.
          while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80) line_.pop_back();
          if (!line_.empty()) line_.pop_back();
        } else if (c == '\x15' || c == '\x03') {
          line_.clear();
          unknown_ = false;
        } else if (c == '\n' || u >= 0x20) {
          if (line_.size() < kMaxLine) line_ += c;
          else unknown_ = true;
        } else {
          // Tab, Ctrl+W and the other keys that edit in their own way.
          unknown_ = true;
        }
        break;
      case In::escape:
        seq_.clear();
        if (c == '[') in_ = In::csi;
        else if (c == 'O') in_ = In::ss3;
        else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') in_ = In::string;
        else {
          // Alt with a key, or Escape itself.
          unknown_ = true;
          in_ = c == '\x1b' ? In::escape : In::text;
        }
        break;
      case In::csi:
        if (u >= 0x40 && u <= 0x7e) {
          if (c == '~' && seq_ == "200") {
            in_ = In::paste;
            pasted_cr_ = false;
          } else {
            if (!report(seq_, c)) unknown_ = true;
            // A mouse event in the oldest form: three bytes of any value.
            if (c == 'M' && seq_.empty()) mouse_bytes_ = 3;
            in_ = In::text;
          }
        } else if (seq_.size() < 64) {
          seq_ += c;
        }
        break;
      case In::ss3:
        // Cursor and function keys in the application mode.
        unknown_ = true;
        in_ = In::text;
        break;
      case In::string:
        if (c == '\x07') in_ = In::text;
        else if (c == '\x1b') in_ = In::string_escape;
        break;
      case In::string_escape: in_ = c == '\\' ? In::text : In::string; break;
      case In::paste:
        if (c == '\x1b') {
          in_ = In::paste_escape;
          seq_.clear();
        } else if (line_.size() >= kMaxLine) {
          unknown_ = true;
        } else if (c == '\r' || c != '\n' || !pasted_cr_) {
          // A "\r\n" pasted is one line end.
          line_ += c == '\r' ? '\n' : c;
        }
        pasted_cr_ = c == '\r';
        break;
      case In::paste_escape:
        seq_ += c;
        if (seq_ == "[201~") {
          in_ = In::text;
          seq_.clear();
        } else if (!std::string_view("[201~").starts_with(seq_)) {
          line_ += '\x1b';
          line_ += seq_;
          in_ = In::paste;
          seq_.clear();
        }
        break;
    }
  }
}

std::vector<uint64_t> TypedLines::keys() const {
  std::lock_guard g(lock_);
  return keys_;
}

std::shared_ptr<TypedLines> new_typed_lines() {
  auto lines = std::make_shared<TypedLines>();
  auto& r = registry();
  std::lock_guard g(r.lock);
  r.live.push_back(lines);
  return lines;
}

bool typed_elsewhere(uint64_t key, const TypedLines* except) {
  std::vector<std::shared_ptr<TypedLines>> others;
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (std::find(r.ended.begin(), r.ended.end(), key) != r.ended.end()) return true;
    for (const auto& w : r.live)
      if (auto p = w.lock(); p && p.get() != except) others.push_back(std::move(p));
  }
  // Checked, and let go, without the registry's lock: the last reference to
  // a pane's lines may go here.
  return std::any_of(others.begin(), others.end(), [&](const auto& p) {
    auto keys = p->keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  });
}

}  // namespace corvane
