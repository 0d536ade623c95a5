#include "pty/spawn.h"

#include <algorithm>
#include <filesystem>

#include "context/identity.h"
#include "core/events.h"
#include "core/key_trace.h"
#include "env/environment.h"
#include "fatal/fatal.h"
#include "platform/known_folders.h"
#include "platform/pty.h"
#include "platform/session_watch.h"
#include "platform/thread.h"
#include "pty/pump.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr size_t kReadBuffer = 64u << 10;

// Thread bodies end quietly on anything thrown (out of memory).
template <class F>
std::function<void()> guarded(F body) {
  return [body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
    }
  };
}

std::optional<fs::path> pane_folder(const std::optional<std::string>& wanted) {
  std::error_code ec;
  if (wanted && !wanted->empty() && fs::is_directory(*wanted, ec)) return fs::absolute(*wanted, ec);
  if (auto home = platform::home_folder(); home && fs::is_directory(*home, ec)) return home;
  return std::nullopt;
}

void pty_write_loop(InputChannel& input, platform::PtyWriter& writer) {
  while (auto bytes = input.receive_all()) {
    if (!writer.write_all(*bytes)) break;
    if (bytes->size() <= kTracedBytes && key_trace_on()) key_trace_mark("pty-written");
  }
  input.close_receiver();
}

void pty_read_loop(ChunkChannel& chunks, platform::PtyReader& reader) {
  // Buffers go round between this thread and the pump instead of one per read.
  std::string buf = chunks.spare();
  bool forwarding = true;
  bool first = true;
  for (;;) {
    // A read fills a few KiB of the buffer: the rest is not cleared first.
    bool read = false;
    buf.resize_and_overwrite(kReadBuffer, [&](char* data, size_t size) {
      auto n = reader.read(data, size);
      read = n && *n > 0;
      return read ? *n : 0;
    });
    if (!read) break;
    if (first && key_trace_on()) key_trace_mark("start-first-output");
    first = false;
    if (buf.size() <= kTracedBytes && key_trace_on()) key_trace_mark("pty-read");
    // Once the pump is gone, keep reading and drop the bytes so the child
    // never stalls on a full terminal.
    if (!forwarding) continue;
    forwarding = chunks.send(std::move(buf));
    buf = chunks.spare();
  }
  chunks.close_sender();
}

void pty_wait_loop(platform::PtyChild& child, ExitState& exit, PaneHandle& pane) {
  auto publish = [&exit](std::optional<uint32_t> code) {
    std::lock_guard g(exit.lock);
    exit.code = code;
  };
  publish(child.wait(publish));
  pane.flow->closed.store(true);
  pane.flow->wakeup.notify_all();
  std::unique_ptr<platform::PtyConsole> console;
  {
    std::lock_guard g(pane.master_lock);
    console = std::move(pane.master);
  }
  console.reset();
}

// A child whose pane could not be set up: end it and reap it.
void abandon(platform::PtyChild& child) {
  child.kill_tree();
  child.wait();
}

}  // namespace

std::vector<std::string> pane_environment(uint32_t id, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> extra = {
      {"TERM", "xterm-256color"},
      {"COLORTERM", "truecolor"},
      {"TERM_PROGRAM", "Corvane"},
      {"TERM_PROGRAM_VERSION", std::string(program_version())},
      {"CORVANE", "1"},
      {"CORVANE_PANE_ID", std::to_string(id)},
      // What a pane leaves behind is told by it when this host is gone.
      {platform::kHostMarkName, platform::host_mark()},
  };
  extra.insert(extra.end(), env.begin(), env.end());
  return child_environment(system_environment(), extra);
}

