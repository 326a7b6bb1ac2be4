/*
 * Measures, trims, shortens and formats text for display. The white-space and counting functions
 * step through the text with decode_one, which advances by at least one byte, so their loops end
 * on malformed input too. truncate_text builds on collapse_white_space and count_chars, and the
 * duration and size formatters pick a unit and leave the digits to format_fixed. No state is kept
 * between calls.
 */
#include "rules/text.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace td {

namespace {

// One step through UTF-8. A byte that does not start a well-formed sequence is
// one invalid character of length 1, so counting and cutting never split it.
struct Decoded {
  char32_t cp = 0;
  bool valid = false;
  std::size_t length = 1;
};

Decoded decode_one(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {b0, true, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text is invalid, and this check keeps the loop below
  // within bounds.
  if (i + length > text.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bytes E0 80 80 decode to 0, below the three-byte minimum of 0x800, so this overlong form
  // is refused, as are surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, true, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string fixed_or_special(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Clamped before the buffer size is computed, since a large negative count would wrap when
  // converted to size_t.
  if (decimals < 0) decimals = 0;
  // The largest finite double has 309 integer digits.
  std::string out(static_cast<std::size_t>(decimals) + 320, '\0');
  // The 320 extra bytes hold the sign, 309 digits and the point, so the conversion always fits and
  // its error code is not read.
  const auto r = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
  return out;
}

struct Quotes {
  char open = 0;
  char close = 0;
};

Quotes quotes_for(Engine engine) {
  switch (engine) {
    case Engine::sql_server: return {'[', ']'};
    case Engine::postgres: return {'"', '"'};
  }
  // Any other Engine value is undefined behaviour here, so a new engine needs its own case above.
  std::unreachable();
}

}  // namespace

std::string quote_ident(Engine engine, std::string_view name) {
  const Quotes q = quotes_for(engine);
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q.open);
  for (char c : name) {
    out.push_back(c);
    // For SQL Server, a]b becomes [a]]b].
    if (c == q.close) out.push_back(c);
  }
  out.push_back(q.close);
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    if (d.valid && is_white_space(d.cp)) {
      // White space is only remembered here and written before the next visible character, so
      // leading and trailing runs leave nothing behind.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    // Invalid bytes count as text, so they are never trimmed away.
    if (!d.valid || !is_white_space(d.cp)) {
      if (begin == text.size()) begin = i;
      end = i + d.length;
    }
    i += d.length;
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_one(text, i).length) ++count;
  return count;
}

std::string truncate_text(std::string_view text, std::uint64_t limit) {
  std::string collapsed = collapse_white_space(text);
  if (count_chars(collapsed) <= limit) return collapsed;
  // One place is kept for the ellipsis: "abcdefg" with limit 5 becomes "abcd…".
  const std::uint64_t keep = limit == 0 ? 0 : limit - 1;
  std::size_t end = 0;
  // The text has more than keep characters at this point, so end cannot run past it.
  for (std::uint64_t n = 0; n < keep; ++n) end += decode_one(collapsed, end).length;
  collapsed.resize(end);
  collapsed += "\u2026";
  return collapsed;
}

std::string format_fixed(double value, int decimals) { return fixed_or_special(value, decimals); }

std::string format_duration(double ms) {
  // The unit is chosen on the unscaled value, so 999.7 ms prints as 1000 ms.
  if (ms < 1.0) return format_fixed(ms, 2) + " ms";
  if (ms < 1000.0) return format_fixed(ms, 0) + " ms";
  if (ms < 60000.0) return format_fixed(ms / 1000.0, 1) + " s";
  if (ms < 3600000.0) return format_fixed(ms / 60000.0, 1) + " min";
  return format_fixed(ms / 3600000.0, 1) + " h";
}

std::string format_bytes(std::int64_t bytes) {
  double v = static_cast<double>(bytes);
  if (std::fabs(v) < 1024.0) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, bytes);
    return std::string(buf, r.ptr) + " B";
  }
  static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  v /= 1024.0;
  // Stops at the last unit, so 5120 TB stays in TB; 1536 bytes leave the loop at once as 1.5 KB.
  while (std::fabs(v) >= 1024.0 && unit + 1 < std::size(kUnits)) {
    v /= 1024.0;
    ++unit;
  }
  std::string out = format_fixed(v, 1);
  out.push_back(' ');
  out.append(kUnits[unit]);
  return out;
}

}  // namespace td
