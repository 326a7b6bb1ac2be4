#pragma once
// The reference walk the snapshot file is timed against: every string's length, every number and
// every flag of a simdjson DOM summed, so the walk cannot be skipped.

#include <cstdint>
#include <string_view>

#include <simdjson.h>

namespace td::bench {

inline std::uint64_t reference_walk(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      std::uint64_t sum = 0;
      for (auto [key, value] : simdjson::dom::object(e)) sum += key.size() + reference_walk(value);
      return sum;
    }
    case simdjson::dom::element_type::ARRAY: {
      std::uint64_t sum = 0;
      for (auto value : simdjson::dom::array(e)) sum += reference_walk(value);
      return sum;
    }
    case simdjson::dom::element_type::STRING: return std::string_view(e).size();
    case simdjson::dom::element_type::INT64: return static_cast<std::uint64_t>(std::int64_t(e));
    case simdjson::dom::element_type::UINT64: return std::uint64_t(e);
    case simdjson::dom::element_type::DOUBLE: return static_cast<std::uint64_t>(double(e));
    case simdjson::dom::element_type::BOOL: return bool(e) ? 1 : 0;
    case simdjson::dom::element_type::NULL_VALUE: return 0;
  }
  return 0;
}

}  // namespace td::bench
