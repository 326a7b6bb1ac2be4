/*
 * Takes the query out of an HTTP request line and converts between raw text and its
 * percent-encoded form. parse_callback_query finds the target with second_word, cuts its query
 * into pieces and passes each side of a piece through percent_decode. Splitting comes before
 * decoding, so an encoded %26 or %3D inside a value stays data and does not act as a separator.
 */
#include "loopback/query.h"

#include <cstdint>
#include <optional>

#include "json/utf8.h"
#include "net/http.h"

namespace td {
namespace {

// -1 marks a character that is no hex digit, which lets percent_decode keep the "%" literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The length of the white-space character at line[i], or 0 when none starts there. Bytes that are
// not well-formed UTF-8 count as part of a word.
std::size_t space_length(std::string_view line, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(line[i]);
  if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
  const std::size_t length = json::detail::utf8_sequence_length(line, i);
  if (length == 0) return 0;
  // Keeps the payload bits of the lead byte: five, four or three for a sequence of two, three or
  // four bytes. E3 80 80 starts as 3 and ends as 0x3000, a space.
  std::uint32_t cp = b0 & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3Fu);
  return is_unicode_space(cp) ? length : 0;
}

// The second word of the line, or none.
std::optional<std::string_view> second_word(std::string_view line) {
  std::size_t i = 0;
  int word = 0;
  while (i < line.size()) {
    while (i < line.size()) {
      const std::size_t n = space_length(line, i);
      if (n == 0) break;
      i += n;
    }
    if (i >= line.size()) break;
    // The word grows byte by byte; continuation bytes begin no sequence, so space_length gives 0
    // and they stay inside it.
    const std::size_t start = i;
    while (i < line.size() && space_length(line, i) == 0) ++i;
    if (++word == 2) return line.substr(start, i - start);
  }
  return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      bytes.push_back(' ');
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" is copied as it
    // is.
    if (c == '%' && i + 2 < component.size()) {
      const int hi = hex_value(component[i + 1]);
      const int lo = hex_value(component[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own ++i passes the "%".
        i += 2;
        continue;
      }
    }
    bytes.push_back(c);
  }
  // UTF-8 is judged only once all bytes are decoded, because one character may span several
  // escapes, as %C3%A9 does.
  return net::lossy_utf8(bytes);
}

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // char may be signed, and a negative value would index outside `digits`. A space gives 2 and
    // 0, so "%20", never "+".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

CallbackParams parse_callback_query(std::string_view request_line) {
  CallbackParams params;
  const auto target = second_word(request_line);
  if (!target) return params;
  const std::size_t mark = target->find('?');
  if (mark == std::string_view::npos) return params;
  std::string_view query = target->substr(mark + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Cuts at the first "=", so "state=a=b" gives the value "a=b".
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos)
      params.insert_or_assign(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    // No further "&" means this piece was the last; an empty query also ends here after one empty
    // piece.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

}  // namespace td
