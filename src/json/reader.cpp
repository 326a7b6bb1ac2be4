/*
 * Reads JSON from a text held in memory, moving one position, pos_, forward and never building a
 * tree. Callers drive it: they enter an array or object, ask for the next element or key until the
 * answer is false, then close it with end_array or end_object. Strings all pass through
 * scan_string or its shortcut in string_view, and numbers through number(), whose result the typed
 * readers check against their range. Errors are texts with line and column, worked out only when
 * something fails. After a failure the position is wherever reading stopped, so the reader cannot
 * simply carry on.
 */
#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "json/text.h"
#include "json/utf8.h"

namespace td::json {

namespace {

// Takes an int so that the -1 for the end of the text can be passed directly.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lays out one code point in one to four bytes: 0xE9 becomes C3 A9. Surrogate values must not come
// here, since they have no UTF-8 form; scan_string pairs or refuses them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether a number literal that from_chars found out of range is below the smallest double (read as
// zero) rather than above the largest: the decimal exponent of its first significant digit decides.
bool literal_is_tiny(std::string_view lit) {
  // Example: 0.001e400 has its first significant digit at exponent -3, and -3 + 400 is 397, so it
  // is too large. 1e-400 gives 0 - 400, so it is tiny. The explicit exponent alone would not do,
  // as a long run of digits can outweigh it.
  std::size_t p = lit.front() == '-' ? 1 : 0;
  std::int64_t lead = 0;  // exponent of the first significant digit before the explicit exponent
  bool found = false;
  std::int64_t int_digits = 0;
  for (; p < lit.size() && is_digit(lit[p]); ++p) {
    if (!found && lit[p] != '0') {
      found = true;
      int_digits = 0;
    }
    if (found) ++int_digits;
  }
  // 250 has three digits from the first non-zero one on, so its leading exponent is 2.
  if (found) lead = int_digits - 1;
  if (p < lit.size() && lit[p] == '.') {
    ++p;
    std::int64_t k = 0;
    for (; p < lit.size() && is_digit(lit[p]); ++p, ++k) {
      if (!found && lit[p] != '0') {
        found = true;
        lead = -(k + 1);
      }
    }
  }
  std::int64_t exp = 0;
  if (p < lit.size() && (lit[p] == 'e' || lit[p] == 'E')) {
    ++p;
    const bool negative = lit[p] == '-';
    if (lit[p] == '-' || lit[p] == '+') ++p;
    for (; p < lit.size(); ++p) {
      // Stops growing once past a thousand million, so a literal with hundreds of exponent digits
      // cannot overflow the integer; the sign of the sum is long decided by then.
      if (exp < 1'000'000'000) exp = exp * 10 + (lit[p] - '0');
    }
    if (negative) exp = -exp;
  }
  return lead + exp < 0;
}

// Whether the bytes at `at` are those of `expected`, a few words at a time rather than through a
// call: keys are short.
bool equal_bytes(const char* at, std::string_view expected) {
  const char* e = expected.data();
  std::size_t n = expected.size();
  const auto word = [](const char* p) {
    std::uint64_t w = 0;
    // memcpy reads a word from any address; a cast pointer would need alignment.
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 <= n; k += 8) {
      if (word(at + k) != word(e + k)) return false;
    }
    // The last word ends exactly at the end and may overlap the one before: 11 bytes are compared
    // as bytes 0 to 7 and then 3 to 10, with no loop for the remainder.
    return word(at + n - 8) == word(e + n - 8);
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (at[k] != e[k]) return false;
  }
  return true;
}

}  // namespace

// The wording for error texts, with the value between backticks. A wide integer fits no field
// without loss, so its digits are quoted as they stood in the input. For a floating number `f`
// must have been filled, which number(false) does not do.
std::string describe_number(const Number& n) {
  std::string out;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      out = "integer `";
      write_u64(out, n.u);
      break;
    case Number::Kind::negative_integer:
      out = "integer `";
      write_i64(out, n.i);
      break;
    case Number::Kind::wide_integer:
      out = "integer `";
      out.append(n.literal);
      break;
    case Number::Kind::floating:
      out = "floating point `";
      write_f64(out, n.f);
      break;
  }
  out.push_back('`');
  return out;
}

