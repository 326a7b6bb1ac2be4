#pragma once
// Whole-file reading and the crash-safe replace that the stores share. Every error text names the
// full path and ends with the operating system's description and " (os error N)".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

namespace td::platform {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);

// The path as messages show it: made absolute, otherwise unchanged.
std::string display_path(const std::filesystem::path& path);

// The whole file, or none when nothing exists at `path` (ENOENT). Anything else that stops the
// read, a folder at that path included, is "read {path}: {e}".
[[nodiscard]] Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// As read_file_if_exists, for a store's file inside its folder: none also when a file stands where
// a folder of the path should be (ENOTDIR), since then there is no such folder.
[[nodiscard]] Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path);

// The most a whole-file read takes in: far beyond any snapshot a database yields, and little enough
// that the file and what is parsed from it fit in a desktop machine's memory.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t{1} << 30;

// The whole of the regular file at `path` (links followed), in one buffer of its size. A device, a
// FIFO or a folder is refused with "read {path}: not a regular file" before anything is read from
// it, so nothing blocks or streams for ever; a file of more than `max_bytes` with "read {path}: file
// too large (over {max_bytes} bytes)", and one the memory cannot hold with "read {path}: not enough
// memory for {size} bytes", never an abort. Other failures are "read {path}: {e}".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes = MAX_READ_BYTES);

// The user's temporary-files folder: $TMPDIR, else /tmp; no trailing "/".
[[nodiscard]] std::string temp_folder();

// mkdir -p; folders it creates are private to the user (0700). Failure: "create {dir}: {e}".
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& dir);

// Writes `contents` to "{path}.tmp" (mode 0600, a stale one is replaced), flushes it to disk and
// renames it over `path`, then flushes the folder. Until the rename succeeds `path` is untouched.
// Failures: "write {path}.tmp: {e}", "replace {path}: {e}".
[[nodiscard]] Status replace_file(const std::filesystem::path& path, std::string_view contents);

// Writes `contents` as the whole file in place, creating it or truncating what was there, as the
// user's exports are written. Failure: "write {path}: {e}".
[[nodiscard]] Status write_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace td::platform
