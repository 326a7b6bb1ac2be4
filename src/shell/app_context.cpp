/*
 * Builds the shell's configuration from compiled-in constants and answers requests that only read
 * it. build_app_context checks the version and starts the cryptography library before filling the
 * context, and either failure ends the process through build_fault. Afterwards serve_asset and
 * answer_context_query take the finished context by const reference and change nothing in it.
 */
#include "shell/app_context.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "json/text.h"
#include "shell/icon.h"
#include "shell/update_key.h"

namespace td::shell {
namespace {

constexpr std::string_view PRODUCT_NAME = "Quarl Tunedesk";
constexpr std::string_view VERSION = "0.1.3";
constexpr std::string_view IDENTIFIER = "io.quarl.tunedesk";
constexpr std::string_view UPDATE_ENDPOINT = "https://quarl.io/downloads/tunedesk/updater/latest.json";

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The length macro counts the terminating zero: 3 input bytes give 5, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

WindowSettings main_window() {
  return WindowSettings{
      .label = "main",
      .url = "index.html",
      .title = std::string(PRODUCT_NAME),
      .width = 1280,
      .height = 860,
      .min_width = 940,
      .min_height = 620,
  };
}

}  // namespace

void build_fault(std::string_view what) {
  // The precision bounds the read, because a string_view need not end in a zero.
  std::fprintf(stderr, "error while running Quarl Tunedesk: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and need not flush streams, hence the explicit
  // flush before it.
  std::_Exit(EXIT_START_FAILED);
}

std::string build_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "script-src 'self'";
  // Each hash must arrive already quoted as a CSP source, since it is copied in unchanged after
  // 'self'.
  for (const auto h : script_hashes) {
    script_src += ' ';
    script_src += h;
  }
  // The page reaches native code through the web view's script message handler, not through
  // fetch, so connect-src needs no channel of its own.
  return "default-src 'self'; " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";
}

AppContext build_app_context(AssetTable assets) {
  auto version = parse_semantic_version(VERSION);
  if (!version) build_fault(version.error());
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0) build_fault("the cryptography library cannot start");

  AppContext context;
  context.config = AppConfig{
      .product_name = std::string(PRODUCT_NAME),
      .version = std::string(VERSION),
      .identifier = std::string(IDENTIFIER),
      .windows = {main_window()},
      .csp = build_policy(),
      .build = {.frontend_dist = "../build", .dev_url = "http://localhost:5183"},
      .bundle = {.kind = "nsis",
                 .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"}},
      .updater = {.endpoints = {std::string(UPDATE_ENDPOINT)}, .pubkey = base64(build::UPDATE_PUBKEY_FILE)},
  };
  context.package = PackageInfo{
      .name = std::string(PRODUCT_NAME),
      .version = std::move(*version),
      .authors = {},
      .description = "Quarl Tunedesk \xE2\x80\x94 free SQL Server and PostgreSQL performance advice",
      .package_name = "quarl-tunedesk",
  };
  context.icon = WindowIcon{.width = ICON_SIZE, .height = ICON_SIZE, .rgba = window_icon_rgba()};
  // Only the spans are copied, so the arrays behind the table must outlive the context.
  context.assets = assets;
  context.permissions = main_window_allow_list();
  return context;
}

td::Result<AssetResponse> serve_asset(const AppContext& context, std::string_view request_path) {
  // The first argument selects the overload that takes an AssetTable, so this does not call
  // itself.
  return serve_asset(context.assets, context.config.csp, request_path);
}

td::Result<std::string> answer_context_query(const AppContext& context, std::string_view key) {
  std::string out;
  if (key == "plugin:app|version") {
    // The version is printed from its parsed form, not from the text in config.
    td::json::write_string(out, to_string(context.package.version));
  } else if (key == "plugin:app|name") {
    td::json::write_string(out, context.package.name);
  } else if (key == "plugin:app|identifier") {
    td::json::write_string(out, context.config.identifier);
  } else if (key == "plugin:app|bundle_type") {
    td::json::write_string(out, context.config.bundle.kind);
  } else if (key == "plugin:window|title") {
    // front() needs at least one window in the configuration; build_app_context puts in exactly
    // one.
    td::json::write_string(out, context.config.windows.front().title);
  } else {
    // An unknown key is an error carrying the key's own text, never an empty answer.
    return td::fail(not_available_text(key));
  }
  return out;
}

}  // namespace td::shell
