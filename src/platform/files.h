#pragma once
// Whole-file reading, the crash-safe replace and the folder lock that the stores share, and the
// exports' write. Every error text names the full path; most end with the operating system's
// description and " (os error N)".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/result.h"

namespace td::platform {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);

// The path as messages show it: made absolute, otherwise unchanged.
std::string display_path(const std::filesystem::path& path);

// The most a whole-file read takes in: far beyond any snapshot a database yields, and little enough
// that the file and what is parsed from it fit in a desktop machine's memory.
inline constexpr std::uint64_t MAX_READ_BYTES = std::uint64_t{1} << 30;

// The whole of the regular file at `path` (links followed), in one buffer of its size. A device, a
// FIFO or a folder is refused with "read {path}: not a regular file" before anything is read from
// it, so nothing blocks or streams for ever; a file of more than `max_bytes` with "read {path}: file
// too large (over {max_bytes} bytes)", and one the memory cannot hold with "read {path}: not enough
// memory for {size} bytes", never an abort. A path holding a NUL character, which the system would
// cut short there, is "read {path}: the path contains a NUL character". Other failures are
// "read {path}: {e}".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes = MAX_READ_BYTES);

// As read_regular_file, or none when nothing exists at `path` (ENOENT).
[[nodiscard]] Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// As read_file_if_exists, for a store's file inside its folder: none also when a file stands where
// a folder of the path should be (ENOTDIR), since then there is no such folder.
[[nodiscard]] Result<std::optional<std::string>> read_store_file(const std::filesystem::path& path);

// The user's temporary-files folder: $TMPDIR, else /tmp; no trailing "/".
[[nodiscard]] std::string temp_folder();

// mkdir -p; folders it creates are private to the user (0700). Failure: "create {dir}: {e}".
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& dir);

// Writes `contents` to "{path}.tmp" (mode 0600, a stale one is replaced), flushes it to disk and
// renames it over `path`, then flushes the folder. Until the rename succeeds `path` is untouched.
// Failures: "write {path}.tmp: {e}", "replace {path}: {e}".
[[nodiscard]] Status replace_file(const std::filesystem::path& path, std::string_view contents);

// Writes `contents` as the user's exports are written: to a fresh temporary file beside the target
// (the target of a link), flushed, then renamed over it, so a write that fails half-way (a full
// disk) leaves what was there untouched and no temporary file behind. An existing target that is
// not a regular file (a FIFO, a device, a folder) is refused with "write {path}: not a regular file"
// before anything is opened; a path holding a NUL character with "write {path}: the path contains a
// NUL character". Other failures: "write {path}: {e}".
[[nodiscard]] Status write_file(const std::filesystem::path& path, std::string_view contents);

// An exclusive advisory lock (flock) on a folder, held until the value is dropped. Processes that
// read, change and write back a file in that folder take it around the whole, so two of them on one
// configuration folder never lose each other's change. An empty lock (no folder) holds nothing.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(int fd) : fd_(fd) {}
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_ = -1;
};

// Waits for the lock of the folder `dir`. Failure: "lock {dir}: {e}".
[[nodiscard]] Result<FolderLock> lock_folder(const std::filesystem::path& dir);

}  // namespace td::platform
