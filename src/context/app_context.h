#pragma once
// The compiled-in application context: configuration, the main window, the
// page security policy, the permission list and the embedded page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "context/permissions.h"

namespace corvane {

// Names the per-user folders of the web view and the window state, and the
// single-instance bus name.
inline constexpr std::string_view kAppIdentifier = "dev.corvane.Corvane";
inline constexpr std::string_view kFormerAppIdentifier = "dev.pelsor.Pelsor";

struct Rgba {
  uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string label = "main";
  bool create = false;
  std::string url = "index.html";
  std::string title = "Corvane";
  double width = 1320, height = 840;
  double min_width = 640, min_height = 400;
  bool center = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true;
  bool visible = false;
  bool decorations = false;
  bool dark_theme = true;
  Rgba background{11, 11, 13, 255};
  bool browser_accelerator_keys = false;
  bool zoom_hotkeys_enabled = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> data_directory;
};

// The updater's compiled-in settings: one HTTPS endpoint and the
// release-signing public key (base64 of the minisign public-key file).
struct UpdaterConfig {
  std::string endpoint = "https://updates.corvane.dev/updates/latest.json";
  std::string pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTJGREZGNUU1RjM3NUE5MwpSV1NUV2pkZlh2LzlFZ1U3ZlpqQ2g4"
      "WWFLQnh3dHJOWnZmZ1NEWGhBM3Y2RnNNcXVmT3l2RFU3Mwo=";
  // A trust store of its own for the endpoint; empty: the system's.
  std::string ca_file;
};

struct AppConfig {
  std::string product_name = "Corvane";
  std::string version;  // program_version()
  std::string identifier = std::string(kAppIdentifier);
  std::vector<WindowConfig> windows;
  std::string security_policy;
  // The icon files a package installs (bundle_icons()); not read at run time.
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct ProductInfo {
  std::string name = "Corvane";
  std::string version;  // program_version()
  std::string authors = "The Corvane developers";
  std::string description = "Corvane \u2014 a Linux-native terminal for AI coding agents";
  std::string package_name = "corvane";
};

struct AppContext {
  AppConfig config;
  const EmbeddedAssetTable* assets = nullptr;
  ProductInfo product;
  const PermissionList* permissions = nullptr;
};

// The stored policy, before the script hashes are added.
std::string_view security_policy();
AppContext build_app_context(const EmbeddedAssetTable& table);

// The policy header for one HTML answer: the stored policy with a nonce per
// nonce token of the text (the tokens replaced in place) and the hashes added
// to script-src.
std::string policy_for_html(std::string_view policy, std::string& html, const std::vector<std::string>& script_hashes);

inline constexpr std::string_view kScriptNonceToken = "__CORVANE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceToken = "__CORVANE_STYLE_NONCE__";

}  // namespace corvane
