#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/linux/raw_child.h"
#include "platform/orphans.h"
#include "platform/os_error.h"
#include "platform/pane_container.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/session_watch.h"

namespace corvane::platform {
namespace {

// After the console is released, output still in flight is read for as long
// as it keeps coming within this pause, and no longer than the drain limit:
// a leftover background process must not keep the pane open.
constexpr int kDrainPauseMs = 50;
constexpr int64_t kDrainLimitMs = 500;
// What the pane's session gets between the hang-up and SIGKILL.

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Result<unique_fd> dup_cloexec(int fd) {
  int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return fail(last_os_error());
  return unique_fd(d);
}

// Raw system calls only until exec (platform/linux/raw_child.h).
[[noreturn]] __attribute__((no_sanitize("thread", "address", "undefined"))) void exec_child(
    int slave, const char* program, char* const* argv, char* const* envp, const char* cwd, int report_fd,
    int container_procs, const struct rlimit* tag) {
  // Into the pane's group first, so that everything it starts is born there.
  if (container_procs >= 0) syscall(SYS_write, container_procs, "0", 1);
  // Or, without one, the pane's tag, which everything it starts inherits.
  if (tag) syscall(SYS_prlimit64, 0, RLIMIT_LOCKS, tag, nullptr);
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int s = 1; s < 65; ++s) syscall(SYS_rt_sigaction, s, &dfl, nullptr, sizeof(uint64_t));
  uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  if (syscall(SYS_setsid) >= 0 && syscall(SYS_ioctl, slave, TIOCSCTTY, 0) >= 0 && syscall(SYS_dup3, slave, 0, 0) >= 0 &&
      syscall(SYS_dup3, slave, 1, 0) >= 0 && syscall(SYS_dup3, slave, 2, 0) >= 0 &&
      (!cwd || syscall(SYS_chdir, cwd) == 0)) {
    // Descriptors of libraries that forgot O_CLOEXEC stay with us.
    syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    syscall(SYS_execve, program, argv, envp);
  }
  int err = errno;
  syscall(SYS_write, report_fd, &err, sizeof err);
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// A child that has neither started its program nor reported why by then is
// taken for stuck: the pane fails instead of its caller waiting for ever.
constexpr int kExecReportMs = 60000;

}  // namespace

void PtyHangup::signal() {
  up.store(true);
  uint64_t one = 1;
  ssize_t ignored = ::write(event.get(), &one, sizeof one);
  (void)ignored;
}

Result<size_t> PtyReader::read(char* buf, size_t size) {
  for (;;) {
    if (!draining_ && hangup_->up.load()) {
      draining_ = true;
      drain_until_ms_ = now_ms() + kDrainLimitMs;
    }
    if (draining_ && now_ms() >= drain_until_ms_) return 0;
    ssize_t n = ::read(fd_.get(), buf, size);
    if (n > 0) return size_t(n);
    if (n == 0) return 0;
    int e = errno;
    if (e == EINTR) continue;
    // The slave side has no holder left: the end of the output.
    if (e == EIO) return 0;
    if (e != EAGAIN && e != EWOULDBLOCK) return fail(os_error_text(e));
    if (draining_) {
      pollfd p{fd_.get(), POLLIN, 0};
      int64_t left = drain_until_ms_ - now_ms();
      int r = poll(&p, 1, int(std::min<int64_t>(kDrainPauseMs, std::max<int64_t>(left, 0))));
      if (r == 0) return 0;
    } else {
      pollfd p[2] = {{fd_.get(), POLLIN, 0}, {hangup_->event.get(), POLLIN, 0}};
      poll(p, 2, -1);
    }
  }
}

Result<void> PtyWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (hangup_->up.load()) return fail(os_error_text(EIO));
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
      continue;
    }
    int e = errno;
    if (n < 0 && e == EINTR) continue;
    if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
      pollfd p[2] = {{fd_.get(), POLLOUT, 0}, {hangup_->event.get(), POLLIN, 0}};
      poll(p, 2, -1);
      continue;
    }
    return fail(os_error_text(n < 0 ? e : EIO));
  }
  return {};
}

PtyChild::PtyChild(pid_t pid, std::unique_ptr<PaneContainer> container, std::string orphan_mark, PaneTag tag)
    : pid_(pid),
      container_(std::move(container)),
      orphan_mark_(container_ ? std::string() : std::move(orphan_mark)),
      tag_(std::move(tag)) {}

PtyChild::~PtyChild() = default;

std::optional<uint32_t> PtyChild::wait(const std::function<void(std::optional<uint32_t>)>& ended) {
  // Wait without reaping, so that the pid cannot be recycled while a tree
  // kill may still use it; reap under the lock the kill takes.
  siginfo_t info{};
  int r;
  do r = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  std::lock_guard lock(lock_);
  // A killed tree reports 1 even when the child saw its own children die
  // first and ended by itself.
  std::optional<uint32_t> code;
  if (r == 0 && killed_) code = 1u;
  else if (r == 0 && info.si_code == CLD_EXITED) code = uint32_t(info.si_status);
  else if (r == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)) code = uint32_t(128 + info.si_status);
  // The code is known before the session's clean-up, which may take a moment.
  if (ended) ended(code);
  // The shell is gone; what it left in the terminal's session goes too. The
  // unreaped leader keeps the session id from being reused meanwhile.
  if (r == 0 && !killed_) {
    if (container_) container_->end(kSessionGrace);
    end_session(pid_, kSessionGrace);
    end_adopted(orphan_mark_, tag_.value(), kSessionGrace);
  }
  unwatch_session(pid_);
  int status = 0;
  pid_t got;
  do got = waitpid(pid_, &status, 0);
  while (got < 0 && errno == EINTR);
  forget_child(pid_);
  reaped_ = true;
  container_.reset();
  if (r < 0 || got != pid_) return std::nullopt;
  return code;
}

