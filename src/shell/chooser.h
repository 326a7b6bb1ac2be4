#pragma once
// Which folder a save chooser opens in, apart from the toolkit so that it is tested without a window.

#include <filesystem>
#include <optional>
#include <string>

namespace td::shell {

// The folder of a proposed path when it names one (an absolute path); otherwise, for a bare name,
// a relative path or no path at all, the user's documents folder when it exists, else the home
// folder. A relative path never counts, since it would resolve against the program's working folder,
// which means nothing to the user. `documents` and `home` may be null or empty (not configured);
// none when there is nothing to choose.
[[nodiscard]] std::optional<std::filesystem::path> save_chooser_folder(const std::optional<std::string>& proposed,
                                                                       const char* documents, const char* home);

}  // namespace td::shell
