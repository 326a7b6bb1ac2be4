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
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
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

// About the length of the indented form, from the same field lists, so the file is written into
// one buffer reserved up front rather than one that is copied each time it doubles.
template <class T>
[[nodiscard]] std::size_t pretty_size(const T& record, std::size_t depth);

std::size_t digits_of(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

template <class M>
[[nodiscard]] std::size_t member_size(const M& value, std::size_t depth) {
  if constexpr (std::is_same_v<M, std::string>) {
    return value.size() + 2;
  } else if constexpr (std::is_same_v<M, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return digits_of(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)) + 1;
  } else if constexpr (std::is_unsigned_v<M>) {
    return digits_of(value);
  } else if constexpr (json::Enumeration<M>) {
    return json::variant_name(value).size() + 2;
  } else if constexpr (json::Record<M>) {
    return pretty_size(value, depth);
  } else if constexpr (is_optional<M>::value) {
    return value ? member_size(*value, depth) : 4;
  } else if constexpr (is_vector<M>::value) {
    std::size_t size = 2 + 2 * depth;
    for (const auto& e : value) size += 2 + 2 * (depth + 1) + member_size(e, depth + 1);
    return size;
  } else {
    return 32;  // floats and time stamps
  }
}

template <class T>
std::size_t pretty_size(const T& record, std::size_t depth) {
  std::size_t size = 2 + 2 * depth;
  std::apply(
      [&](const auto&... f) {
        ((size += 2 + 2 * (depth + 1) + f.name.size() + 4 + member_size(record.*(f.member), depth + 1)), ...);
      },
      json::RecordDesc<T>::fields);
  return size;
}

}  // namespace

Result<std::string> encode_snapshot_file(const Snapshot& snapshot) {
  if (auto u = check_record(snapshot))
    return fail(fmt::format("encode snapshot: `{}` {}", std::string_view(u->path).substr(1), u->why));
  std::string out;
  out.reserve(pretty_size(snapshot, 0));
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
