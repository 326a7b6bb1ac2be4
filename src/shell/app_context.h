#pragma once
// Everything the shell is configured with, compiled in: identity, the one window, the page's
// security policy, the update feed and key, the window icon, the page files and the allow-list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "shell/assets.h"
#include "shell/permissions.h"
#include "shell/version.h"

namespace td::shell {

// The exit code of every failed start-up.
inline constexpr int EXIT_START_FAILED = 101;

struct WindowSettings {
  std::string label{};
  std::string url{};
  std::string title{};
  double width = 0;   // logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<double> x{};  // none: the system places the window
  std::optional<double> y{};
  std::optional<double> max_width{};
  std::optional<double> max_height{};
  bool create_at_start = true;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;  // the system title bar and frame
  bool shadow = true;
  bool accepts_dropped_files = true;
  bool centered = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints{};  // the feed's addresses
  std::string pubkey{};                  // Base64 of the signing tool's public-key file
};

struct BuildSettings {
  std::string frontend_dist{};  // the built page, relative to the configuration
  std::string dev_url{};        // development builds only
};

struct BundleSettings {
  std::string kind{};  // the installer kind; what plugin:app|bundle_type reports
  std::vector<std::string> icons{};
};

struct AppConfig {
  std::string product_name{};
  std::string version{};
  std::string identifier{};
  std::vector<WindowSettings> windows{};
  std::string csp{};  // script hashes are added per HTML answer
  BuildSettings build{};
  BundleSettings bundle{};
  UpdaterSettings updater{};  // the one plug-in with settings
};

struct PackageInfo {
  std::string name{};
  SemanticVersion version{};
  std::vector<std::string> authors{};
  std::string description{};
  std::string package_name{};
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba{};  // width × height pixels, 8 bits a channel
};

struct AppContext {
  AppConfig config{};
  PackageInfo package{};
  WindowIcon icon{};
  AssetTable assets{};
  AllowList permissions{};
  bool global_script_api = false;  // the page reaches native code only through its own bridge
};

// The page's policy: default-src, script-src (with `script_hashes`), style-src, img-src and
// connect-src, in that order, joined by "; ".
[[nodiscard]] std::string build_policy(std::span<const std::string_view> script_hashes = {});

// A build constant that does not parse is a fault of the build, not of the user's data: one line
// on standard error, and start-up ends with EXIT_START_FAILED.
[[noreturn]] void build_fault(std::string_view what);

// Assembles the context around the page files handed over by main. Every value is a build
// constant; one that does not parse (the version) is a build fault and stops the program.
[[nodiscard]] AppContext build_app_context(AssetTable assets);

// serve_asset with the context's page files and policy.
[[nodiscard]] td::Result<AssetResponse> serve_asset(const AppContext& context, std::string_view request_path);

// The answers of the operations that only read the context: plugin:app|version, |name,
// |identifier, |bundle_type and plugin:window|title (window "main"), as JSON text.
[[nodiscard]] td::Result<std::string> answer_context_query(const AppContext& context, std::string_view key);

}  // namespace td::shell
