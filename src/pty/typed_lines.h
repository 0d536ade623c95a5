#pragma once
// The lines the user sent to a pane, as keys (prompt_key): what an agent
// was given as a prompt can then be traced to the pane it was typed in. Only
// keys are kept, never the text.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Follows the bytes written to one pane as a line editor would: typed and
// pasted text, Backspace, Ctrl+U and Ctrl+C; Enter ends a line. A line the
// user moved the cursor in, or recalled, is not known and not kept.
class TypedLines {
 public:
  TypedLines() = default;
  ~TypedLines();
  TypedLines(const TypedLines&) = delete;
  TypedLines& operator=(const TypedLines&) = delete;

  void feed(std::string_view bytes);
  // The keys of the lines sent, oldest first (the latest kMaxLines).
  std::vector<uint64_t> keys() const;

  static constexpr size_t kMaxLines = 64;

 private:
  void end_line();

  mutable std::mutex lock_;
  enum class In { text, escape, csi, ss3, string, string_escape, paste, paste_escape } in_ = In::text;
  std::string line_;
  std::string seq_;
  bool unknown_ = false;
  bool pasted_cr_ = false;
  int mouse_bytes_ = 0;
  std::vector<uint64_t> keys_;
};

// A tracker for a new pane, counted among every pane's.
std::shared_ptr<TypedLines> new_typed_lines();

// Whether a line of this key was sent to any pane but `except`: a pane of
// this run of the program, open or since closed.
bool typed_elsewhere(uint64_t key, const TypedLines* except);

}  // namespace corvane
