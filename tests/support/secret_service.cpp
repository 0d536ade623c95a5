/*
 * Starts, once per process, gnome-keyring inside its own D-Bus session and points this process's
 * DBUS_SESSION_BUS_ADDRESS at that bus. The child gets a fresh temporary HOME, XDG folders and
 * runtime folder with inherited keyring and bus variables removed. A script under dbus-run-session
 * unlocks the keyring, prints the bus address on stdout and then blocks reading stdin, whose write
 * end this process keeps open until it exits. When that end closes, the script's read returns, it
 * removes the temporary root and the session ends.
 */
#include "support/secret_service.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::test {
namespace {

// Set only after the bus address has been taken into the environment.
bool started = false;

// Runs inside the new bus: unlock a fresh keyring, say where the bus is,
// then live until our end of stdin closes (this process ended).
constexpr const char* kScript =
    "printf %s corvane-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1\n"
    "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"\n"
    "read _ignored\n"
    "rm -rf \"$CORVANE_KEYRING_ROOT\"\n";

void start() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-keyring-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  std::string root = tmpl;
  // Separate folders for HOME and the three XDG locations, each private to the user (0700).
  for (const char* sub : {"/home", "/data", "/config", "/run"}) mkdir((root + sub).c_str(), 0700);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=",
                             "DBUS_SESSION_BUS_ADDRESS=", "GNOME_KEYRING_CONTROL="})
      if (entry.starts_with(name)) entry.clear();
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + root + "/home");
  env.push_back("XDG_DATA_HOME=" + root + "/data");
  env.push_back("XDG_CONFIG_HOME=" + root + "/config");
  env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
  env.push_back("CORVANE_KEYRING_ROOT=" + root);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {"dbus-run-session", "--", "sh", "-c", kScript, nullptr};

  int in[2], out[2];
  // Close-on-exec keeps these pipe ends out of any later child; dup2 below clears the flag on the
  // child's copies at 0 and 1, so the script still gets them.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
    // If exec fails the child writes nothing, so the reader below sees no line and start throws.
    _exit(127);
  }
  close(in[0]);
  // The parent drops the child's ends so that a dead child yields end of file on out[0] rather
  // than a hang.
  close(out[1]);
  // in[1] stays open (and close-on-exec) for the life of this process.

  std::string line;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    // Reads the address one byte at a time up to the newline; a 15 s silence, end of file or read
    // error ends the line as it stands.
    if (poll(&p, 1, 15000) <= 0) break;
    char c;
    if (read(out[0], &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  close(out[0]);
  if (line.empty()) throw std::runtime_error("gnome-keyring in dbus-run-session did not start");
  setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
  started = true;
}

}  // namespace

void use_private_secret_service() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait for one start; if start throws, the flag stays
  // unset and the next call tries again.
  std::call_once(once, start);
}

bool private_secret_service_started() { return started; }

}  // namespace corvane::test
