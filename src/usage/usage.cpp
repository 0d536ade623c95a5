/*
 * Measures CPU and memory of the program's own process tree: walk_tree follows parent links down
 * from the own pid and tags every process under a pane's root pid with that pane.
 * UsageSampler::take reads each process's memory and compares its CPU time with the reading the
 * previous call stored in sample_, so a first call reports 0% for every process and for the
 * system. The readings are summed into groups (one per pane, plus "ui" and "app"), the groups are
 * sorted by memory, and the busiest processes are kept as the top list. usage_snapshot_json turns
 * the snapshot into JSON with camelCase keys.
 */
#include "usage/usage.h"

#include <algorithm>
#include <unordered_set>

namespace corvane {
namespace {

// At most this many processes go into the top list; the others still count in the totals and the
// groups.
constexpr size_t kTopCount = 12;

// Folds only A to Z; other bytes pass unchanged, so kind_of matches its ASCII names in any letter
// case.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The web view's own processes form the interface group.
const char* kind_of(const std::string& name) {
  // For example "WebKitWebProcess" becomes "webkitwebprocess" and is ui; any other name, including
  // the program's own, is app. A process under a pane never reaches this.
  const std::string n = lower_ascii(name);
  if (n == "webkitwebprocess" || n == "webkitnetworkprocess" || n == "webkitgpuprocess") return "ui";
  return "app";
}

// row points into the table given to walk_tree, so that table must outlive the entries; take keeps
// it as a local for the whole call.
struct TreeEntry {
  const platform::ProcRow* row;
  std::optional<uint32_t> pane;
};

std::vector<TreeEntry> walk_tree(const std::vector<platform::ProcRow>& table, uint32_t own, const PanePids& panes) {
  std::unordered_map<uint32_t, std::vector<size_t>> children;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].ppid != table[i].pid) children[table[i].ppid].push_back(i);
  std::unordered_map<uint32_t, uint32_t> pane_of;
  // Keyed by pid, so that a child can look up whether it is a pane's root process.
  for (auto& [pane, pid] : panes) pane_of[static_cast<uint32_t>(pid)] = pane;

  std::vector<TreeEntry> out;
  // The own process comes first and has no pane. If it is missing from the table, the walk below
  // still lists its children.
  for (auto& row : table)
    if (row.pid == own) {
      out.push_back({&row, std::nullopt});
      break;
    }
  // own starts out visited, so a cycle of parent links back to it, or a pid met twice, is listed
  // only once and the walk ends.
  std::unordered_set<uint32_t> visited{own};
  std::vector<std::pair<uint32_t, std::optional<uint32_t>>> stack{{own, std::nullopt}};
  while (!stack.empty()) {
    auto [pid, pane] = stack.back();
    stack.pop_back();
    auto it = children.find(pid);
    if (it == children.end()) continue;
    for (size_t i : it->second) {
      const auto& child = table[i];
      if (!visited.insert(child.pid).second) continue;
      // A pane once set passes to every descendant; only a process with no tagged ancestor checks
      // pane_of. Example: own → shell 200 (pane 3) → child 201: 200 gets 3 from pane_of, and 201
      // inherits 3 without a lookup.
      std::optional<uint32_t> child_pane = pane;
      if (!child_pane) {
        if (auto p = pane_of.find(child.pid); p != pane_of.end()) child_pane = p->second;
      }
      out.push_back({&child, child_pane});
      stack.push_back({child.pid, child_pane});
    }
  }
  return out;
}

}  // namespace

