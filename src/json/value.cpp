/*
 * Builds a Value tree from JSON text and turns a tree back into text or error wording. parse_value
 * starts a Reader and hands it to read_value, which picks the kind from one peeked byte and calls
 * itself for elements and members. write_value walks the tree in the same recursive way, and
 * describe_value uses the writers so that a message shows a scalar in its JSON form.
 */
#include "json/value.h"

#include <utility>

#include "json/reader.h"
#include "json/text.h"

namespace td::json {

// Scans from the front, so the cost grows with the member count. The pointer leads into `members`
// and is good only until that vector changes.
const Value* Value::find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

td::Result<Value> read_value(Reader& r) {
  const int c = r.peek();
  Value v;
  switch (c) {
    case '"':
      v.kind = Value::Kind::string;
      TRY_STATUS(r.string(v.text));
      return v;
    case 'n':
      r.bump();
      // bump() has taken the first letter, so just the rest of the word is checked; v is already
      // null by default.
      TRY_STATUS(r.ident("ull"));
      return v;
    case 't':
    case 'f':
      r.bump();
      TRY_STATUS(r.ident(c == 't' ? "rue" : "alse"));
      v.kind = Value::Kind::boolean;
      v.boolean = c == 't';
      return v;
    case '[': {
      TRY_STATUS(r.enter());
      v.kind = Value::Kind::array;
      bool first = true;
      while (TRY(r.next_element(first))) v.items.push_back(TRY(read_value(r)));
      TRY_STATUS(r.end_array());
      r.leave();
      return v;
    }
    case '{': {
      TRY_STATUS(r.enter());
      v.kind = Value::Kind::object;
      bool first = true;
      std::string key;
      while (TRY(r.next_key(first, key))) {
        TRY_STATUS(r.colon());
        Value member = TRY(read_value(r));
        v.members.emplace_back(std::move(key), std::move(member));
        // A moved-from string has an unspecified value; a fresh one gives next_key() an empty key
        // to fill.
        key = std::string();
      }
      TRY_STATUS(r.end_object());
      r.leave();
      return v;
    }
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    const Number n = TRY(r.number());
    // 5 lands in u64 and -5 in i64. Fields that a form does not use keep their defaults, because
    // the defaulted == compares them too.
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        v.kind = Value::Kind::integer;
        v.int_form = Value::IntForm::unsigned_integer;
        v.u64 = n.u;
        return v;
      case Number::Kind::negative_integer:
        v.kind = Value::Kind::integer;
        v.int_form = Value::IntForm::negative_integer;
        v.i64 = n.i;
        return v;
      case Number::Kind::wide_integer:
        v.kind = Value::Kind::integer;
        v.int_form = Value::IntForm::wide_integer;
        v.f64 = n.f;
        // The double may round, as 18446744073709551617 does to 2^64, so write_value() takes the
        // digits from this copy.
        v.text = std::string(n.literal);
        return v;
      case Number::Kind::floating:
        v.kind = Value::Kind::floating;
        v.f64 = n.f;
        return v;
    }
    std::unreachable();
  }
  // A negative peek is the end of the text, told apart here from a wrong byte.
  if (c < 0) return td::fail(r.peek_error("EOF while parsing a value"));
  return td::fail(r.peek_error("expected value"));
}

td::Result<Value> parse_value(std::string_view text) {
  Reader r(text);
  Value v = TRY(read_value(r));
  // Without this, `1 2` would pass as 1.
  TRY_STATUS(r.finish());
  return v;
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: out.append("null"); return;
    case Value::Kind::boolean: out.append(v.boolean ? "true" : "false"); return;
    case Value::Kind::integer:
      switch (v.int_form) {
        case Value::IntForm::unsigned_integer: write_u64(out, v.u64); return;
        case Value::IntForm::negative_integer: write_i64(out, v.i64); return;
        // Goes out unquoted and as it stands, so code that builds a wide integer by hand must put
        // a valid JSON number in `text`.
        case Value::IntForm::wide_integer: out.append(v.text); return;
      }
      std::unreachable();
    case Value::Kind::floating: write_f64(out, v.f64); return;
    case Value::Kind::string: write_string(out, v.text); return;
    case Value::Kind::array:
      out.push_back('[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i != 0) out.push_back(',');
        write_value(out, v.items[i]);
      }
      out.push_back(']');
      return;
    case Value::Kind::object:
      out.push_back('{');
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i != 0) out.push_back(',');
        write_string(out, v.members[i].first);
        out.push_back(':');
        write_value(out, v.members[i].second);
      }
      out.push_back('}');
      return;
  }
}

std::string describe_value(const Value& v) {
  std::string out;
  switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::integer:
      out = "integer `";
      // write_value() picks among the three integer forms, wide digits included.
      write_value(out, v);
      out.push_back('`');
      return out;
    case Value::Kind::floating:
      out = "floating point `";
      write_f64(out, v.f64);
      out.push_back('`');
      return out;
    case Value::Kind::string:
      out = "string ";
      write_string(out, v.text);
      return out;
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  std::unreachable();
}

std::string invalid_type(const Value& v, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(describe_value(v));
  out.append(", expected ");
  out.append(expected);
  return out;
}

}  // namespace td::json
