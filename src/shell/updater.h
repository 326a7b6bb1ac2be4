#pragma once
// The updater's operations on this platform: check the feed, download the package with progress,
// verify it, put it in place of the running executable in one rename, and start the new file.
// The package is the program's next executable; nothing is replaced before its signature holds.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "shell/app_context.h"
#include "shell/update.h"
#include "shell/version.h"

namespace td::shell {

// What an update must satisfy besides being newer. The release build's policy comes from
// build_update_policy(); tests set their own key and loopback addresses.
struct UpdatePolicy {
  std::string pubkey{};  // Base64 of the signing tool's public-key file
  bool allow_loopback_http = false;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
  std::uint64_t max_feed_bytes = 1024ull * 1024;
  int max_redirects = 5;
};

// The compiled-in key of `settings` and the build's loopback setting.
[[nodiscard]] UpdatePolicy build_update_policy(const UpdaterSettings& settings);

// Reads the feed at each endpoint in turn until one answers; none when it offers nothing newer
// than `current`. The time-out bounds each request as a whole. Every address passed through,
// redirects included, must satisfy check_update_address under the policy.
[[nodiscard]] td::Result<std::optional<AvailableUpdate>> check_for_update(const std::vector<std::string>& endpoints,
                                                                          const SemanticVersion& current,
                                                                          const UpdateTarget& target,
                                                                          const UpdatePolicy& policy,
                                                                          std::chrono::milliseconds timeout);

// The events of a download, in order: one Started, any number of Progress, one Finished.
struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length{};  // Started: when the server announced it
  std::uint64_t chunk_length = 0;                 // Progress: bytes of this step
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// {"event":"Started","data":{"contentLength":N}}, {"event":"Progress","data":{"chunkLength":N}},
// {"event":"Finished"}: the form the page's progress channel reads.
[[nodiscard]] std::string download_event_json(const DownloadEvent& event);

// Downloads the package into a private (0600) temporary file in the folder of `target`, so the
// final rename stays on one file system. A failure removes the file; the target is not touched.
[[nodiscard]] td::Result<std::filesystem::path> download_update(const AvailableUpdate& update,
                                                                const std::filesystem::path& target,
                                                                const UpdatePolicy& policy,
                                                                const DownloadProgress& progress);

// Checks the downloaded file against the update's signature; a file that fails is removed.
[[nodiscard]] td::Status verify_downloaded_update(const std::filesystem::path& downloaded,
                                                  const AvailableUpdate& update, const UpdatePolicy& policy);

// Makes the verified file executable (0755) and renames it over `target` in one step.
[[nodiscard]] td::Status install_downloaded_update(const std::filesystem::path& downloaded,
                                                   const std::filesystem::path& target);

// Download, verify, install: what plugin:updater|download_and_install does. `target` is left
// byte-identical unless all three succeed.
[[nodiscard]] td::Status download_and_install(const AvailableUpdate& update, const std::filesystem::path& target,
                                              const UpdatePolicy& policy, const DownloadProgress& progress);

// The file this process runs from.
[[nodiscard]] td::Result<std::filesystem::path> running_executable();

// Starts `executable` as a new process with `arguments` (argv[1…]) and this environment; the caller
// then ends this one. Answers the new process's id.
[[nodiscard]] td::Result<pid_t> start_program(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments);

}  // namespace td::shell
