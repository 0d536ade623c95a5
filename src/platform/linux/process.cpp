#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/raw_child.h"
#include "platform/orphans.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

std::string path_of(const std::optional<std::vector<std::string>>& env) {
  if (env) {
    for (const auto& kv : *env)
      if (kv.starts_with("PATH=")) return kv.substr(5);
    return {};
  }
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

// The signals whose handling we change and a program expects at default.
constexpr int kResetSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT};

// The signal handling a program expects at its start, where we changed it.
void restore_default_signals() {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  for (int s : kResetSignals) sigaction(s, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] __attribute__((no_sanitize("thread", "address", "undefined"))) void exit_child(int code) {
  syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

// Raw system calls only until exec (platform/linux/raw_child.h).
[[noreturn]] __attribute__((no_sanitize("thread", "address", "undefined"))) void exec_child(
    const char* program, char* const* argv, char* const* envp, const char* cwd, int in_fd, int out_fd, int err_fd,
    int report_fd, bool new_session) {
  if (new_session) syscall(SYS_setsid);
  else syscall(SYS_setpgid, 0, 0);
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int s : kResetSignals) syscall(SYS_rt_sigaction, s, &dfl, nullptr, sizeof(uint64_t));
  uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  // dup3 refuses a descriptor onto itself, where dup2 does nothing.
  if ((in_fd == 0 || syscall(SYS_dup3, in_fd, 0, 0) >= 0) && (out_fd == 1 || syscall(SYS_dup3, out_fd, 1, 0) >= 0) &&
      (err_fd == 2 || syscall(SYS_dup3, err_fd, 2, 0) >= 0) && (!cwd || syscall(SYS_chdir, cwd) == 0))
    syscall(SYS_execve, program, argv, envp);
  int e = errno;
  syscall(SYS_write, report_fd, &e, sizeof e);
  exit_child(127);
}

int read_exec_error(int fd) {
  int e = 0;
  ssize_t n;
  do n = read(fd, &e, sizeof e);
  while (n < 0 && errno == EINTR);
  return n == sizeof e ? e : 0;
}

// A child that stops reading its input must not end us with SIGPIPE: the
// write fails with EPIPE instead, and the signal it raised is taken back.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t w = write(fd, data, size);
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    timespec none{};
    while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

std::string start_error(const std::string& program, int err) {
  return "failed to start " + program + ": " + os_error_text(err);
}

// The child as exec_child sets it up, started without copying our address
// space: a fork of a large process costs far more than the short git runs
// it starts. Answers the child's id or an errno value.
std::expected<pid_t, int> spawn_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                                      int in_fd, int out_fd, int err_fd, bool new_session) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(e);
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(e);
  }
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kResetSignals) sigaddset(&defaults, sig);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                (new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
  int e = posix_spawnattr_setflags(&attr, flags);
  if (!e) e = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (!e) e = posix_spawnattr_setsigmask(&attr, &none);
  if (!e && !new_session) e = posix_spawnattr_setpgroup(&attr, 0);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (!e) e = posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!e && cwd) e = posix_spawn_file_actions_addchdir_np(&actions, cwd);
  pid_t pid = -1;
  if (!e) e = posix_spawn(&pid, program, &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e) return std::unexpected(e);
  return pid;
}

}  // namespace

std::optional<fs::path> resolve_program(const std::string& name, const std::optional<std::vector<std::string>>& env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return fs::path(name);
  std::string path = path_of(env);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    struct stat st{};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

Result<void> replace_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("failed to start : no program");
  // Files opened without close-on-exec (by any library) are not handed on.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  restore_default_signals();
  CStrings args(argv);
  ::execv(argv[0].c_str(), args.ptrs.data());
  return fail(start_error(argv[0], errno));
}

namespace {
std::mutex start_environment_lock;
std::optional<std::vector<std::string>> start_environment;

std::vector<std::string> read_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}
}  // namespace

std::vector<std::string> current_environment() {
  {
    std::lock_guard g(start_environment_lock);
    if (start_environment) return *start_environment;
  }
  return read_environment();
}

void hold_start_environment() {
  std::lock_guard g(start_environment_lock);
  start_environment = read_environment();
}

void release_start_environment() {
  std::lock_guard g(start_environment_lock);
  start_environment.reset();
}

std::optional<fs::path> current_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

