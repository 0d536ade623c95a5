#pragma once
// The updater: release manifest check, the newer-version rule, the package
// download (HTTPS only, redirects included, size-limited) with its signature
// checked as soon as the bytes are in, and the install steps that put the
// new executable in place of the running one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "updater/minisign.h"

namespace corvane::updater {

inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr size_t kMaxSignatureBytes = 4096;
inline constexpr uint64_t kMaxPackageBytes = uint64_t(512) << 20;

// The manifest entry this build installs.
inline constexpr std::string_view kTarget = "linux-x86_64";

struct Settings {
  std::string endpoint;  // https://…/updates/latest.json
  std::string pubkey;    // base64 of the minisign public-key file
  // A trust store of its own (tests: a certificate made for 127.0.0.1);
  // empty = the system's.
  std::string ca_file;
  uint64_t max_package_bytes = kMaxPackageBytes;
};

// Split at "." and "-"; each part's leading number (0 without one); the
// first non-zero difference a - b.
int compare_versions(std::string_view a, std::string_view b);

struct Update {
  std::string current_version, version, date, body;
  std::string url, signature;
  OJson raw;
};

// The offered update in a manifest, or nullopt when it is not newer.
Result<std::optional<Update>> read_manifest(std::string_view text, std::string_view current_version);

// The manifest at the endpoint (HTTPS only) read against the running version.
Result<std::optional<Update>> check(const Settings& settings, std::string_view current_version);

struct Progress {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(uint64_t chunk)> chunk;
  std::function<void()> finished;
};

// Downloads the package into `dest` and verifies its signature before
// answering; a package that does not verify is removed.
Result<void> download(const Settings& settings, const Update& update, const std::filesystem::path& dest,
                      const Progress& progress);

// The release package is the release archive: one folder holding the
// program and the folder of libraries it loads from beside itself (where the
// build has one), laid out as a per-user install holds them.
inline constexpr std::string_view kReleaseProgram = "corvane";
inline constexpr std::string_view kLibrariesFolder = "corvane-libs";
// A package manager's copy carries this file beside the program.
inline constexpr std::string_view kPackageManagerMark = "updated-by-package-manager";

// Why this copy never replaces itself (a package manager installed it, or
// its folder is not ours to write); none when it updates itself.
std::optional<std::string> self_update_refusal(const std::filesystem::path& exe);

// Where an update is staged: a folder beside `exe`, hidden, one per process.
std::filesystem::path staged_path(const std::filesystem::path& exe);
// Removes what instances that are gone staged beside `exe` (a crash between
// download and install leaves a folder).
void remove_stale_staged(const std::filesystem::path& exe);

struct StagedRelease {
  std::filesystem::path folder;  // the staging folder, removed once installed
  std::filesystem::path program;
  std::optional<std::filesystem::path> libraries;
};
// Unpacks a verified release archive inside `folder` (then removes it) and
// flushes what came out to the disk.
Result<StagedRelease> unpack_release(const std::filesystem::path& archive, const std::filesystem::path& folder);
// Puts the release in place of `exe` and of the libraries beside it: the
// libraries' folder swaps places first, then the program is renamed over
// exe. On failure the libraries go back and exe is left as it was; the
// staging folder goes either way.
Result<void> replace_program(const StagedRelease& release, const std::filesystem::path& exe);

}  // namespace corvane::updater
