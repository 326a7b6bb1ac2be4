#pragma once
// The snapshot file: one Snapshot in the indented JSON form, so a scan can be analysed
// again later without a connection.

#include <string>
#include <string_view>

#include "json/result.h"
#include "snapshot/records.h"

namespace td {

// The file's bytes: the indented form with no line feed after the closing brace.
// Fails with "encode snapshot: {e}" rather than write a file that could never be opened again:
// a required float that is not finite (it would be written as null) or a time stamp outside the
// years the reader takes.
[[nodiscard]] Result<std::string> encode_snapshot_file(const Snapshot& snapshot);

// Reads exactly one Snapshot followed only by space, tab, LF or CR, then checks the format
// number. The version is compared only after a complete read, so a file of another shape
// reports why it does not parse rather than a version mismatch.
[[nodiscard]] Result<Snapshot> decode_snapshot_file(std::string_view bytes);

}  // namespace td
