/*
 * Turns strings, numbers and UTC time stamps into JSON text, and reads RFC 3339 text back into a
 * time. The write functions append to a string owned by the caller, and the format functions wrap
 * them around a fresh one. Time stamps are converted between day counts and calendar dates by a
 * pair of inverse functions, so both must keep the same epoch shift. Parsing moves one scanner
 * forward through the text, and the first failed step ends it with a fixed message.
 */
#include "json/text.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "json/buffer.h"
#include "json/utf8.h"

namespace td::json {

namespace {

constexpr std::string_view HEX = "0123456789abcdef";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

// Appends the text as a quoted JSON string. Text that is one plain run is copied whole; otherwise
// the loop alternates between copying a plain run and handling the one character that ended it.
void write_string(std::string& out, std::string_view text) {
  // Most texts have nothing to escape: they go out in one piece.
  if (detail::plain_run_end(text, 0) == text.size()) {
    // The two extra bytes are the quotes. Since p has moved past the opening quote, p[text.size()]
    // is the last byte of the block.
    detail::append_filled(out, text.size() + 2, [&](char* p) {
      *p++ = '"';
      // An empty view may hold a null pointer, which memcpy must not be given even for a length of
      // zero.
      if (!text.empty()) std::memcpy(p, text.data(), text.size());
      p[text.size()] = '"';
    });
    return;
  }
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = detail::plain_run_end(text, i);
    out.append(text.substr(i, run - i));
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = detail::utf8_sequence_length(text, i);
      if (len == 0) {
        // A length of 0 marks bytes that are not valid UTF-8. Stepping on by a single byte lets
        // the next one be examined afresh, so a good character after a bad byte is kept.
        out.append(REPLACEMENT);
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
        break;
    }
    ++i;
  }
  out.push_back('"');
}

// Layout depends on the decimal exponent: -5 to 15 gives plain notation, anything else scientific.
// Plain notation always has a decimal point, so a whole number still reads as a float: 1200
// becomes 1200.0.
void write_f64(std::string& out, double v) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  // Both zeros compare equal to 0.0, so the sign has to be taken from the sign bit.
  if (v == 0.0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  // Scientific to_chars gives the shortest round-trip digits; only the layout is ours.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::size_t p = 0;
  if (sci[p] == '-') {
    out.push_back('-');
    ++p;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = p; k < e_pos; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exp = 0;
  std::size_t q = e_pos + 1;
  const bool exp_negative = sci[q] == '-';
  // from_chars rejects a leading plus, so the sign is stepped over here and applied afterwards.
  if (sci[q] == '-' || sci[q] == '+') ++q;
  std::from_chars(sci.data() + q, sci.data() + sci.size(), exp);
  if (exp_negative) exp = -exp;

  const auto k = static_cast<int>(digits.size());
  if (exp >= 0 && exp <= 15) {
    // All digits lie before the point. For 1200 the digits are "12" and exp is 3, so two zeros are
    // added. In the other branch, 123.45 has digits "12345" and exp 2, so the point goes after the
    // third digit.
    if (k <= exp + 1) {
      out.append(digits);
      out.append(static_cast<std::size_t>(exp + 1 - k), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exp + 1));
    }
    return;
  }
  // The zeros after the point number one less than the negated exponent: 0.00012 has exp -4, hence
  // three zeros and then "12".
  if (exp < 0 && exp >= -5) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits);
    return;
  }
  out.push_back(digits[0]);
  if (k > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  // Writing the exponent as an integer drops the padding of to_chars: 1e-07 becomes 1e-7.
  write_i64(out, exp < 0 ? -exp : exp);
}

std::string format_f64(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

void write_i64(std::string& out, std::int64_t v) {
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

void write_u64(std::string& out, std::uint64_t v) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), res.ptr);
}

std::string format_i64(std::int64_t v) {
  std::string out;
  write_i64(out, v);
  return out;
}

std::string format_u64(std::uint64_t v) {
  std::string out;
  write_u64(out, v);
  return out;
}

// ---- Time stamps --------------------------------------------------------------------------------

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year. January and
  // February therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
};

