#pragma once
// The desktop shell: the GTK application, its one window with the web view,
// the page's origin, and the bridge that carries commands, events and bytes.
// No GTK type crosses this header.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "context/app_context.h"
#include "core/dispatcher.h"
#include "core/result.h"

namespace corvane::shell {

struct ShellOptions {
  const AppContext* context = nullptr;
  SharedState* state = nullptr;
  std::vector<std::string> args;
  // The whole command line, test switches included, for the relaunch after
  // an update.
  std::vector<std::string> relaunch_args;
  // Without a profile a later launch is handed to the running instance.
  bool single_instance = true;
  // Lets WebKitWebDriver drive the main web view; test runs only.
  bool automation = false;
  // The exit event: runs on the main thread as the loop ends.
  std::function<void()> on_exit;
  // Before the window goes at a quit: what the user is told while the window
  // is still there (changes that could not be saved), or nothing.
  std::function<std::optional<std::string>()> before_close;
  // Once, in the instance that shows the window, before it is made.
  std::function<void()> on_primary_start;
  // Once, in that instance, when the page's first render is in.
  std::function<void()> on_page_ready;
};

struct Shell;

// Settings the toolkit reads from the environment at its start; called
// before any other thread runs.
void prepare_environment();
// Builds the application; errors carry a readable text.
Result<std::shared_ptr<Shell>> build_shell(ShellOptions options);
// Runs the event loop; answers its exit code.
int run_shell(Shell& shell);

}  // namespace corvane::shell
