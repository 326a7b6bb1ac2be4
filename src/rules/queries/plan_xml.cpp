/*
 * Extracts missing-index, conversion and spill facts from showplan XML with a small forward
 * scanner instead of a full XML parser. read_plan_xml builds a PlanReader, whose loop consumes one
 * markup construct at a time and moves the shared position past it. A start tag gathers its raw
 * attributes, joins the stack of open elements and is then examined for facts; an end tag must
 * match the top of that stack. The first fault stops the loop, and facts already stored are
 * returned. Names and attribute values stay views into the caller's text until a fact needs them
 * decoded.
 */
#include "rules/queries/plan_xml.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

#include "json/utf8.h"

namespace td {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Quotes and "<" end a name too, so a malformed tag is noticed at the stray character instead of
// being swallowed into the name.
bool ends_name(char c) {
  return is_xml_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'';
}

// Scalar values that XML allows in a document.
bool is_xml_char(std::uint32_t cp) {
  // The gaps leave out most control characters including zero, the surrogates D800 to DFFF, and
  // FFFE and FFFF. A reference to one of these makes the attribute unreadable.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Expects a value that is_xml_char has accepted; it makes no range check of its own, and the last
// branch would emit invalid bytes above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example U+20AC: the top four bits give E2, the middle six give 82 and the low six give
    // AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Takes what stands between "&#" and ";": "65" is decimal and "x41" hexadecimal, and both give
// 0x41. Empty digits, overflow and values XML forbids all return nullopt.
[[nodiscard]] std::optional<std::uint32_t> parse_char_ref(std::string_view body) {
  int base = 10;
  if (!body.empty() && body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::uint32_t cp = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), cp, base);
  // from_chars stops quietly at the first non-digit, so the end must be checked as well; otherwise
  // "65a" would pass as 65.
  if (ec != std::errc{} || end != body.data() + body.size()) return std::nullopt;
  if (!is_xml_char(cp)) return std::nullopt;
  return cp;
}

// Only the five predefined entities and character references exist here: a
// DOCTYPE is passed over, so nothing it declares is ever expanded.
[[nodiscard]] std::optional<std::string> decode_attribute(std::string_view raw) {
  // The bytes are checked once up front, since the loop below copies runs between entities without
  // looking at them.
  if (!json::detail::is_utf8(raw)) return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    // One bad reference discards the whole value; callers never see a partly decoded string.
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (!name.empty() && name.front() == '#') {
      const auto cp = parse_char_ref(name.substr(1));
      if (!cp) return std::nullopt;
      append_utf8(out, *cp);
    } else {
      return std::nullopt;
    }
    // Continues after the ";" in the raw text, so decoded output is not scanned again: "&amp;lt;"
    // becomes the text "&lt;", not "<".
    i = semi + 1;
  }
  return out;
}

