/*
 * Builds a collection note and appends it to the snapshot, copying the borrowed text so that the
 * note outlives the caller's buffers.
 */
#include "snapshot/notes.h"

#include <string>

namespace td {

void add_note(Snapshot& snapshot, NoteSeverity severity, std::string_view subject, std::string_view detail,
              std::optional<std::string_view> remedy) {
  snapshot.notes.push_back(CollectionNote{
      .severity = severity,
      .subject = std::string(subject),
      .detail = std::string(detail),
      .remedy = remedy ? std::optional<std::string>(std::string(*remedy)) : std::nullopt,
  });
}

}  // namespace td
