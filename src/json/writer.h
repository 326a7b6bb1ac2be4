#pragma once
// The two-space indented writer state. Scalars go straight into out() after key() or element().

#include <string>
#include <string_view>

namespace td::json {

class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(&out) {}

  void begin_object() { open('{'); }
  void key(std::string_view name);
  // key() for a name with nothing to escape (ASCII from 0x20, no '"' or '\\'), as every record
  // field's name is.
  void plain_key(std::string_view name);
  void end_object() { close('}'); }

  void begin_array() { open('['); }
  void element() { next_line(); }
  void end_array() { close(']'); }

  std::string& out() { return *out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  void next_line();
  void indent();

  std::string* out_;
  int depth_ = 0;
  // Whether the innermost open object or array already holds a member. A closed container is always
  // a member of its parent, so one flag is enough.
  bool has_member_ = false;
};

}  // namespace td::json
