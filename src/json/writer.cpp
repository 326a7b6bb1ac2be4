#include "json/writer.h"

#include "json/text.h"

namespace td::json {

void PrettyWriter::open(char bracket) {
  out_->push_back(bracket);
  ++depth_;
  has_member_ = false;
}

void PrettyWriter::close(char bracket) {
  --depth_;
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
  next_line();
  write_string(*out_, name);
  out_->append(": ", 2);
}

}  // namespace td::json
