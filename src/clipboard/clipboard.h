#pragma once
// The clipboard as the page sees it: reads (text, or a pasted picture saved
// as a PNG file), writes, and the watcher that reports other programs' copies.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace corvane {

struct ClipboardContent {
  std::optional<std::string> text;
  std::optional<std::string> image_path;
};

// The clipboard's text, or its picture saved in the paste folder.
Result<ClipboardContent> read_clipboard();
Result<void> write_clipboard_text(std::string text);

// The paste folder and its pruning of week-old pictures.
Result<std::filesystem::path> paste_folder();
void prune_paste_files(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// Reporting of clipboard changes to the page; on from the start.
void set_clipboard_watch(bool enabled);

// Body of the "clipboard-watch" thread: polls the clipboard every 400 ms while
// *running holds and emits "clipboard-changed" for each new text.
void clipboard_watch_thread(std::shared_ptr<std::atomic<bool>> running);
// The same loop with a chosen poll interval.
void run_clipboard_watch(const std::atomic<bool>& running, std::chrono::milliseconds interval);
// The clipboard's change count the running loop has dealt with (reported
// or not), from its start; -1 while no loop runs. Tests wait for it, not for
// a time, before they look for what a change did.
int64_t clipboard_watch_seen();

constexpr size_t kClipboardReportLimit = 200000;

}  // namespace corvane
