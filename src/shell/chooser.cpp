/*
 * Picks the folder by falling through its sources in order; the parent of an absolute proposal and
 * the home folder are returned without checking that they exist.
 */
#include "shell/chooser.h"

#include <system_error>

namespace td::shell {

namespace fs = std::filesystem;

namespace {

bool is_folder(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::error_code ec;
  // With an error code, a failed lookup counts as no folder instead of throwing.
  return fs::is_directory(path, ec);
}

}  // namespace

std::optional<fs::path> save_chooser_folder(const std::optional<std::string>& proposed, const char* documents,
                                            const char* home) {
  if (proposed) {
    const fs::path path(*proposed);
    if (path.is_absolute()) return path.parent_path();
  }
  if (is_folder(documents)) return fs::path(documents);
  if (home != nullptr && *home != '\0') return fs::path(home);
  return std::nullopt;
}

}  // namespace td::shell
