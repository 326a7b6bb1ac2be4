#pragma once
// The one-pass JSON reader over raw bytes. Every error text ends in " at line {L} column {C}", where C
// counts the bytes consumed on the line when the fault was found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.h"

namespace td::json {

// Nested arrays and objects beyond this many levels are refused.
inline constexpr int MAX_DEPTH = 127;

// A number as the text gave it. `wide_integer` is an integer literal beyond 64 bits: it keeps its
// digits for messages and its nearest double for float members.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, wide_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view literal{};
};

// "integer `5`", "floating point `2.5`": the unexpected-value wording of a number.
[[nodiscard]] std::string describe_number(const Number& n);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Only space, tab, LF and CR may follow the value; else "trailing characters".
  [[nodiscard]] td::Status finish();

  // `message` with the position after the bytes consumed so far.
  [[nodiscard]] std::string error(std::string_view message) const;
  // `message` with the position counting the byte under the cursor, for faults found by looking at it.
  [[nodiscard]] std::string peek_error(std::string_view message) const;

  // Skips whitespace; the next byte (0-255) or -1 at the end. Nothing else is consumed.
  [[nodiscard]] int peek() {
    // Every byte above 0x20 is a token's first; white space is all at or below it.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > 0x20) {
      return static_cast<unsigned char>(text_[pos_]);
    }
    return peek_after_space();
  }
  void bump() { ++pos_; }
  [[nodiscard]] std::size_t offset() const { return pos_; }

  // "[" or "{" under the cursor: consumes it and enters one level, or fails with the nesting limit.
  [[nodiscard]] td::Status enter();
  void leave() { --depth_; }

  // Array protocol after enter(): true while an element follows (cursor before it).
  [[nodiscard]] td::Result<bool> next_element(bool& first) {
    // The usual cases here; anything else, faults included, again from the same place below.
    const std::size_t at = pos_;
    const int c = peek();
    if (first) {
      if (c >= 0 && c != ']') {
        first = false;
        return true;
      }
    } else if (c == ',') {
      ++pos_;
      const int d = peek();
      if (d >= 0 && d != ']') return true;
    }
    pos_ = at;
    return next_element_slow(first);
  }
  // After the last wanted element: "]" (consumed), else "trailing characters" / "trailing comma".
  [[nodiscard]] td::Status end_array();

  // Object protocol after enter(): true with the decoded key when a member follows; false at "}"
  // (not consumed; end_object() takes it).
  [[nodiscard]] td::Result<bool> next_key(bool& first, std::string& key);
  // As next_key, with the key as a view: into the text when it holds no escape and no byte above
  // 0x7F, else into `scratch`. Valid until the next read. `likely` is the key the caller expects
  // next, which must be plain ASCII with nothing to escape; it is matched without a scan, and
  // `is_likely` says whether the key was it.
  [[nodiscard]] td::Result<bool> next_key_view(bool& first, std::string_view likely, std::string& scratch,
                                               std::string_view& key, bool& is_likely);
  [[nodiscard]] td::Status colon() {
    if (peek() == ':') {
      ++pos_;
      return {};
    }
    return colon_missing();
  }
  [[nodiscard]] td::Status end_object();

  // Scalars with the cursor on their first byte.
  [[nodiscard]] td::Status string(std::string& out);    // appends the decoded text
  // The string's text as a view when it holds no escape and no byte above 0x7F (cursor after it),
  // else decoded into `scratch`, with the same messages as string().
  [[nodiscard]] td::Status string_view(std::string& scratch, std::string_view& out);
  [[nodiscard]] td::Status skip_string();
  [[nodiscard]] td::Status ident(std::string_view word);  // true, false, null
  // With `in_range` false only the syntax is checked and `f` stays 0: for values that are skipped.
  [[nodiscard]] td::Result<Number> number(bool in_range = true);
  // Any well-formed JSON value: what no member will hold is not held to a member's limits either,
  // so a number beyond a double and a lone surrogate escape pass; bytes that are not UTF-8 do not.
  [[nodiscard]] td::Status skip_value();

  // Typed reads: the value at the cursor, or the invalid-type text naming `expected`.
  [[nodiscard]] td::Result<std::string> read_string(std::string_view expected = "a string");
  [[nodiscard]] td::Result<bool> read_bool();
  [[nodiscard]] td::Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  [[nodiscard]] td::Result<std::int64_t> read_i64();
  [[nodiscard]] td::Result<double> read_f64();
  // Consumes a null at the cursor and says whether there was one.
  [[nodiscard]] td::Result<bool> read_null();

  // Reads the value at the cursor (its own faults win) and gives
  // "invalid type: {unexpected}, expected {expected}" with the position after it.
  [[nodiscard]] std::string invalid_type(std::string_view expected);

 private:
  [[nodiscard]] int peek_after_space();
  [[nodiscard]] td::Result<bool> next_element_slow(bool& first);
  [[nodiscard]] td::Status colon_missing() const;
  [[nodiscard]] std::string error_at(std::size_t pos, std::string_view message) const;
  // Decodes into `out`; with `out` null it only skips, and then lets a lone surrogate escape pass.
  [[nodiscard]] td::Status scan_string(std::string* out);
  [[nodiscard]] td::Status hex_escape(std::uint32_t& unit);
  // The separator before a member: false at "}" (not consumed), true with the cursor on the
  // key's opening quote, else the fault the byte there makes.
  [[nodiscard]] td::Result<bool> member_start(bool& first);
  // next_key without keeping the key when `key` is null.
  [[nodiscard]] td::Result<bool> next_key_into(bool& first, std::string* key);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace td::json
