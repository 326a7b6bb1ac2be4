#pragma once
// Collection notes: how a collector tells the user which part of a snapshot is missing and why.

#include <optional>
#include <string_view>

#include "snapshot/records.h"

namespace td {

// Appends a note at the end of snapshot.notes; never merges or drops one, so the same
// subject may appear more than once.
void add_note(Snapshot& snapshot, NoteSeverity severity, std::string_view subject, std::string_view detail,
              std::optional<std::string_view> remedy = std::nullopt);

}  // namespace td
