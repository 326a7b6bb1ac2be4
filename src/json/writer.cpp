/*
 * Appends indented JSON to the caller's string as the calls arrive, keeping just a depth and one
 * flag. key() and element() write the separator and line break that come before a member; the
 * caller then adds exactly one value. Begin and end calls must pair up, since close() simply steps
 * the depth back.
 */
#include "json/writer.h"

#include <cstring>

#include "json/buffer.h"
#include "json/text.h"
#include "json/utf8.h"

namespace td::json {

void PrettyWriter::open(char bracket) {
  out_->push_back(bracket);
  ++depth_;
  has_member_ = false;
}

void PrettyWriter::close(char bracket) {
  --depth_;
  // An empty container skips the line break and comes out as {} or [].
  if (has_member_) {
    out_->push_back('\n');
    indent();
  }
  out_->push_back(bracket);
  has_member_ = true;
}

namespace {

// A line break and the indentation of every depth the reader accepts, appended in one piece.
constexpr std::string_view kBreakAndIndent =
    "\n                                                                                                "
    "                                                                                                "
    "                                                                  ";

}  // namespace

void PrettyWriter::next_line() {
  if (has_member_) out_->push_back(',');
  // One byte for the line break and two per depth: depth 3 takes 7.
  const std::size_t width = 1 + 2 * static_cast<std::size_t>(depth_);
  if (width <= kBreakAndIndent.size()) {
    out_->append(kBreakAndIndent.substr(0, width));
  } else {
    out_->push_back('\n');
    indent();
  }
  has_member_ = true;
}

void PrettyWriter::indent() { out_->append(2 * static_cast<std::size_t>(depth_), ' '); }

void PrettyWriter::key(std::string_view name) {
  if (detail::plain_run_end(name, 0) != name.size()) {
    next_line();
    write_string(*out_, name);
    out_->append(": ", 2);
    return;
  }
  plain_key(name);
}

void PrettyWriter::plain_key(std::string_view name) {
  // The separator, line break, indentation and quoted key in one piece: a file is mostly keys.
  const bool comma = has_member_;
  const std::size_t indent = 2 * static_cast<std::size_t>(depth_);
  // The size must equal what the lambda writes; the 4 is two quotes, colon and space. A second key
  // `id` at depth 1 takes 1 + 1 + 2 + 2 + 4 = 10 bytes.
  detail::append_filled(*out_, (comma ? 1 : 0) + 1 + indent + name.size() + 4, [&](char* p) {
    if (comma) *p++ = ',';
    *p++ = '\n';
    std::memset(p, ' ', indent);
    p += indent;
    *p++ = '"';
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    *p = ' ';
  });
  has_member_ = true;
}

}  // namespace td::json
