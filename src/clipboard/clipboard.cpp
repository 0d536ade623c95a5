#include "clipboard/clipboard.h"

#include <system_error>
#include <thread>

#include "clipboard/png.h"
#include "clipboard/sensitive.h"
#include "core/events.h"
#include "platform/clipboard.h"
#include "platform/known_folders.h"
#include "system/text.h"

namespace corvane {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> clipboard_watch_enabled{true};
std::atomic<int64_t> watch_seen{-1};

constexpr auto kPasteRetention = std::chrono::seconds(604800);

// The change is reported unless the owner marks it private, offers no text,
// or the text is blank or too large. Sensitive text leaves as a flag only.
void report_change(uint32_t seen) {
  if (auto targets = platform::clipboard_targets(); targets && platform::clipboard_is_private(*targets)) return;
  auto text = platform::clipboard_text();
  if (!text) return;
  // The owner changed while we read: the hint and the text may not belong
  // together. The next poll looks at the new content.
  if (platform::clipboard_sequence() != seen) return;
  if (trim(*text).empty() || text->size() > kClipboardReportLimit) return;
  OJson payload;
  if (is_sensitive_text(*text)) {
    payload["text"] = "";
    payload["sensitive"] = true;
  } else {
    payload["text"] = std::move(*text);
    payload["sensitive"] = false;
  }
  emit_event("clipboard-changed", payload);
}

}  // namespace

void set_clipboard_watch(bool enabled) { clipboard_watch_enabled.store(enabled, std::memory_order_relaxed); }

void run_clipboard_watch(const std::atomic<bool>& running, std::chrono::milliseconds interval) {
  uint32_t last = platform::clipboard_sequence();
  watch_seen.store(last);
  while (running.load()) {
    std::this_thread::sleep_for(interval);
    uint32_t now = platform::clipboard_sequence();
    if (now == last) continue;
    // Consumed before anything else: a change seen while reporting is off is
    // never reported later.
    last = now;
    if (clipboard_watch_enabled.load(std::memory_order_relaxed)) {
      try {
        report_change(now);
      } catch (...) {
      }
    }
    watch_seen.store(now);
  }
  watch_seen.store(-1);
}

int64_t clipboard_watch_seen() { return watch_seen.load(); }

void clipboard_watch_thread(std::shared_ptr<std::atomic<bool>> running) {
  if (!running) return;
  run_clipboard_watch(*running, std::chrono::milliseconds(400));
}

Result<fs::path> paste_folder() {
  auto folder = platform::private_temp_folder();
  if (!folder) return fail("couldn't create the private temporary folder");
  return *folder;
}

void prune_paste_files(const fs::path& folder, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!name.starts_with("paste-") || !name.ends_with(".png")) continue;
    std::error_code e2;
    auto written = it->last_write_time(e2);
    if (e2 || written > now) continue;
    if (now - written > kPasteRetention) fs::remove(it->path(), e2);
  }
}

Result<ClipboardContent> read_clipboard() {
  if (auto text = platform::clipboard_text(); text && !text->empty()) return ClipboardContent{std::move(*text), {}};
  auto png = platform::clipboard_png();
  if (!png) return ClipboardContent{};
  auto picture = decode_png(*png);
  if (!picture) return ClipboardContent{};
  auto folder = paste_folder();
  if (!folder) return fail(folder.error());
  prune_paste_files(*folder, fs::file_time_type::clock::now());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  fs::path path = *folder / ("paste-" + std::to_string(ms < 0 ? 0 : ms) + ".png");
  // The decoder gives exactly width × height pixels; a mismatch is a fault.
  uint64_t need = 0;
  if (__builtin_mul_overflow(uint64_t{picture->width} * 4, uint64_t{picture->height}, &need) ||
      need > picture->rgba.size())
    return fail("clipboard image had an unexpected size");
  if (auto w = write_png(path, *picture); !w) return fail(w.error());
  return ClipboardContent{{}, path.string()};
}

Result<void> write_clipboard_text(std::string text) { return platform::clipboard_set_text(std::move(text)); }

}  // namespace corvane
