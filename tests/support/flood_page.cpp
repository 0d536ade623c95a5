/*
 * Test rig for output floods: each FloodRig::start spawns a pane whose shell execs `yes`, wires
 * the pane's output channel to a FloodPage's ChannelStream, and starts the page's reader thread.
 * The reader drains the stream and, depending on its Mode, confirms bytes to the stream and
 * acknowledges them to the pane registry, so tests can see how back-pressure behaves. The /proc
 * helpers measure the host's resident memory and whether the writer is stuck. FloodRig's
 * destructor stops every page before killing panes, so no reader is still taking from a stream it
 * shares with a dying pane.
 */
#include "support/flood_page.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pty/spawn.h"

namespace corvane::test {

using namespace std::chrono_literals;

FloodPage::FloodPage(Mode m, PtyState p, std::shared_ptr<StreamBudget> budget)
    : mode(m), ptys(std::move(p)), stream(std::make_shared<ChannelStream>(std::move(budget))) {}

FloodPage::~FloodPage() { stop(); }

void FloodPage::start(uint32_t pane, pid_t child) {
  id = pane;
  pid = child;
  thread_ = std::thread([this] { run(); });
}

void FloodPage::stop() {
  // Set the flag before cancelling so a reader woken from take() by the cancel sees stop_ and
  // leaves the loop instead of waiting again.
  stop_ = true;
  stream->cancel();
  if (thread_.joinable()) thread_.join();
}

void FloodPage::run() {
  // One stream block per take; reused on every pass.
  std::string buf(kStreamBlockBytes, '\0');
  // Bytes taken but not yet confirmed or acknowledged; for AcknowledgesLate this piles up across
  // passes until the 500 ms mark.
  uint64_t unconfirmed = 0;
  auto last = std::chrono::steady_clock::now();
  while (!stop_) {
    if (mode == Mode::Stalled) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    bool ended = false;
    size_t n = stream->take(buf.data(), buf.size(), ended);
    // The channel's close callback ended the stream, so the pane is gone; nothing more will come.
    if (ended) break;
    received_ += n;
    unconfirmed += n;
    auto now = std::chrono::steady_clock::now();
    bool late = mode == Mode::AcknowledgesLate;
    // Every mode but AcknowledgesLate confirms on each pass, even when n is 0; the late mode waits
    // until 500 ms have passed since the last confirmation.
    if (!late || now - last >= 500ms) {
      stream->received(unconfirmed);
      if (mode != Mode::ReadsNeverAcknowledges) ack_pane(ptys, id, unconfirmed);
      unconfirmed = 0;
      last = now;
    }
    // Back off briefly when nothing came, so an empty stream does not spin a core.
    if (n == 0) std::this_thread::sleep_for(1ms);
  }
}

FloodRig::FloodRig() = default;

// Pages stop first, then panes are killed; the loop waits up to 20 s for the registry to drop
// every killed pane before the members holding it are destroyed.
FloodRig::~FloodRig() {
  for (auto& p : pages) p->stop();
  kill_all_panes(ptys);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard g(ptys.panes->lock);
      if (ptys.panes->map.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::shared_ptr<FloodPage> FloodRig::start(FloodPage::Mode mode) {
  auto page = std::make_shared<FloodPage>(mode, ptys, budget);
  auto out = std::make_shared<ByteChannel>();
  // The channel holds only a weak reference, so it never keeps a page's stream alive; once the
  // stream is gone, send answers false and close does nothing.
  std::weak_ptr<ChannelStream> weak = page->stream;
  out->send = [weak](std::string_view bytes) {
    auto s = weak.lock();
    return s && s->push(bytes);
  };
  out->close = [weak] {
    if (auto s = weak.lock()) s->end();
  };
  SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "exec yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi"};
  auto id = start_pty(ptys, std::move(spec), out);
  if (!id) return nullptr;
  auto pane = find_pane(ptys, *id);
  // A pane without a pid has no child to watch; the page is then dropped without its reader thread
  // ever starting.
  if (!pane || !(*pane)->pid) return nullptr;
  page->start(*id, static_cast<pid_t>(*(*pane)->pid));
  pages.push_back(page);
  return page;
}

uint64_t rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

uint64_t written_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("wchar:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

namespace {
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  // The state letter follows the ") " that closes the command name; rfind is used because the name
  // itself may contain ')'. "123 (yes) S ..." gives 'S'; an unreadable or short file gives '?'.
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}
}  // namespace

bool blocked_in_write(pid_t pid) {
  uint64_t before = written_bytes(pid);
  std::this_thread::sleep_for(500ms);
  // No growth in wchar over half a second while in state 'S' (interruptible sleep) means the
  // writer is parked, typically on a full pty.
  return written_bytes(pid) == before && process_state(pid) == 'S';
}

std::chrono::seconds flood_seconds(int fallback) {
  // The variable's text goes through atoi, so a non-number gives 0 seconds.
  if (const char* s = std::getenv("CORVANE_FLOOD_SECONDS")) return std::chrono::seconds(std::atoi(s));
  return std::chrono::seconds(fallback);
}

}  // namespace corvane::test