namespace {

// The child's three standard streams, each end held until handed on.
struct ChildPipes {
  unique_fd in_r, in_w, out_r, out_w, err_r, err_w;
};

Result<ChildPipes> make_pipes(const std::string& name) {
  ChildPipes p;
  int fds[2];
  for (auto [r, w] : {std::pair{&p.in_r, &p.in_w}, {&p.out_r, &p.out_w}, {&p.err_r, &p.err_w}}) {
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(start_error(name, errno));
    r->reset(fds[0]);
    w->reset(fds[1]);
  }
  return p;
}

Result<pid_t> start_child(const ProcessOptions& o, const fs::path& program, ChildPipes& pipes) {
  CStrings argv(o.argv);
  CStrings envp(o.env ? *o.env : std::vector<std::string>{});
  char** env_ptr = o.env ? envp.ptrs.data() : environ;
  std::string cwd = o.cwd ? o.cwd->string() : std::string();
  std::string prog = program.string();
  std::expected<pid_t, int> spawned;
  {
    // A child in a session of its own is kept from the reaper of adopted
    // processes: we reap it ourselves (reap_child).
    ChildStart start;
    spawned = spawn_child(prog.c_str(), argv.ptrs.data(), env_ptr, o.cwd ? cwd.c_str() : nullptr, pipes.in_r.get(),
                          pipes.out_w.get(), pipes.err_w.get(), o.new_session);
    if (spawned) start.keep(*spawned);
  }
  if (!spawned) return fail(start_error(o.argv[0], spawned.error()));
  // The child's ends are the child's alone now.
  pipes.in_r.reset();
  pipes.out_w.reset();
  pipes.err_w.reset();
  return *spawned;
}

// Feeds the child its input and reads what it writes until both its
// streams end, the time limit passes or its output outgrows the limit.
class Exchange {
 public:
  Exchange(const ProcessOptions& o, pid_t pid, ChildPipes& pipes, ProcessOutput& result)
      : o_(o), pid_(pid), pipes_(pipes), result_(result) {
    later_ = o.stdin_later ? o.stdin_later() : std::string();
    fcntl(pipes_.in_w.get(), F_SETFL, O_NONBLOCK);
    if (input().empty()) pipes_.in_w.reset();
    if (o.timeout) deadline_ = std::chrono::steady_clock::now() + *o.timeout;
  }

