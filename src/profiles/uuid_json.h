/*
 * Lets the json templates read and write a Uuid field through parse_uuid and format_uuid.
 */
#pragma once
// JSON form of a Uuid: a string in any form parse_uuid accepts, written hyphenated lower case.

#include <string>

#include "json/record.h"
#include "json/uuid.h"
#include "profiles/uuid_text.h"

template <>
struct td::json::Codec<td::Uuid> {
  static std::string expected() { return "a formatted UUID string"; }
  static void write(std::string& out, const td::Uuid& v) { write_string(out, format_uuid(v)); }
  // A string has no inner lines to indent, so both forms are the same.
  static void write_pretty(PrettyWriter& w, const td::Uuid& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<td::Uuid> read(Reader& r) {
    const std::string text = TRY(r.read_string(expected()));
    auto id = parse_uuid(text);
    // The reader adds its position to the parser's reason; from_value has no position and passes
    // the reason on unchanged.
    if (!id) return td::fail(r.error(id.error()));
    return *id;
  }
  [[nodiscard]] static td::Result<td::Uuid> from_value(const Value& v) {
    if (v.kind != Value::Kind::string) return td::fail(invalid_type(v, expected()));
    return parse_uuid(v.text);
  }
};