std::string Reader::error_at(std::size_t pos, std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Counts lines from the start of the text, which is affordable because it happens only on
  // failure. The column is the number of bytes, not characters, after the last line feed.
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out.append(" at line ");
  write_u64(out, line);
  out.append(" column ");
  write_u64(out, pos - line_start);
  return out;
}

// For errors found after a byte was consumed: the column is that of the last byte read.
std::string Reader::error(std::string_view message) const { return error_at(pos_, message); }

// For errors about a byte that was looked at but not consumed, hence one further. In "[1 2]" the
// unexpected 2 is at index 3 and is reported as column 4. At the end of the text there is no such
// byte and nothing is added.
std::string Reader::peek_error(std::string_view message) const {
  return error_at(pos_ < text_.size() ? pos_ + 1 : pos_, message);
}

int Reader::peek_after_space() {
  pos_ = detail::skip_white_space(text_, pos_);
  // The cast keeps bytes from 0x80 up positive, so none of them can be mistaken for the -1 that
  // marks the end.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// To be called after the outermost value: anything but white space behind it is an error.
td::Status Reader::finish() {
  if (peek() >= 0) return td::fail(peek_error("trailing characters"));
  return {};
}

// Expects pos_ on the opening bracket or brace and steps over it. The depth limit bounds the
// recursion of skip_value, so deeply nested input gives an error rather than exhausting the stack.
// Each successful call is paired with leave() after the closing character.
td::Status Reader::enter() {
  if (depth_ >= MAX_DEPTH) return td::fail(peek_error("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

// True leaves pos_ at the start of the next value. False leaves the "]" unread for end_array.
// `first` starts as true for each array and is cleared here; it is what separates a missing comma
// from the start of the list.
td::Result<bool> Reader::next_element_slow(bool& first) {
  int c = peek();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c < 0) {
    return td::fail(peek_error("EOF while parsing a list"));
  } else if (first) {
    // A comma right after "[" also comes this way and is then refused by whichever reader expects
    // the value.
    first = false;
  } else {
    return td::fail(peek_error("expected `,` or `]`"));
  }
  // Reached with "]" only after a comma, since a "]" without one has returned above.
  if (c == ']') return td::fail(peek_error("trailing comma"));
  if (c < 0) return td::fail(peek_error("EOF while parsing a value"));
  return true;
}

// Also serves callers that stop before the list is exhausted: an element left over shows up here
// as a comma and is refused.
td::Status Reader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return td::fail(peek_error("trailing comma"));
    return td::fail(peek_error("trailing characters"));
  }
  if (c < 0) return td::fail(peek_error("EOF while parsing a list"));
  return td::fail(peek_error("trailing characters"));
}

td::Result<bool> Reader::next_key(bool& first, std::string& key) {
  // scan_string appends, so the previous key has to go first.
  key.clear();
  return next_key_into(first, &key);
}

// Inlined into both key readers: they are the hot path of every object read.
[[gnu::always_inline]] inline td::Result<bool> Reader::member_start(bool& first) {
  // The counterpart of next_element_slow for objects. On true, pos_ is on the key's opening quote,
  // still unread; on false the "}" is left for end_object.
  int c = peek();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c < 0) {
    return td::fail(peek_error("EOF while parsing an object"));
  } else if (first) {
    first = false;
  } else {
    return td::fail(peek_error("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c == '}') return td::fail(peek_error("trailing comma"));
  if (c < 0) return td::fail(peek_error("EOF while parsing a value"));
  return td::fail(peek_error("key must be a string"));
}

td::Result<bool> Reader::next_key_into(bool& first, std::string* key) {
  // A null `key` checks the key's syntax without storing it, as skip_value needs.
  if (!TRY(member_start(first))) return false;
  ++pos_;
  TRY_STATUS(scan_string(key));
  return true;
}

// Tries the key the caller expects next before scanning. `likely` is compared with the raw input,
// so it must contain no quote, backslash or other character that JSON would escape. `key` ends up
// viewing `likely`, the input text or `scratch`, and is valid only as long as that one is.
td::Result<bool> Reader::next_key_view(bool& first, std::string_view likely, std::string& scratch,
                                      std::string_view& key, bool& is_likely) {
  is_likely = false;
  if (!TRY(member_start(first))) return false;
  // Where the closing quote must be if the guess is right: for {"id":1} with pos_ at 1 and a guess
  // of id, that is 1 + 1 + 2 = 4. Checking that this index lies inside the text also makes the
  // read in equal_bytes stay within bounds.
  const std::size_t after = pos_ + 1 + likely.size();
  if (after < text_.size() && text_[after] == '"' && equal_bytes(text_.data() + pos_ + 1, likely)) {
    key = likely;
    is_likely = true;
    pos_ = after + 1;
    return true;
  }
  TRY_STATUS(string_view(scratch, key));
  return true;
}

td::Status Reader::colon_missing() const {
  const int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  if (c < 0) return td::fail(peek_error("EOF while parsing an object"));
  return td::fail(peek_error("expected `:`"));
}

td::Status Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c == ',') return td::fail(peek_error("trailing comma"));
  if (c < 0) return td::fail(peek_error("EOF while parsing an object"));
  return td::fail(peek_error("trailing characters"));
}

// Expects pos_ on the opening quote and appends to `out` without clearing it.
td::Status Reader::string(std::string& out) {
  ++pos_;
  return scan_string(&out);
}

// Avoids a copy when the string is plain from quote to quote: `out` then points into the input.
// With an escape or a non-ASCII byte it points into `scratch`, so the next call with the same
// scratch overwrites it.
td::Status Reader::string_view(std::string& scratch, std::string_view& out) {
  const std::size_t start = pos_ + 1;
  const std::size_t end = detail::plain_run_end(text_, start);
  if (end < text_.size() && text_[end] == '"') {
    // Only moved on success; the full scan below has to start from the opening quote again.
    pos_ = end + 1;
    out = text_.substr(start, end - start);
    return {};
  }
  // Anything to decode or to refuse: the full scan from the start gives its text and position.
  scratch.clear();
  TRY_STATUS(string(scratch));
  out = scratch;
  return {};
}

td::Status Reader::skip_string() {
  ++pos_;
  return scan_string(nullptr);
}

td::Status Reader::hex_escape(std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == text_.size()) return td::fail(error("EOF while parsing a string"));
    const int h = hex_value(text_[pos_++]);
    if (h < 0) return td::fail(error("unexpected end of hex escape"));
    unit = unit * 16 + static_cast<std::uint32_t>(h);
  }
  return {};
}