void PtyChild::kill_tree() {
  std::lock_guard lock(lock_);
  if (reaped_ || pid_ <= 1) return;
  killed_ = true;
  kill_process_tree(pid_);
  // The group holds the session's members too, and whatever left it.
  if (container_) container_->end(kSessionGrace);
  end_session(pid_, kSessionGrace);
  // Without a group: what left the session was adopted by us.
  end_adopted(orphan_mark_, tag_.value(), kSessionGrace);
}

Result<std::unique_ptr<PtyConsole>> PtyConsole::open(uint16_t rows, uint16_t cols) {
  std::unique_ptr<PtyConsole> c(new PtyConsole());
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return fail(last_os_error());
  c->master_.reset(m);
  if (grantpt(m) != 0 || unlockpt(m) != 0) return fail(last_os_error());
  char name[128];
  if (int e = ptsname_r(m, name, sizeof name); e != 0) return fail(os_error_text(e));
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) return fail(last_os_error());
  c->slave_.reset(s);

  termios t{};
  if (tcgetattr(s, &t) == 0) {
    // Line editing in cooked mode erases whole UTF-8 characters.
    t.c_iflag |= IUTF8;
    tcsetattr(s, TCSANOW, &t);
  }
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (ioctl(m, TIOCSWINSZ, &ws) != 0) return fail(last_os_error());
  // Readers and writers wait in poll, so they can also notice the hang-up.
  int fl = fcntl(m, F_GETFL);
  if (fl < 0 || fcntl(m, F_SETFL, fl | O_NONBLOCK) != 0) return fail(last_os_error());

  c->hangup_ = std::make_shared<PtyHangup>();
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ev < 0) return fail(last_os_error());
  c->hangup_->event.reset(ev);
  return c;
}

PtyConsole::~PtyConsole() {
  if (hangup_) hangup_->signal();
}

Result<std::shared_ptr<PtyChild>> PtyConsole::spawn(const PtyCommand& command) {
  if (!slave_) return fail(os_error_text(EBADF));
  auto program = resolve_program(command.program, command.env);
  if (!program) return fail(os_error_text(ENOENT));
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  CStrings args(std::move(argv));
  CStrings envp(command.env);
  std::string path = program->string();
  std::string cwd = command.cwd ? command.cwd->string() : std::string();

  auto container = PaneContainer::create();
  // Without a group, what the pane leaves behind is re-parented to us, and
  // told by its tag (or its mark, where the tag cannot be given).
  PaneTag tag;
  struct rlimit tag_limit{};
  if (!container && !command.orphan_mark.empty()) {
    adopt_orphans();
    tag = PaneTag::take();
    if (getrlimit(RLIMIT_LOCKS, &tag_limit) != 0 ||
        (tag_limit.rlim_max != RLIM_INFINITY && tag_limit.rlim_max < tag.value()))
      tag = PaneTag();
    tag_limit.rlim_cur = tag.value();
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error());
  unique_fd rep_r(report[0]), rep_w(report[1]);

  // Everything the child needs, read before the fork: it runs no code of ours
  // but the raw calls.
  const int slave_c = slave_.get(), rep_c = rep_w.get(), procs_c = container ? container->procs_fd() : -1;
  const char* path_c = path.c_str();
  char* const* argv_c = args.ptrs.data();
  char* const* envp_c = envp.ptrs.data();
  const char* cwd_c = command.cwd ? cwd.c_str() : nullptr;
  const struct rlimit* tag_c = tag.value() ? &tag_limit : nullptr;
  pid_t pid;
  {
    // Registered before the reaper of adopted processes can see it.
    ChildStart start;
    pid = fork();
    if (pid < 0) return fail(last_os_error());
    if (pid == 0) exec_child(slave_c, path_c, argv_c, envp_c, cwd_c, rep_c, procs_c, tag_c);
    start.keep(pid);
  }
  rep_w.reset();
  slave_.reset();

  int err = 0;
  ssize_t n = -1;
  pollfd report_ready{rep_r.get(), POLLIN, 0};
  int ready;
  do ready = poll(&report_ready, 1, kExecReportMs);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    err = ETIMEDOUT;
    kill(pid, SIGKILL);
    n = sizeof err;
  } else {
    do n = ::read(rep_r.get(), &err, sizeof err);
    while (n < 0 && errno == EINTR);
  }
  if (n == ssize_t(sizeof err)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    forget_child(pid);
    return fail(os_error_text(err));
  }
  watch_session(pid);
  return std::make_shared<PtyChild>(pid, std::move(container), command.orphan_mark, std::move(tag));
}

Result<void> PtyConsole::resize(uint16_t rows, uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return fail(last_os_error());
  return {};
}

std::optional<pid_t> PtyConsole::foreground_group() const {
  pid_t group = ::tcgetpgrp(master_.get());
  if (group <= 0) return std::nullopt;
  return group;
}

Result<PtyReader> PtyConsole::clone_reader() {
  auto fd = dup_cloexec(master_.get());
  if (!fd) return std::unexpected(fd.error());
  return PtyReader(std::move(*fd), hangup_);
}

Result<PtyWriter> PtyConsole::take_writer() {
  if (writer_taken_) return fail("the console's writer was already taken");
  auto fd = dup_cloexec(master_.get());
  if (!fd) return std::unexpected(fd.error());
  writer_taken_ = true;
  return PtyWriter(std::move(*fd), hangup_);
}

bool pseudo_terminals_available() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = grantpt(fd) == 0 && unlockpt(fd) == 0 && ptsname(fd) != nullptr;
  close(fd);
  return ok;
}

}  // namespace corvane::platform
