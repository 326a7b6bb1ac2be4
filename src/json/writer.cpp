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

void PrettyWriter::next_line() {
  if (has_member_) out_->push_back(',');
  out_->push_back('\n');
  indent();
  has_member_ = true;
}

void PrettyWriter::indent() {
  for (int i = 0; i < depth_; ++i) out_->append("  ");
}

void PrettyWriter::key(std::string_view name) {
  next_line();
  write_string(*out_, name);
  out_->append(": ");
}

}  // namespace td::json