// Inverse of days_from_civil. Day 0 becomes 719468, which gives era 4, yoe 369 and doy 306, then
// mp 10, and so 1 January 1970.
constexpr Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1 to 12, as it indexes the table unchecked.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Together these bounds span 0000-01-01T00:00:00 to 9999-12-31T23:59:59 UTC, both ends included.
constexpr std::int64_t MIN_SECONDS = days_from_civil(0, 1, 1) * SECONDS_PER_DAY;
constexpr std::int64_t MAX_SECONDS = (days_from_civil(9999, 12, 31) + 1) * SECONDS_PER_DAY - 1;

constexpr std::string_view OUT_OF_RANGE = "input is out of range";
constexpr std::string_view IMPOSSIBLE = "no possible date and time matching input";
constexpr std::string_view TOO_SHORT = "premature end of input";
constexpr std::string_view INVALID = "input contains invalid characters";
constexpr std::string_view TOO_LONG = "trailing input";

// The width is a minimum: longer numbers are written whole, never cut.
void append_padded(std::string& out, std::uint64_t v, int width) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  const auto len = static_cast<int>(res.ptr - buf.data());
  for (int i = len; i < width; ++i) out.push_back('0');
  out.append(buf.data(), res.ptr);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

[[nodiscard]] td::Status in_range(unsigned v, unsigned lo, unsigned hi) {
  if (v < lo || v > hi) return td::fail(std::string(OUT_OF_RANGE));
  return {};
}

// A cursor over text it does not own, so that text must outlive it. Calling current() or bump()
// requires at_end() to be false, which callers test first.
class TimeScanner {
 public:
  explicit TimeScanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char current() const { return text_[pos_]; }
  void bump() { ++pos_; }

  [[nodiscard]] td::Result<unsigned> digits(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return td::fail(std::string(TOO_SHORT));
      if (!is_digit(current())) return td::fail(std::string(INVALID));
      v = v * 10 + static_cast<unsigned>(current() - '0');
      bump();
    }
    return v;
  }

  [[nodiscard]] td::Result<unsigned> field(int count, unsigned lo, unsigned hi) {
    const unsigned v = TRY(digits(count));
    TRY_STATUS(in_range(v, lo, hi));
    return v;
  }

  [[nodiscard]] td::Status expect(char c) {
    if (at_end()) return td::fail(std::string(TOO_SHORT));
    if (current() != c) return td::fail(std::string(INVALID));
    bump();
    return {};
  }

  // Only the input is folded to upper case, so the argument must itself be an upper-case letter.
  [[nodiscard]] td::Status expect_letter(char upper) {
    if (at_end()) return td::fail(std::string(TOO_SHORT));
    if (ascii_upper(current()) != upper) return td::fail(std::string(INVALID));
    bump();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Offset east of UTC in seconds.
[[nodiscard]] td::Result<std::int64_t> parse_offset(TimeScanner& s) {
  if (s.at_end()) return td::fail(std::string(TOO_SHORT));
  const char c = s.current();
  if (c == 'Z' || c == 'z') {
    s.bump();
    return 0;
  }
  if (c == 'U' || c == 'u') {
    s.bump();
    TRY_STATUS(s.expect_letter('T'));
    TRY_STATUS(s.expect_letter('C'));
    return 0;
  }
  if (c != '+' && c != '-') return td::fail(std::string(INVALID));
  s.bump();
  const unsigned hh = TRY(s.digits(2));
  // The colon is optional between hours and minutes, so +0530 and +05:30 both give 19800. Seconds
  // are read only after a colon.
  if (!s.at_end() && s.current() == ':') s.bump();
  const unsigned mm = TRY(s.digits(2));
  unsigned ss = 0;
  if (!s.at_end() && s.current() == ':') {
    s.bump();
    ss = TRY(s.digits(2));
  }
  // Ranges are tested once the whole offset has been read, so a malformed offset is reported as
  // such before an hour that is too large.
  TRY_STATUS(in_range(hh, 0, 23));
  TRY_STATUS(in_range(mm, 0, 59));
  TRY_STATUS(in_range(ss, 0, 59));
  const std::int64_t off = static_cast<std::int64_t>(hh) * 3600 + mm * 60 + ss;
  return c == '-' ? -off : off;
}

}  // namespace

