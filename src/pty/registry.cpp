#include "pty/registry.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/pty.h"

namespace corvane {

PaneHandle::PaneHandle(InputSender w, std::optional<uint32_t> p, std::shared_ptr<FlowControl> f,
                       std::unique_ptr<platform::PtyConsole> m, std::function<void()> k)
    : writer(std::move(w)), pid(p), flow(std::move(f)), master(std::move(m)), killer(std::move(k)) {}

PaneHandle::~PaneHandle() = default;

Result<std::shared_ptr<PaneHandle>> find_pane(PtyState& ptys, uint32_t id) {
  std::lock_guard g(ptys.panes->lock);
  auto it = ptys.panes->map.find(id);
  if (it == ptys.panes->map.end()) return fail("pane " + std::to_string(id) + " not found");
  return it->second;
}

Result<void> write_to_pane(PtyState& ptys, uint32_t id, std::string bytes) {
  auto pane = find_pane(ptys, id);
  if (!pane) return std::unexpected(pane.error());
  (*pane)->typed->feed(bytes);
  if (!(*pane)->writer.send(std::move(bytes))) return fail("pane " + std::to_string(id) + " has closed");
  return {};
}

Result<void> resize_pane(PtyState& ptys, uint32_t id, uint16_t cols, uint16_t rows) {
  auto pane = find_pane(ptys, id);
  if (!pane) return std::unexpected(pane.error());
  std::lock_guard g((*pane)->master_lock);
  if (!(*pane)->master) return {};
  cols = std::max<uint16_t>(cols, 10);
  rows = std::max<uint16_t>(rows, 2);
  auto r = (*pane)->master->resize(rows, cols);
  if (!r)
    return fail("failed to resize console to " + std::to_string(cols) + "x" + std::to_string(rows) + ": " + r.error());
  return {};
}

void ack_pane(PtyState& ptys, uint32_t id, uint64_t bytes) {
  ptys.answers->fetch_add(1, std::memory_order_relaxed);
  auto pane = find_pane(ptys, id);
  if (!pane) return;
  FlowControl& flow = *(*pane)->flow;
  std::lock_guard g(flow.lock);
  flow.unacked = flow.unacked >= bytes ? flow.unacked - bytes : 0;
  if (flow.unacked <= flow.resume_bytes()) flow.wakeup.notify_all();
}

void set_pane_in_sight(PtyState& ptys, uint32_t id, bool in_sight) {
  auto pane = find_pane(ptys, id);
  if (!pane) return;
  FlowControl& flow = *(*pane)->flow;
  std::lock_guard g(flow.lock);
  flow.pause_bytes.store(in_sight ? kPauseBytes : kHiddenPauseBytes, std::memory_order_relaxed);
  if (flow.unacked <= flow.resume_bytes()) flow.wakeup.notify_all();
}

void kill_pane_tree(PaneHandle& pane) {
  {
    std::lock_guard g(pane.killer_lock);
    if (pane.killer) pane.killer();
  }
  pane.flow->closed.store(true);
  pane.flow->wakeup.notify_all();
}

Result<void> kill_pane(PtyState& ptys, uint32_t id) {
  auto pane = find_pane(ptys, id);
  if (pane) kill_pane_tree(**pane);
  // A pane that has ended is as the kill would leave it; an id never given
  // out names no pane at all.
  else if (id == 0 || id > ptys.next_id->load()) return fail(pane.error());
  return {};
}

void kill_all_panes(PtyState& ptys) {
  std::vector<std::shared_ptr<PaneHandle>> all;
  {
    std::lock_guard g(ptys.panes->lock);
    for (auto& [id, pane] : ptys.panes->map) all.push_back(pane);
  }
  // Each kill may wait a moment for its session to take the hang-up: the
  // panes go side by side, so the exit waits for one grace, not one each.
  std::vector<std::thread> kills;
  for (auto& pane : all) {
    try {
      kills.emplace_back([pane] { kill_pane_tree(*pane); });
    } catch (const std::system_error&) {
      kill_pane_tree(*pane);
    }
  }
  for (auto& t : kills) t.join();
}

uint64_t reset_panes(PtyState& ptys) {
  uint64_t count = pane_pids(ptys).size();
  kill_all_panes(ptys);
  return count;
}

std::vector<std::pair<uint32_t, pid_t>> pane_pids(PtyState& ptys) {
  std::vector<std::pair<uint32_t, pid_t>> out;
  std::lock_guard g(ptys.panes->lock);
  for (auto& [id, pane] : ptys.panes->map)
    if (pane->pid) out.emplace_back(id, pid_t(*pane->pid));
  return out;
}

}  // namespace corvane
