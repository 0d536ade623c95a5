#pragma once
// The updates offered to the page and the releases staged for them, by the
// handles the page's update object holds. A download stages the release
// beside the running executable (fetched, verified, unpacked, flushed), so
// all that can fail is over before the page stops the panes; the install is
// then only the renames.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "updater/updater.h"

namespace corvane::updater {

// null when nothing newer is offered, else the offer as the page reads it:
// {rid, currentVersion, version, date, body, rawJson, packageManager}, the
// last true when the copy at `exe` never replaces itself.
Result<OJson> check_offer(const Settings& settings, std::string_view current_version, const std::filesystem::path& exe);

// Downloads offer `rid` beside `exe`; answers the handle of the staged
// release. Refused for a copy that never replaces itself.
Result<uint64_t> download_offer(const Settings& settings, uint64_t rid, const std::filesystem::path& exe,
                                const Progress& progress);

// Puts the release staged under `bytes_rid` in place of the executable it
// was staged for; answers that executable's path.
Result<std::filesystem::path> install_download(uint64_t bytes_rid);

}  // namespace corvane::updater
