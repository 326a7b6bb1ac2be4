#pragma once
// Internal: UTF-8 sequence checks shared by the writer, the reader and the modules that take text
// from outside.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace td::json::detail {

inline constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The end of the run of bytes from s[i] that a JSON string holds as they are: not '"', not '\\',
// not a control byte, not >= 0x80. Sixteen bytes at a time where the machine has SSE2.
inline std::size_t plain_run_end(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Signed compare: bytes >= 0x80 are negative, so "below 0x20" catches them too.
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= s.size()) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)), _mm_cmplt_epi8(w, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  while (i < s.size() && kPlainByte[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// The first byte from s[i] that is not JSON white space (space, tab, LF, CR), or s.size(). Runs of
// spaces, as indentation makes them, are passed eight bytes at a time.
inline std::size_t skip_white_space(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ') {
      if constexpr (std::endian::native == std::endian::little) {
        if (i + 8 <= s.size()) {
          std::uint64_t w = 0;
          std::memcpy(&w, s.data() + i, 8);
          // The first byte that differs from a space is exactly the lowest non-zero byte.
          const std::uint64_t other = w ^ kSpaces;
          i += other == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(other)) / 8;
          continue;
        }
      }
      ++i;
      continue;
    }
    if (c != '\t' && c != '\n' && c != '\r') return i;
    ++i;
  }
  return i;
}

// What the lead byte s[i] (>= 0x80) asks for and how much of it is there: `need` is the length of
// the sequence it begins (0 when it begins none) and `have` how many bytes from s[i] could still
// form one (the maximal subpart: `need` when the whole sequence is well formed).
struct Utf8Prefix {
  std::size_t need = 0;
  std::size_t have = 0;
};

inline Utf8Prefix utf8_prefix(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = at(0);
  std::size_t need = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  std::size_t have = 1;
  if (at(1) >= lo && at(1) <= hi) {
    have = 2;
    while (have < need && (at(have) & 0xC0u) == 0x80u) ++have;
  }
  return {.need = need, .have = have};
}

// The length of the well-formed UTF-8 sequence that starts at s[i] with a byte >= 0x80, or 0 when
// it is not one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const Utf8Prefix p = utf8_prefix(s, i);
  return p.need != 0 && p.have == p.need ? p.need : 0;
}

// Whether s[i..] is the start of a well-formed sequence that the end of s cuts off: the text ended,
// rather than holding a wrong byte.
inline bool utf8_cut_short(std::string_view s, std::size_t i) {
  const Utf8Prefix p = utf8_prefix(s, i);
  const std::size_t left = s.size() - i;
  return p.need != 0 && left < p.need && p.have == left;
}

// Whether all of `text` is well-formed UTF-8.
inline bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace td::json::detail