UsageSource UsageSource::system() {
  UsageSource s;
  s.own_pid = platform::current_pid();
  s.cpu_count = platform::processor_count();
  // A steady clock, so a change of the wall clock cannot skew the elapsed time between samples.
  s.now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

UsageSnapshot UsageSampler::take(const PanePids& panes, const UsageSource& src) {
  UsageSnapshot snap;
  const auto start = src.now();
  // Never 0, so the capacity below stays usable even when the source reports no processors.
  snap.cpu_count = std::max<uint32_t>(src.cpu_count, 1);
  // The table is read outside the lock; only the comparison with the stored sample and its
  // replacement are serialized.
  const auto table = src.proc.process_table();
  const auto tree = walk_tree(table, src.own_pid, panes);

  std::vector<UsageProc> measured;
  {
    std::lock_guard g(lock_);
    double capacity = 0;
    // There is no rate on a first call, or when this call started no later than the stored sample,
    // which happens when a later-started call took the lock first.
    if (sample_ && start > sample_->start) {
      // The elapsed seconds in 100 ns ticks, times the processors. Example: 0.5 s on 4 processors
      // is 5e6 × 4 = 2e7; a process that used 5e6 ticks gets 25%.
      double elapsed = std::chrono::duration<double>(start - sample_->start).count() * 1e7;
      capacity = elapsed * snap.cpu_count;
    }
    Sample next;
    next.start = start;
    for (const auto& e : tree) {
      auto mem = src.proc.process_memory(e.row->pid);
      if (!mem) continue;  // gone since the table was read
      // This is stored even on a first call, so the next call has a baseline; a process skipped
      // above gets none.
      next.times[e.row->pid] = {e.row->start, e.row->cpu};
      double cpu = 0;
      if (sample_ && capacity > 0) {
        auto old = sample_->times.find(e.row->pid);
        // A different start time means the id now names another process.
        if (old != sample_->times.end() && old->second.first == e.row->start) {
          // A CPU time that went backwards counts as 0 rather than wrapping the unsigned
          // difference.
          uint64_t used = e.row->cpu > old->second.second ? e.row->cpu - old->second.second : 0;
          cpu = std::min(100.0, static_cast<double>(used) / capacity * 100.0);
        }
      }
      measured.push_back({e.row->pid, mem->exe_name.empty() ? e.row->name : mem->exe_name, cpu, mem->private_bytes,
                          e.row->threads, e.pane});
    }
    auto sys = src.proc.system_times();
    if (sys) {
      next.system_valid = true;
      next.system_total = sys->total;
      next.system_busy = sys->busy;
      // This needs a valid earlier reading and a total that grew. Example: busy grew by 300 while
      // total grew by 1200, which gives 25%.
      if (sample_ && sample_->system_valid && sys->total > sample_->system_total) {
        uint64_t busy = sys->busy > sample_->system_busy ? sys->busy - sample_->system_busy : 0;
        snap.system_cpu = std::min(
            100.0, static_cast<double>(busy) / static_cast<double>(sys->total - sample_->system_total) * 100.0);
      }
    }
    // Replacing the whole sample drops the pids that were not measured this time, so times does
    // not keep exited processes.
    sample_ = std::move(next);
  }

  snap.procs = static_cast<uint32_t>(measured.size());
  double total_cpu = 0;
  for (const auto& p : measured) {
    snap.threads += p.threads;
    snap.corvane_mem += p.mem;
    total_cpu += p.cpu;
    // Groups are keyed by kind and pane id together, so each pane gets its own group, and ui and
    // app get one each.
    const std::string kind = p.pty_id ? "pane" : kind_of(p.name);
    auto g = std::find_if(snap.groups.begin(), snap.groups.end(),
                          [&](const UsageGroup& x) { return x.kind == kind && x.pty_id == p.pty_id; });
    if (g == snap.groups.end()) {
      snap.groups.push_back({kind, p.pty_id, p.cpu, p.mem, 1});
    } else {
      g->cpu += p.cpu;
      g->mem += p.mem;
      g->procs += 1;
    }
  }
  snap.corvane_cpu = std::min(100.0, total_cpu);
  // Stable, so groups of equal memory keep the order in which the walk first met them.
  std::stable_sort(snap.groups.begin(), snap.groups.end(),
                   [](const UsageGroup& a, const UsageGroup& b) { return a.mem > b.mem; });

  if (auto m = src.proc.memory_status()) {
    snap.system_mem_total = m->total;
    // Clamped to 0 when the reported available memory exceeds the total.
    snap.system_mem_used = m->total > m->available ? m->total - m->available : 0;
  }

  // Busiest first; equal CPU falls back to more memory first, and full ties keep the walk's order.
  std::stable_sort(measured.begin(), measured.end(), [](const UsageProc& a, const UsageProc& b) {
    if (a.cpu > b.cpu) return true;
    if (a.cpu < b.cpu) return false;
    return a.mem > b.mem;
  });
  if (measured.size() > kTopCount) measured.resize(kTopCount);
  snap.top = std::move(measured);
  return snap;
}

UsageSnapshot take_usage_snapshot(const PanePids& panes) {
  // Created once and never destroyed, so the stored sample lasts for the whole process;
  // function-local statics are set up once even under concurrent first calls.
  static UsageSampler* sampler = new UsageSampler();
  // Read once, so the own pid and the processor count are fixed at the first call.
  static const UsageSource source = UsageSource::system();
  return sampler->take(panes, source);
}

OJson usage_snapshot_json(const UsageSnapshot& s) {
  auto opt = [](const std::optional<uint32_t>& v) { return or_null(v); };
  OJson groups = OJson::array();
  for (const auto& g : s.groups) {
    OJson o;
    o["kind"] = g.kind;
    o["ptyId"] = opt(g.pty_id);
    o["cpu"] = g.cpu;
    o["mem"] = g.mem;
    o["procs"] = g.procs;
    groups.push_back(std::move(o));
  }
  OJson top = OJson::array();
  for (const auto& p : s.top) {
    OJson o;
    o["pid"] = p.pid;
    o["name"] = p.name;
    o["cpu"] = p.cpu;
    o["mem"] = p.mem;
    o["threads"] = p.threads;
    o["ptyId"] = opt(p.pty_id);
    top.push_back(std::move(o));
  }
  // groups and top keep the order that take gave them.
  OJson o;
  o["cpuCount"] = s.cpu_count;
  o["systemCpu"] = s.system_cpu;
  o["systemMemUsed"] = s.system_mem_used;
  o["systemMemTotal"] = s.system_mem_total;
  o["corvaneCpu"] = s.corvane_cpu;
  o["corvaneMem"] = s.corvane_mem;
  o["procs"] = s.procs;
  o["threads"] = s.threads;
  o["groups"] = std::move(groups);
  o["top"] = std::move(top);
  return o;
}

}  // namespace corvane