// Starts behind the opening quote and ends behind the closing one. Each round copies a plain run
// in one piece and then deals with the single byte that stopped it: the end, a quote, a control
// character, a non-ASCII sequence or a backslash. With a null `out` the string is checked but not
// kept.
td::Status Reader::scan_string(std::string* out) {
  const std::size_t n = text_.size();
  for (;;) {
    const std::size_t start = pos_;
    pos_ = detail::plain_run_end(text_, pos_);
    if (out) out->append(text_.substr(start, pos_ - start));
    if (pos_ == n) return td::fail(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return td::fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      // Copied as a whole sequence once its length is known to be valid; 0 means it is not. One
      // that is merely cut off by the end of the text is reported as an early end, not as a bad
      // character.
      const std::size_t len = detail::utf8_sequence_length(text_, pos_);
      if (len == 0) {
        if (detail::utf8_cut_short(text_, pos_)) {
          pos_ = n;
          return td::fail(error("EOF while parsing a string"));
        }
        ++pos_;
        return td::fail(error("invalid unicode code point"));
      }
      if (out) out->append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    ++pos_;  // the backslash
    if (pos_ == n) return td::fail(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return td::fail(error("invalid escape"));
    }
    if (e != 'u') {
      if (out) out->push_back(plain);
      continue;
    }
    std::uint32_t unit = 0;
    TRY_STATUS(hex_escape(unit));
    if (!out) continue;  // skipped: any four hex digits are well-formed JSON, paired or not
    if (unit >= 0xDC00 && unit <= 0xDFFF) return td::fail(error("lone leading surrogate in hex escape"));
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The end of the text is tested before the next two bytes are read, which keeps the check
      // below within bounds.
      if (pos_ == n || (text_[pos_] == '\\' && pos_ + 1 == n)) return td::fail(error("EOF while parsing a string"));
      if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return td::fail(error("lone leading surrogate in hex escape"));
      pos_ += 2;
      std::uint32_t low = 0;
      TRY_STATUS(hex_escape(low));
      if (low < 0xDC00 || low > 0xDFFF) return td::fail(error("lone leading surrogate in hex escape"));
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(*out, unit);
  }
}

// Checks the rest of a literal whose first letter the caller has already consumed, so null is
// tested with "ull".
td::Status Reader::ident(std::string_view word) {
  for (const char expected : word) {
    if (pos_ == text_.size()) return td::fail(error("EOF while parsing a value"));
    if (text_[pos_++] != expected) return td::fail(error("expected ident"));
  }
  return {};
}

td::Result<Number> Reader::number(bool in_range) {
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  Number num;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ == n) return td::fail(error("EOF while parsing a value"));
  std::uint64_t magnitude = 0;
  bool wide = false;
  const char first = text_[pos_];
  if (first == '0') {
    ++pos_;
    // JSON allows no leading zeros: 0 and 0.5 pass, 01 does not.
    if (pos_ < n && is_digit(text_[pos_])) return td::fail(peek_error("invalid number"));
  } else if (is_digit(first)) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so the sum cannot wrap. 18446744073709551615 still fits: before
      // its last digit, 5, the magnitude equals the limit exactly. With 6 as the last digit it
      // exceeds it and the number is wide. Scanning goes on so that the literal is complete.
      if (!wide && magnitude > (LIMIT - d) / 10) wide = true;
      if (!wide) magnitude = magnitude * 10 + d;
      ++pos_;
    }
  } else {
    ++pos_;
    return td::fail(error("invalid number"));
  }
  bool floating = false;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ == n) return td::fail(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return td::fail(peek_error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    floating = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == n) return td::fail(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return td::fail(error("invalid number"));
    }
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    floating = true;
  }
  num.literal = text_.substr(start, pos_ - start);

  constexpr std::uint64_t I64_MAGNITUDE = std::uint64_t{1} << 63;
  if (!floating && !wide && !negative) {
    num.kind = Number::Kind::unsigned_integer;
    num.u = magnitude;
    return num;
  }
  // A negative number with a magnitude above 2^63 falls through and counts as wide, even if it
  // fitted the unsigned variable. "-0" comes here as integer 0.
  if (!floating && !wide && magnitude <= I64_MAGNITUDE) {
    num.kind = Number::Kind::negative_integer;
    // 2^63 has no positive int64 counterpart to negate, so the smallest value is named directly.
    num.i = magnitude == I64_MAGNITUDE ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
    return num;
  }
  num.kind = floating ? Number::Kind::floating : Number::Kind::wide_integer;
  if (!in_range) return num;
  const auto res = std::from_chars(num.literal.data(), num.literal.data() + num.literal.size(), num.f);
  // from_chars reports too large and too small alike and leaves `f` unset, so the literal decides:
  // 1e-400 becomes zero with its sign kept, 1e400 is an error.
  if (res.ec == std::errc::result_out_of_range) {
    if (!literal_is_tiny(num.literal)) return td::fail(error("number out of range"));
    num.f = negative ? -0.0 : 0.0;
  }
  return num;
}