void write_rfc3339(std::string& out, td::UtcTime t) {
  std::int64_t days = t.seconds / SECONDS_PER_DAY;
  std::int64_t sod = t.seconds % SECONDS_PER_DAY;
  // Rounds down for times before 1970: -1 second becomes day -1 with 86399 seconds, that is
  // 1969-12-31T23:59:59.
  if (sod < 0) {
    sod += SECONDS_PER_DAY;
    --days;
  }
  const Civil c = civil_from_days(days);
  if (c.year < 0) out.push_back('-');
  append_padded(out, static_cast<std::uint64_t>(c.year < 0 ? -c.year : c.year), 4);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  out.push_back('T');
  append_padded(out, static_cast<std::uint64_t>(sod / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(sod / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(sod % 60), 2);
  const std::uint32_t ns = t.nanos;
  if (ns != 0) {
    out.push_back('.');
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives .500
    // and 1500000 gives .001500.
    if (ns % 1'000'000 == 0) {
      append_padded(out, ns / 1'000'000, 3);
    } else if (ns % 1'000 == 0) {
      append_padded(out, ns / 1'000, 6);
    } else {
      append_padded(out, ns, 9);
    }
  }
  out.push_back('Z');
}

std::string format_rfc3339(td::UtcTime t) {
  std::string out;
  write_rfc3339(out, t);
  return out;
}

td::Result<td::UtcTime> parse_rfc3339(std::string_view text) {
  TimeScanner s(text);
  const unsigned year = TRY(s.digits(4));
  TRY_STATUS(s.expect('-'));
  const unsigned month = TRY(s.field(2, 1, 12));
  TRY_STATUS(s.expect('-'));
  const unsigned day = TRY(s.field(2, 1, 31));
  if (s.at_end()) return td::fail(std::string(TOO_SHORT));
  if (s.current() != 'T' && s.current() != 't' && s.current() != ' ') return td::fail(std::string(INVALID));
  s.bump();
  const unsigned hour = TRY(s.field(2, 0, 23));
  TRY_STATUS(s.expect(':'));
  const unsigned minute = TRY(s.field(2, 0, 59));
  TRY_STATUS(s.expect(':'));
  // A leap second cannot be held by UtcTime.
  const unsigned second = TRY(s.field(2, 0, 59));
  std::uint32_t nanos = 0;
  if (!s.at_end() && s.current() == '.') {
    s.bump();
    if (s.at_end()) return td::fail(std::string(TOO_SHORT));
    if (!is_digit(s.current())) return td::fail(std::string(INVALID));
    int count = 0;
    while (!s.at_end() && is_digit(s.current())) {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded.
      // Shorter ones are scaled up below: .25 becomes 250000000.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.current() - '0');
      ++count;
      s.bump();
    }
    for (; count < 9; ++count) nanos *= 10;
  }
  const std::int64_t offset = TRY(parse_offset(s));
  if (!s.at_end()) return td::fail(std::string(TOO_LONG));
  // The field check allowed any day up to 31; the real length needs year and month. 30 February
  // fails here, while day 32 has already failed as out of range.
  if (day > days_in_month(year, month)) return td::fail(std::string(IMPOSSIBLE));
  const std::int64_t local =
      days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  // Offsets count east of UTC, so they are subtracted: 12:00+02:00 is 10:00 UTC. This can push a
  // time near either end out of the supported years, hence the check that follows.
  const std::int64_t utc = local - offset;
  if (utc < MIN_SECONDS || utc > MAX_SECONDS) return td::fail(std::string(OUT_OF_RANGE));
  return td::UtcTime{utc, nanos};
}

// Applies the same limits as the parser, but with no offset involved the result cannot leave the
// supported range, so no final check is needed.
td::Result<td::UtcTime> utc_from_civil(int year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s,
                                       std::uint32_t nanos) {
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || h > 23 || m > 59 || s > 59 ||
      nanos > 999'999'999)
    return td::fail(std::string(OUT_OF_RANGE));
  if (day > days_in_month(year, month)) return td::fail(std::string(IMPOSSIBLE));
  return td::UtcTime{days_from_civil(year, month, day) * SECONDS_PER_DAY + h * 3600 + m * 60 + s, nanos};
}

td::UtcTime utc_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Keeps the nanoseconds between 0 and 999999999 for a clock before 1970, as they are stored
  // unsigned and count forward from the second.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return td::UtcTime{secs, static_cast<std::uint32_t>(rem)};
}

}  // namespace td::json