Result<StartedPane> prestart_pty(PtyState& ptys, SpawnSpec spec) {
  key_trace_mark("start-spawn");
  const uint32_t id = ptys.next_id->fetch_add(1) + 1;
  auto console = platform::PtyConsole::open(std::max<uint16_t>(spec.rows, 2), std::max<uint16_t>(spec.cols, 10));
  if (!console) return fail("openpty failed: " + console.error());

  platform::PtyCommand command{spec.program, spec.args, pane_environment(id, spec.env), pane_folder(spec.cwd),
                               "CORVANE_PANE_ID=" + std::to_string(id)};
  auto child = (*console)->spawn(command);
  if (!child) return fail("failed to start " + spec.program + ": " + child.error());
  std::shared_ptr<platform::PtyChild> proc = *child;
  key_trace_mark("start-spawned");

  auto reader = (*console)->clone_reader();
  if (!reader) {
    console->reset();
    abandon(*proc);
    return fail(reader.error());
  }
  auto writer = (*console)->take_writer();
  if (!writer) {
    console->reset();
    abandon(*proc);
    return fail(writer.error());
  }

  auto flow = std::make_shared<FlowControl>();
  auto input = std::make_shared<InputChannel>();
  auto writer_ptr = std::make_shared<platform::PtyWriter>(std::move(*writer));
  if (auto r = platform::start_thread("pty-write-" + std::to_string(id),
                                      guarded([input, writer_ptr] { pty_write_loop(*input, *writer_ptr); }));
      !r) {
    console->reset();
    abandon(*proc);
    return fail(r.error());
  }

  StartedPane started;
  started.id = id;
  started.pane = std::make_shared<PaneHandle>(InputSender(input), proc->pid(), flow, std::move(*console),
                                              [proc] { proc->kill_tree(); });
  started.chunks = std::make_shared<ChunkChannel>();
  started.exit = std::make_shared<ExitState>();
  started.cols = spec.cols;
  started.rows = spec.rows;
  // Its output waits in the chunk channel until a pump takes it: the read
  // thread (and then the child) waits once that is full, nothing is dropped.
  auto reader_ptr = std::make_shared<platform::PtyReader>(std::move(*reader));
  if (auto r = platform::start_thread("pty-read-" + std::to_string(id), guarded([chunks = started.chunks, reader_ptr] {
                                        pty_read_loop(*chunks, *reader_ptr);
                                      }));
      !r) {
    kill_pane_tree(*started.pane);
    return fail(r.error());
  }

  // A launch file the shell never got to read (killed before its start-up)
  // still holds what only the agent should: it goes with the shell.
  auto wait = [proc, exit = started.exit, pane = started.pane, launch_file = spec.launch_file] {
    pty_wait_loop(*proc, *exit, *pane);
    std::error_code ec;
    if (launch_file) std::filesystem::remove(*launch_file, ec);
  };
  if (auto r = platform::start_thread("pty-wait-" + std::to_string(id), guarded(std::move(wait))); !r) {
    kill_pane_tree(*started.pane);
    started.chunks->close_receiver();
    return fail(r.error());
  }
  started.session_id = std::move(spec.session_id);
  started.watch = std::move(spec.watch);
  return started;
}

Result<uint32_t> adopt_pty(PtyState& ptys, StartedPane started, std::shared_ptr<ByteChannel> output) {
  const uint32_t id = started.id;
  std::shared_ptr<PaneHandle> replaced;  // released after the lock
  {
    std::lock_guard g(ptys.panes->lock);
    auto& slot = ptys.panes->map[id];
    replaced = std::move(slot);
    slot = started.pane;
  }
  replaced.reset();

  auto output_at = std::make_shared<OutputClock>(0);
  EmitArgs emit{id,   started.chunks, started.pane->flow,  std::move(output),
                ptys, started.exit,   steady_pump_clock(), output_at};
  if (auto shell = started.pane->pid)
    emit.shell_holds_terminal = [pane = std::weak_ptr(started.pane), shell = pid_t(*shell)] {
      auto p = pane.lock();
      if (!p) return true;
      std::lock_guard g(p->master_lock);
      auto group = p->master ? p->master->foreground_group() : std::nullopt;
      return !group || *group == shell;
    };
  if (auto r = platform::start_thread("pty-emit-" + std::to_string(id),
                                      guarded([emit = std::move(emit)]() mutable { pty_emit_loop(std::move(emit)); }));
      !r) {
    started.chunks->close_receiver();
    return fail(r.error());
  }

  if (started.session_id) emit_event("pane-meta", watch_meta(id, "session", *started.session_id));
  if (auto pid = started.pane->pid) watch_pane(id, started.pane, pid_t(*pid), std::move(started.watch), output_at);
  return id;
}

void discard_started(StartedPane& started) {
  if (!started.pane) return;
  kill_pane_tree(*started.pane);
  // The read thread drops what comes from now on, so the child never stalls.
  started.chunks->close_receiver();
  started = StartedPane{};
}

Result<uint32_t> start_pty(PtyState& ptys, SpawnSpec spec, std::shared_ptr<ByteChannel> output) {
  auto started = prestart_pty(ptys, std::move(spec));
  if (!started) return fail(started.error());
  return adopt_pty(ptys, std::move(*started), std::move(output));
}

}  // namespace corvane
