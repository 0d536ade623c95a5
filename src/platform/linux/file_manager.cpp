#include "platform/file_manager.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>

#include "core/utf8.h"
#include "platform/linux/glib_owned.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kShowItemsTimeoutMs = 3000;

bool show_items(const fs::path& file) {
  glib::Error error;
  glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return false;
  glib::String uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!uri) return false;
  const gchar* uris[] = {uri.get(), nullptr};
  glib::Variant reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                  "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, error.out()));
  return reply != nullptr;
}

// How long xdg-open is watched for an early failure. It ends at once when
// it finds no program for folders; one that found a file manager may run it
// in its place and not end for as long as that runs.
constexpr auto kOpenerWatch = std::chrono::milliseconds(3000);

// Opens the folder with xdg-open; the error is why it could not.
Result<void> xdg_open(const fs::path& folder) {
  ProcessOptions o;
  o.argv = {"xdg-open", folder.string()};
  auto r = spawn_detached_watched(o, kOpenerWatch);
  if (!r) {
    std::string text = start_failure_text(r.error());
    // Said plainly: the folder exists, the opener does not.
    if (text == os_error_text(ENOENT)) return fail("xdg-open isn't installed (it comes with the xdg-utils package).");
    return fail(text);
  }
  // xdg-open's own exit codes.
  if (*r == 3) return fail("no program is set up to open folders (no file manager was found).");
  if (*r == 4) return fail("the program set up to open folders failed.");
  if (*r && **r != 0) return fail("xdg-open failed (exit code " + std::to_string(**r) + ").");
  return {};
}

}  // namespace

std::string start_failure_text(const std::string& error) {
  constexpr std::string_view prefix = "failed to start ";
  if (!error.starts_with(prefix)) return error;
  auto colon = error.find(": ", prefix.size());
  return colon == std::string::npos ? error : error.substr(colon + 2);
}

Result<void> open_folder_in_file_manager(const fs::path& folder) {
  if (auto r = xdg_open(folder); !r)
    return fail("Couldn't open the folder " + shown_input(folder.string()) + ": " + r.error());
  return {};
}

Result<void> reveal_in_file_manager(const fs::path& file) {
  fs::path absolute = file.is_absolute() ? file : fs::absolute(file);
  if (show_items(absolute)) return {};
  if (auto r = xdg_open(absolute.parent_path()); !r)
    return fail("the file manager couldn't show " + absolute.filename().string() + ": " + r.error());
  return {};
}

}  // namespace corvane::platform