  void run() {
    while (pipes_.out_r || pipes_.err_r) {
      pollfd fds[3];
      int n = 0;
      int out_i = -1, err_i = -1, in_i = -1;
      if (pipes_.out_r) {
        out_i = n;
        fds[n++] = {pipes_.out_r.get(), POLLIN, 0};
      }
      if (pipes_.err_r) {
        err_i = n;
        fds[n++] = {pipes_.err_r.get(), POLLIN, 0};
      }
      if (pipes_.in_w) {
        in_i = n;
        fds[n++] = {pipes_.in_w.get(), POLLOUT, 0};
      }
      auto wait_ms = time_left_ms();
      if (!wait_ms) {
        result_.timed_out = true;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        break;
      }
      if (poll(fds, n, *wait_ms) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) drain(pipes_.out_r, true);
      if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) drain(pipes_.err_r, false);
      if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) feed();
    }
    pipes_.in_w.reset();
  }

 private:
  static constexpr size_t kBuffer = 256 * 1024;

  const std::string& input() const { return o_.stdin_later ? later_ : o_.stdin_data; }

  // -1 for no limit; none once the limit has passed.
  std::optional<int> time_left_ms() const {
    if (!deadline_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    return static_cast<int>(left.count());
  }

  void drain(unique_fd& fd, bool is_out) {
    std::string& into = is_out ? result_.out : result_.err;
    ssize_t got = read(fd.get(), buffer_.get(), kBuffer);
    if (got > 0 && is_out && o_.on_out) {
      o_.on_out(std::string_view(buffer_.get(), static_cast<size_t>(got)));
    } else if (got > 0) {
      size_t most = is_out && o_.out_limit ? *o_.out_limit : o_.max_output;
      size_t room = most > into.size() ? most - into.size() : 0;
      into.append(buffer_.get(), std::min(room, static_cast<size_t>(got)));
      if (o_.out_limit && is_out && static_cast<size_t>(got) > room) {
        // What follows is never wanted: the child stops making it.
        result_.cut = true;
        kill(pid_, SIGKILL);
        fd.reset();
      }
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
  }

  void feed() {
    const std::string& in = input();
    ssize_t w = write_without_sigpipe(pipes_.in_w.get(), in.data() + fed_, in.size() - fed_);
    if (w > 0) fed_ += static_cast<size_t>(w);
    if (w < 0 && errno != EAGAIN && errno != EINTR) pipes_.in_w.reset();
    if (fed_ >= in.size()) pipes_.in_w.reset();
  }

  const ProcessOptions& o_;
  pid_t pid_;
  ChildPipes& pipes_;
  ProcessOutput& result_;
  std::string later_;
  size_t fed_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // Left uninitialised: only what the reads fill is touched.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBuffer);
};

void reap_child(pid_t pid, ProcessOutput& result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  forget_child(pid);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessOptions& o) {
  if (o.argv.empty()) return fail("failed to start : no program");
  auto program = resolve_program(o.argv[0], o.env);
  if (!program) return fail(start_error(o.argv[0], ENOENT));
  auto pipes = make_pipes(o.argv[0]);
  if (!pipes) return fail(pipes.error());
  auto pid = start_child(o, *program, *pipes);
  if (!pid) return fail(pid.error());
  ProcessOutput result;
  Exchange(o, *pid, *pipes, result).run();
  reap_child(*pid, result);
  return result;
}

namespace {

// The middle process of a detached start: hands the program's pid over and,
// for up to watch_ms, waits to see whether the program ends, handing its
// exit code over too (-1: still running). Raw system calls only.
[[noreturn]] __attribute__((no_sanitize("thread", "address", "undefined"))) void watch_start(pid_t grand, int pid_fd,
                                                                                             int watch_ms) {
  syscall(SYS_write, pid_fd, &grand, sizeof grand);
  int code = -1;
  for (int waited = 0; waited < watch_ms; waited += 10) {
    int status = 0;
    if (syscall(SYS_wait4, grand, &status, WNOHANG, 0) == grand) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    syscall(SYS_nanosleep, &pause, 0);
  }
  syscall(SYS_write, pid_fd, &code, sizeof code);
  exit_child(0);
}

Result<pid_t> start_detached(const ProcessOptions& o, int watch_ms, std::optional<int>* ended) {
  if (o.argv.empty()) return fail("failed to start : no program");
  const std::string& name = o.argv[0];
  auto program = resolve_program(name, o.env);
  if (!program) return fail(start_error(name, ENOENT));
  unique_fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return fail(start_error(name, errno));
  int report[2], pidpipe[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(start_error(name, errno));
  unique_fd rep_r(report[0]), rep_w(report[1]);
  if (pipe2(pidpipe, O_CLOEXEC) != 0) return fail(start_error(name, errno));
  unique_fd pid_r(pidpipe[0]), pid_w(pidpipe[1]);

  CStrings argv(o.argv);
  CStrings envp(o.env ? *o.env : std::vector<std::string>{});
  char** env_ptr = o.env ? envp.ptrs.data() : environ;
  std::string cwd = o.cwd ? o.cwd->string() : std::string();
  std::string prog = program->string();

  // Everything the child needs, read before the fork: it runs no code of ours
  // but the raw calls.
  const char* prog_c = prog.c_str();
  char* const* argv_c = argv.ptrs.data();
  const char* cwd_c = o.cwd ? cwd.c_str() : nullptr;
  const int null_c = null_fd.get(), rep_c = rep_w.get(), pid_c = pid_w.get();
  // Double fork: the grandchild is adopted by the system, which reaps it.
  pid_t mid = fork();
  if (mid < 0) return fail(start_error(name, errno));
  if (mid == 0) {
    // A raw fork: the library's runs the fork handlers, which may take locks.
    pid_t grand = pid_t(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    if (grand < 0) exit_child(1);
    if (grand > 0) watch_start(grand, pid_c, watch_ms);
    exec_child(prog_c, argv_c, env_ptr, cwd_c, null_c, null_c, null_c, rep_c, true);
  }
  rep_w.reset();
  pid_w.reset();
  while (waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t grand = -1;
  int code = -1;
  if (read(pid_r.get(), &grand, sizeof grand) != sizeof grand) return fail(start_error(name, EAGAIN));
  if (read(pid_r.get(), &code, sizeof code) != sizeof code) code = -1;
  if (int e = read_exec_error(rep_r.get())) return fail(start_error(name, e));
  if (ended) *ended = code >= 0 ? std::optional<int>(code) : std::nullopt;
  return grand;
}

}  // namespace

Result<pid_t> spawn_detached(const ProcessOptions& o) { return start_detached(o, 0, nullptr); }

Result<std::optional<int>> spawn_detached_watched(const ProcessOptions& o, std::chrono::milliseconds watch) {
  std::optional<int> ended;
  auto started = start_detached(o, static_cast<int>(watch.count()), &ended);
  if (!started) return fail(started.error());
  return ended;
}

}  // namespace corvane::platform