// The whole value must be a finite decimal number; the optimiser never writes
// NaN or infinity, so such a value is as unreadable as "abc".
[[nodiscard]] std::optional<double> parse_impact(std::string_view text) {
  // from_chars accepts no leading plus, so one is removed here. "+-5" and "++5" keep theirs and
  // are refused below, and so is a lone "+".
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // from_chars reads "inf" and "nan" as valid numbers, hence the extra test.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The value is kept undecoded. A broken entity therefore matters only if that attribute is asked
// for, and no work is spent on the others.
struct RawAttribute {
  std::string_view name{};
  std::string_view value{};
};

// Meant for a single run: the position is not reset and the facts are moved out at the end. It
// holds only a view, so the text must outlive it.
class PlanReader {
 public:
  explicit PlanReader(std::string_view text) : text_(text) {}

  PlanFacts run() {
    if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
    // Every step that returns true has moved the position forward, so the loop ends.
    while (step()) {
    }
    return std::move(facts_);
  }

 private:
  // One markup construct; false at the end of the text or at the first fault.
  bool step() {
    // Character data between tags is skipped, because the facts are read from names and attributes
    // alone.
    const std::size_t lt = text_.find('<', pos_);
    if (lt == std::string_view::npos) return false;
    pos_ = lt;
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<?")) return skip_past(2, "?>");
    if (rest.starts_with("<!--")) return skip_past(4, "-->");
    if (rest.starts_with("<![CDATA[")) return skip_past(9, "]]>");
    if (rest.starts_with("<!DOCTYPE")) return skip_doctype();
    // Must come after the comment, CDATA and DOCTYPE tests, which share this prefix. Any other
    // declaration counts as a fault.
    if (rest.starts_with("<!")) return false;
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  // Starting the search after the opener keeps the two from overlapping: in "<!-->" the opening
  // dashes do not also close the comment.
  bool skip_past(std::size_t skip, std::string_view terminator) {
    const std::size_t end = text_.find(terminator, pos_ + skip);
    if (end == std::string_view::npos) return false;
    pos_ = end + terminator.size();
    return true;
  }

  // Finds the closing ">" of the declaration, stepping over its internal
  // subset, quoted literals and comments, none of which are interpreted.
  bool skip_doctype() {
    std::size_t i = pos_ + 9;
    int depth = 0;
    while (i < text_.size()) {
      const char c = text_[i];
      // A ">" or bracket inside a quoted literal must not count, so the literal is jumped over
      // whole.
      if (c == '"' || c == '\'') {
        const std::size_t close = text_.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        i = close + 1;
        continue;
      }
      // Without this, an apostrophe in a comment, as in "don't", would be taken for the start of a
      // literal.
      if (text_.substr(i).starts_with("<!--")) {
        const std::size_t close = text_.find("-->", i + 4);
        if (close == std::string_view::npos) return false;
        i = close + 3;
        continue;
      }
      if (c == '[') ++depth;
      if (c == ']') --depth;
      // In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the first ">" is met at depth 1 and passed; the last
      // is at depth 0 and ends the declaration.
      if (c == '>' && depth <= 0) {
        pos_ = i + 1;
        return true;
      }
      ++i;
    }
    return false;
  }

  // Moves i past the name. An empty result means a delimiter stood there, which the callers treat
  // as a fault.
  std::string_view read_name(std::size_t& i) const {
    const std::size_t start = i;
    while (i < text_.size() && !ends_name(text_[i])) ++i;
    return text_.substr(start, i - start);
  }

  void skip_space(std::size_t& i) const {
    while (i < text_.size() && is_xml_space(text_[i])) ++i;
  }

  bool end_tag() {
    std::size_t i = pos_ + 2;
    const std::string_view name = read_name(i);
    if (name.empty()) return false;
    skip_space(i);
    if (i >= text_.size() || text_[i] != '>') return false;
    // Names are compared with their prefix and case, and only against the innermost open element,
    // so crossed tags end the pass.
    if (open_.empty() || open_.back() != name) return false;
    open_.pop_back();
    pos_ = i + 1;
    return true;
  }

  bool start_tag() {
    std::size_t i = pos_ + 1;
    const std::string_view name = read_name(i);
    if (name.empty()) return false;
    // The list describes the current tag only; leftovers from the previous one would be found by
    // attribute().
    attributes_.clear();
    bool self_closing = false;
    while (true) {
      const std::size_t before_space = i;
      skip_space(i);
      if (i >= text_.size()) return false;
      if (text_[i] == '>') {
        ++i;
        break;
      }
      if (text_[i] == '/') {
        if (i + 1 >= text_.size() || text_[i + 1] != '>') return false;
        self_closing = true;
        i += 2;
        break;
      }
      if (i == before_space) return false;  // attributes must be separated by white space
      const std::string_view attr_name = read_name(i);
      if (attr_name.empty()) return false;
      skip_space(i);
      if (i >= text_.size() || text_[i] != '=') return false;
      ++i;
      skip_space(i);
      if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return false;
      // The value ends at the same kind of quote that opened it, so ">" or the other quote may
      // appear inside.
      const std::size_t close = text_.find(text_[i], i + 1);
      if (close == std::string_view::npos) return false;
      attributes_.push_back({attr_name, text_.substr(i + 1, close - i - 1)});
      i = close + 1;
    }
    pos_ = i;
    // A self-closing element has no end tag, so pushing it would make the next end tag mismatch.
    if (!self_closing) open_.push_back(name);
    // Runs only once the tag has been read to its end, so a truncated tag contributes no facts.
    examine(name);
    return true;
  }

  // A missing attribute and one that cannot be decoded look the same to the caller. If a name is
  // repeated, the first one decides.
  [[nodiscard]] std::optional<std::string> attribute(std::string_view wanted) const {
    for (const RawAttribute& a : attributes_) {
      if (a.name == wanted) return decode_attribute(a.value);
    }
    return std::nullopt;
  }

  void examine(std::string_view name) {
    // Drops a namespace prefix, so "p:MissingIndex" is recognised as "MissingIndex".
    const std::size_t colon = name.find(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local == "MissingIndexGroup") {
      const auto impact_text = attribute("Impact");
      if (!impact_text) return;
      const auto impact = parse_impact(*impact_text);
      if (!impact) return;
      // A plan may hold several groups; the highest readable impact is kept, whatever their order.
      if (!facts_.missing_index_impact || *impact > *facts_.missing_index_impact) facts_.missing_index_impact = impact;
      return;
    }
    if (local == "MissingIndex") {
      auto table = attribute("Table");
      if (!table || table->empty()) return;
      // A missing schema becomes an empty string, so the joined name then starts with the dot. The
      // name and its two halves are set together and must stay in step.
      std::string schema = attribute("Schema").value_or(std::string{});
      facts_.missing_index_table = schema + "." + *table;
      facts_.missing_index_schema_part = std::move(schema);
      facts_.missing_index_table_part = std::move(*table);
      return;
    }
    if (local == "PlanAffectingConvert") {
      // Kept in document order, repeats included; grouping is left to the reader of the facts.
      if (auto expression = attribute("Expression")) facts_.implicit_conversions.push_back(std::move(*expression));
      return;
    }
    if (local == "SpillToTempDb" || local == "HashSpillDetails" || local == "SortSpillDetails") facts_.spills = true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Names of the open elements: a heap stack, so nesting depth costs memory, not call frames.
  std::vector<std::string_view> open_{};
  std::vector<RawAttribute> attributes_{};
  PlanFacts facts_{};
};

}  // namespace

// The returned facts own their strings, so they stay valid after the text is gone.
PlanFacts read_plan_xml(std::string_view xml) { return PlanReader(xml).run(); }

}  // namespace td
