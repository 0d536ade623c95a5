// The program loads a speech synthesizer with no voices in place of the one
// WebKit's build links (cmake/no_speech.cmake): its voices cost every
// process that loads them some 5 MiB. The web view's processes are WebKit's
// own programs, so they find it through the library path, set while they
// start; once the page is in, the path is the user's again, so programs
// started from panes never see it.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env/environment.h"
#include "platform/known_folders.h"
#include "platform/loaded_libraries.h"
#include "shell/internal.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// The library path before: nullopt while it is not ours; "-" when there was
// none, else "=" and the path.
std::optional<std::string> path_before;

// GStreamer keeps one list of the plug-ins it could load for all the user's
// programs. Its speech plug-in, examined in the web process beside the
// synthesizer with no voices, could be listed as broken for every program,
// so where one is installed the web view's processes keep the real one.
bool speech_plugin_installed() {
  std::vector<fs::path> folders;
  for (const auto& lib : platform::loaded_libraries("libgstreamer-1.0"))
    folders.push_back(fs::path(lib).parent_path() / "gstreamer-1.0");
  for (const char* var :
       {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"}) {
    if (const char* value = std::getenv(var))
      for (const auto& folder : search_dirs(value, "")) folders.emplace_back(folder);
  }
  if (auto data = platform::data_home()) folders.push_back(*data / "gstreamer-1.0" / "plugins");
  for (const auto& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().find("flite") != std::string::npos) return true;
  }
  return false;
}

// The folder this process took the synthesizer from, when that is the
// program's own folder of stand-ins.
std::optional<std::string> stand_in_folder() {
  auto loaded = platform::loaded_libraries("libflite");
  if (loaded.empty()) return std::nullopt;
  std::error_code ec;
  fs::path ours = fs::read_symlink("/proc/self/exe", ec).parent_path() / "corvane-libs";
  if (ec) return std::nullopt;
  for (const auto& path : loaded)
    if (fs::path(path).parent_path() != ours) return std::nullopt;
  return ours.string();
}

}  // namespace

void pass_on_speech_stand_in() {
  if (path_before) return;
  auto folder = stand_in_folder();
  if (!folder || folder->find(':') != std::string::npos || speech_plugin_installed()) return;
  const char* old = std::getenv("LD_LIBRARY_PATH");
  path_before = old ? "=" + std::string(old) : std::string("-");
  std::string path = *folder + (old && *old ? ":" + std::string(old) : std::string());
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
}

void release_speech_library_path() {
  if (!path_before) return;
  if (*path_before == "-") unsetenv("LD_LIBRARY_PATH");
  else setenv("LD_LIBRARY_PATH", path_before->c_str() + 1, 1);
  path_before.reset();
}

}  // namespace corvane::shell
