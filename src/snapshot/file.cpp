#include "snapshot/file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "snapshot/json.h"

namespace td {
namespace {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The span the reader accepts: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
constexpr std::int64_t FIRST_SECOND = -62'167'219'200;
constexpr std::int64_t LAST_SECOND = 253'402'300'799;

// What stops a member from reading back, and where it is: ".statements[3].total_time_ms".
struct Unreadable {
  std::string path{};
  std::string_view why{};
};

template <class T>
[[nodiscard]] std::optional<Unreadable> check_record(const T& record);

// Whatever our writer puts in a file our reader must take back. Walks the same field lists the
// writer uses, so a member added to a record later is checked without anyone remembering to.
// Optional floats are left alone: null reads back as none, which is what a missing figure means.
template <class M>
[[nodiscard]] std::optional<Unreadable> check_member(const M& value) {
  if constexpr (std::is_same_v<M, double>) {
    if (!std::isfinite(value)) return Unreadable{.why = "is not a finite number"};
  } else if constexpr (std::is_same_v<M, UtcTime> || std::is_same_v<M, std::optional<UtcTime>>) {
    const UtcTime* t = nullptr;
    if constexpr (std::is_same_v<M, UtcTime>) {
      t = &value;
    } else if (value) {
      t = &*value;
    }
    if (t != nullptr && (t->seconds < FIRST_SECOND || t->seconds > LAST_SECOND || t->nanos > 999'999'999))
      return Unreadable{.why = "is outside the years 0000 to 9999"};
  } else if constexpr (json::Record<M>) {
    return check_record(value);
  } else if constexpr (is_vector<M>::value) {
    if constexpr (json::Record<typename M::value_type>) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto u = check_record(value[i])) {
          u->path = fmt::format("[{}]{}", i, u->path);
          return u;
        }
      }
    }
  }
  return std::nullopt;
}

template <class T>
[[nodiscard]] std::optional<Unreadable> check_record(const T& record) {
  std::optional<Unreadable> found;
  std::apply(
      [&](const auto&... f) {
        (void)(... || [&] {
          found = check_member(record.*(f.member));
          if (found) found->path = fmt::format(".{}{}", f.name, found->path);
          return found.has_value();
        }());
      },
      json::RecordDesc<T>::fields);
  return found;
}

}  // namespace

Result<std::string> encode_snapshot_file(const Snapshot& snapshot) {
  if (auto u = check_record(snapshot))
    return fail(fmt::format("encode snapshot: `{}` {}", std::string_view(u->path).substr(1), u->why));
  std::string out;
  out.reserve(128);
  json::PrettyWriter writer(out);
  serialize_snapshot_pretty(writer, snapshot);
  return out;
}

Result<Snapshot> decode_snapshot_file(std::string_view bytes) {
  json::Reader reader(bytes);
  Snapshot snapshot = TRY_CTX(deserialize_snapshot(reader), "this is not a snapshot file");
  TRY_CTX(reader.finish(), "this is not a snapshot file");
  if (snapshot.schema_version != SNAPSHOT_SCHEMA_VERSION) {
    return fail(fmt::format("This snapshot was written by a different version of the app (format {} against {}). "
                            "Re-collect it with this version.",
                            snapshot.schema_version, SNAPSHOT_SCHEMA_VERSION));
  }
  return snapshot;
}

}  // namespace td
