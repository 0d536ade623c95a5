#include "code/editors.h"

#include <algorithm>
#include <cerrno>

#include "catalog/catalog.h"
#include "core/utf8.h"
#include "env/environment.h"
#include "platform/file_manager.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace corvane::code {
namespace {

// The longest path the system opens: a longer name is no program.
constexpr size_t kLongestEditorName = 4096;

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::vector<std::string> editor_arguments(const std::string& program, const std::string& file,
                                          std::optional<uint32_t> line, std::optional<uint32_t> col) {
  std::vector<std::string> args;
  if (lower_ascii(program).find("zed") == std::string::npos) args.push_back("-g");
  std::string location = file;
  if (line) {
    location += ":" + std::to_string(*line);
    if (col) location += ":" + std::to_string(*col);
  }
  args.push_back(location);
  return args;
}

Result<void> launch_editor(const std::optional<std::string>& editor, const std::string& file,
                           std::optional<uint32_t> line, std::optional<uint32_t> col) {
  // A leading "-" would be read as an option by the editor.
  if (file.empty() || file[0] == '-' || !platform::stat_path(file, true))
    return fail("File not found: " + shown_input(file));
  std::optional<std::string> chosen = editor && !editor->empty() ? editor : detect_editor();
  if (!chosen) {
    auto meta = platform::stat_path(file, true);
    if (meta && meta->dir) return open_in_explorer(file);
    if (file.find('"') != std::string::npos) return fail("invalid path");
    // The file is shown in its folder instead; when that fails too, the
    // message says that no editor was found, not only what the folder did.
    if (auto shown = platform::reveal_in_file_manager(file); !shown)
      return fail("No editor found, and " + shown.error());
    return {};
  }
  // No program has a name this long: answered before any search of PATH.
  if (chosen->size() > kLongestEditorName)
    return fail("couldn't start the editor: its name is too long (" + std::to_string(chosen->size()) + " characters)");
  std::string program;
  if (auto meta = platform::stat_path(*chosen, true); meta && !meta->dir && chosen->find('/') != std::string::npos)
    program = *chosen;
  else if (auto found = find_program(*chosen)) program = found->string();
  else program = *chosen;
  platform::ProcessOptions o;
  o.argv = {program};
  auto args = editor_arguments(program, file, line, col);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  if (auto r = platform::spawn_detached(o); !r) {
    // Named as the user set it, not as the search for it ended.
    std::string why = platform::start_failure_text(r.error());
    if (why == platform::os_error_text(ENOENT)) return fail("Editor not found: " + shown_input(*chosen));
    // A file that may not be run, or that the system cannot run.
    if (why == platform::os_error_text(EACCES) || why == platform::os_error_text(ENOEXEC)) why = "it is not a program";
    return fail("Couldn't start the editor " + shown_input(*chosen) + ": " + why);
  }
  return {};
}

Result<void> open_in_explorer(const std::string& path) {
  if (path.find('"') != std::string::npos) return fail("That folder doesn't exist.");
  auto meta = platform::stat_path(path, true);
  if (!meta || !meta->dir) return fail("That folder doesn't exist.");
  return platform::open_folder_in_file_manager(path);
}

}  // namespace corvane::code