// Steps over a value of any type and still checks its syntax, so broken JSON in an ignored field
// is refused. It is more lenient than reading in two places: number ranges and the pairing of
// surrogate escapes are not checked.
td::Status Reader::skip_value() {
  const int c = peek();
  switch (c) {
    case '"': return skip_string();
    case 'n': ++pos_; return ident("ull");
    case 't': ++pos_; return ident("rue");
    case 'f': ++pos_; return ident("alse");
    case '[': {
      TRY_STATUS(enter());
      bool first = true;
      while (TRY(next_element(first))) TRY_STATUS(skip_value());
      TRY_STATUS(end_array());
      leave();
      return {};
    }
    case '{': {
      TRY_STATUS(enter());
      bool first = true;
      while (TRY(next_key_into(first, nullptr))) {
        TRY_STATUS(colon());
        TRY_STATUS(skip_value());
      }
      TRY_STATUS(end_object());
      leave();
      return {};
    }
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    TRY(number(false));
    return {};
  }
  if (c < 0) return td::fail(peek_error("EOF while parsing a value"));
  return td::fail(peek_error("expected value"));
}

std::string Reader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string what;
  if (c < 0) return peek_error("EOF while parsing a value");
  if (c == 'n' || c == 't' || c == 'f') {
    ++pos_;
    const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    if (auto st = ident(rest); !st) return st.error();
    what = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || is_digit(c)) {
    auto num = number();
    if (!num) return num.error();
    what = describe_number(*num);
  } else if (c == '"') {
    std::string text;
    if (auto st = string(text); !st) return st.error();
    what = "string ";
    write_string(what, text);
  } else if (c == '[') {
    what = "sequence";
  } else if (c == '{') {
    what = "map";
  } else {
    return peek_error("expected value");
  }
  std::string message = "invalid type: ";
  message.append(what);
  message.append(", expected ");
  message.append(expected);
  return error(message);
}

