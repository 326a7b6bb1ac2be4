/*
 * Converts UUIDs between bytes and text and makes random ones. parse_uuid splits the text into
 * characters, and their count alone picks the form to check. The hyphenated forms have their
 * groups checked first and then share from_digits with the plain form. Positions in messages count
 * characters over the whole input, not bytes, and start at 1.
 */
#include "profiles/uuid_text.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <vector>

#include "json/text.h"

namespace td {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// One character of the input, kept with its UTF-8 bytes so a message can quote it whole.
struct Char {
  char32_t code = 0;
  // Points into the text given to `characters`, so that text must outlive it.
  std::string_view bytes{};
};

// Splits into code points; a byte that starts no valid sequence stands alone.
std::vector<Char> characters(std::string_view text) {
  std::vector<Char> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 110 means 2 bytes, 1110 means 3, 11110 means
    // 4. Anything else, a stray continuation byte included, counts as 1.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which also keeps the loops
    // below inside the text.
    if (i + len > text.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        len = 1;
        break;
      }
    }
    // The mask strips the length bits. For the bytes c3 a9, 0xc3 & 0x1f is 3, and the loop makes
    // (3 << 6) | 0x29 = 0xe9.
    char32_t code = len == 1 ? lead : lead & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back({code, text.substr(i, len)});
    i += len;
  }
  return out;
}

// Takes ASCII digits and letters only; -1 marks any other character.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::unexpected<std::string> refuse(std::string_view reason) {
  return fail("UUID parsing failed: " + std::string(reason));
}

std::unexpected<std::string> bad_character(const Char& c, std::size_t index) {
  return refuse("invalid character `" + std::string(c.bytes) + "` at position " + json::format_u64(index + 1));
}

// Hyphens are skipped only in the hyphenated form, whose groups are checked before this runs;
// in the 32-digit form a hyphen is a wrong character, not a shorter id.
[[nodiscard]] Result<Uuid> from_digits(const std::vector<Char>& chars, std::size_t first, std::size_t count,
                                       bool with_hyphens) {
  Uuid id;
  std::size_t nibble = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    if (with_hyphens && chars[i].code == '-') continue;
    int v = hex_value(chars[i].code);
    if (v < 0) return bad_character(chars[i], i);
    // The first digit of a pair sets the high half and the second adds the low one: "6" then "7"
    // gives 0x60, then 0x67. The callers let through at most 32 digits, which keeps nibble / 2
    // within the 16 bytes.
    auto& byte = id.bytes[nibble / 2];
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
    ++nibble;
  }
  return id;
}

// The 8-4-4-4-12 form at chars[first .. first + 36).
[[nodiscard]] Result<Uuid> hyphenated(const std::vector<Char>& chars, std::size_t first) {
  constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
  // Starts with one open group, so four hyphens make five groups. A hyphen at the very start
  // leaves group 1 with 0 digits.
  std::vector<std::size_t> groups{0};
  for (std::size_t i = first; i < first + 36; ++i) {
    if (chars[i].code == '-') {
      groups.push_back(0);
      continue;
    }
    if (hex_value(chars[i].code) < 0) return bad_character(chars[i], i);
    ++groups.back();
  }
  // Has to precede the loop, which uses the group number as an index into kGroupLengths.
  if (groups.size() != kGroupLengths.size())
    return refuse("expected 5 groups of hexadecimal digits separated by `-`, found " + json::format_u64(groups.size()));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g] != kGroupLengths[g])
      return refuse("group " + json::format_u64(g + 1) + " has " + json::format_u64(groups[g]) + " digits, expected " +
                    json::format_u64(kGroupLengths[g]));
  }
  return from_digits(chars, first, 36, true);
}

}  // namespace

std::string format_uuid(const Uuid& id) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // These bytes follow 8, 12, 16 and 20 digits, where the groups of 8-4-4-4-12 end.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[id.bytes[i] >> 4]);
    out.push_back(kHexDigits[id.bytes[i] & 0xf]);
  }
  return out;
}

Result<Uuid> parse_uuid(std::string_view text) {
  const auto chars = characters(text);
  switch (chars.size()) {
    case 32:
      return from_digits(chars, 0, 32, false);
    case 36:
      return hyphenated(chars, 0);
    case 38:
      if (chars.front().code != '{') return bad_character(chars.front(), 0);
      if (chars.back().code != '}') return bad_character(chars.back(), 37);
      // Starting at 1 and taking 36 characters leaves out both braces.
      return hyphenated(chars, 1);
    case 45: {
      constexpr std::string_view kPrefix = "urn:uuid:";
      for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        // Compared exactly, so "URN:UUID:" is refused at position 1, although the digits may be in
        // either case.
        if (chars[i].code != static_cast<char32_t>(kPrefix[i])) return bad_character(chars[i], i);
      }
      return hyphenated(chars, kPrefix.size());
    }
    default:
      return refuse("expected 32, 36, 38 or 45 characters, found " + json::format_u64(chars.size()));
  }
}

Result<Uuid> new_uuid_v4() {
  Uuid id;
  if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return fail(std::string("generate a random id: ") + text);
  }
  // Sets the version, 4, in the high half of byte 6 and the variant bits 10 at the top of byte 8.
  // The third group then starts with 4 and the fourth with 8, 9, a or b; the other 122 bits stay
  // random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

}  // namespace td