td::Result<std::string> Reader::read_string(std::string_view expected) {
  if (peek() != '"') return td::fail(invalid_type(expected));
  std::string out;
  TRY_STATUS(string(out));
  return out;
}

td::Result<bool> Reader::read_bool() {
  const int c = peek();
  if (c == 't') {
    ++pos_;
    TRY_STATUS(ident("rue"));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    TRY_STATUS(ident("alse"));
    return false;
  }
  return td::fail(invalid_type("a boolean"));
}

namespace {

std::string invalid_value(const Number& n, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(describe_number(n));
  out.append(", expected ");
  out.append(expected);
  return out;
}

std::string invalid_float(const Number& n, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(describe_number(n));
  out.append(", expected ");
  out.append(expected);
  return out;
}

}  // namespace

// Shared by the unsigned widths, which differ only in `max` and in the name used in the message.
// Fractions and exponents are refused even when the value is whole, so 1.0 and 1e2 fail.
td::Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return td::fail(invalid_type(expected));
  const Number n = TRY(number());
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.u > max) return td::fail(error(invalid_value(n, expected)));
      return n.u;
    case Number::Kind::negative_integer:
      // "-0" is stored as a negative integer but is still zero, so it is accepted.
      if (n.i == 0) return 0;
      return td::fail(error(invalid_value(n, expected)));
    case Number::Kind::wide_integer: return td::fail(error(invalid_value(n, expected)));
    case Number::Kind::floating: return td::fail(error(invalid_float(n, expected)));
  }
  std::unreachable();
}

td::Result<std::int64_t> Reader::read_i64() {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return td::fail(invalid_type("i64"));
  const Number n = TRY(number());
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // Compared as unsigned before the cast, since a value above the signed maximum would turn
      // negative.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return td::fail(error(invalid_value(n, "i64")));
      return static_cast<std::int64_t>(n.u);
    case Number::Kind::negative_integer: return n.i;
    case Number::Kind::wide_integer: return td::fail(error(invalid_value(n, "i64")));
    case Number::Kind::floating: return td::fail(error(invalid_float(n, "i64")));
  }
  std::unreachable();
}

// Accepts every way of writing a number. Integers beyond 2^53 may be rounded to the nearest
// double, and for wide ones number() has already converted the literal into `f`.
td::Result<double> Reader::read_f64() {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return td::fail(invalid_type("f64"));
  const Number n = TRY(number());
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return static_cast<double>(n.u);
    case Number::Kind::negative_integer: return static_cast<double>(n.i);
    case Number::Kind::wide_integer:
    case Number::Kind::floating: return n.f;
  }
  std::unreachable();
}

// False means another value, or the end, comes next and has not been consumed, so the caller can
// go on to read it. A word that starts with n but is not null is an error, not false.
td::Result<bool> Reader::read_null() {
  if (peek() != 'n') return false;
  ++pos_;
  TRY_STATUS(ident("ull"));
  return true;
}

}  // namespace td::json
