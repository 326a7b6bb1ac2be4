#pragma once
// The field-list framework: one RecordDesc per record drives the compact writer, the indented writer,
// the object- and array-form reader over text and the reader over an already parsed Value.
//
//   template <> struct td::json::RecordDesc<td::Setting> {
//     static constexpr std::string_view name = "Setting";
//     static constexpr auto fields = std::make_tuple(td::json::field("name", &td::Setting::name), ...);
//   };
//   template <> struct td::json::EnumDesc<td::Engine> {
//     static constexpr std::array<std::string_view, 2> names{"sql_server", "postgres"};
//   };
//
// Reading from a Value gives the texts of reading from text without the position, except for an
// array form with extra values: its length is known, so it is "invalid length {n}, expected fewer
// elements in array" where text reading says "trailing characters".
//
// A member is required unless it is a std::optional (missing key or null give none) or is declared
// with defaulted() (missing key keeps the default-constructed record's value; null is still refused;
// in the array form a missing place at the end takes the default too) or defaulted_in_object() (the
// same, but the array form must still hold its place).
//
// Other leaf types plug in by specialising Codec<T> with:
//   static void write(std::string& out, const T& v);             compact
//   static void write_pretty(PrettyWriter& w, const T& v);       indented (scalars: write(w.out(), v))
//   static td::Result<T> read(Reader& r);                         the value at the reader, with position
//   static td::Result<T> from_value(const Value& v);              same texts, no position
//   static std::string expected();                                the expected-type text

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/result.h"
#include "json/text.h"
#include "json/time.h"
#include "json/value.h"
#include "json/writer.h"

namespace td::json {

template <class T>
struct RecordDesc;
template <class E>
struct EnumDesc;
template <class T>
struct Codec;

template <class T, class M>
struct Field {
  std::string_view name{};
  M T::*member = nullptr;
  bool is_defaulted = false;
  // Whether the default also fills a place missing at the end of the array form.
  bool defaults_in_array = true;
  // Whether the writers leave the member out while it holds its default, so files that never
  // use a late addition keep the form they had before it.
  bool omit_default = false;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return Field<T, M>{name, member, false, false};
}

template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*member) {
  return Field<T, M>{name, member, true, true};
}

// Defaulted, and written only when it differs from its default.
template <class T, class M>
constexpr Field<T, M> written_when_set(std::string_view name, M T::*member) {
  return Field<T, M>{name, member, true, true, true};
}

// Defaulted when its key is missing from the object form, but positional like any required member
// in the array form.
template <class T, class M>
constexpr Field<T, M> defaulted_in_object(std::string_view name, M T::*member) {
  return Field<T, M>{name, member, true, false};
}

template <class T>
concept Record = requires {
  RecordDesc<T>::name;
  RecordDesc<T>::fields;
};

template <class E>
concept Enumeration = std::is_enum_v<E> && requires { EnumDesc<E>::names; };

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class F>
struct field_member;
template <class T, class M>
struct field_member<Field<T, M>> {
  using type = M;
};
template <class F>
using member_t = typename field_member<std::remove_cvref_t<F>>::type;

// Non-template pieces of the leaf codecs, in record.cpp.
[[nodiscard]] td::Result<std::string> string_from_value(const Value& v, std::string_view expected);
[[nodiscard]] td::Result<bool> bool_from_value(const Value& v);
[[nodiscard]] td::Result<std::uint64_t> unsigned_from_value(const Value& v, std::uint64_t max,
                                                            std::string_view expected);
[[nodiscard]] td::Result<std::int64_t> i64_from_value(const Value& v);
[[nodiscard]] td::Result<double> f64_from_value(const Value& v);
[[nodiscard]] td::Result<td::UtcTime> time_from_value(const Value& v);
[[nodiscard]] td::Result<td::UtcTime> read_time(Reader& r);
[[nodiscard]] std::string unknown_variant(std::string_view word, const std::string_view* names, std::size_t count);
[[nodiscard]] std::string struct_length_text(std::size_t index, std::string_view name, std::size_t count);
// "invalid length {count}, expected fewer elements in array".
[[nodiscard]] std::string too_many_text(std::size_t count);

inline constexpr std::string_view TIME_EXPECTED = "an RFC 3339 formatted date and time string";

}  // namespace detail

namespace detail {

template <class T>
concept ReadsInPlace = requires(Reader& r, T& out) { Codec<T>::read_into(r, out); };

// The value at the reader into `out`: in place where the codec can, else by assignment.
template <class T>
[[nodiscard]] td::Status read_into(Reader& r, T& out) {
  if constexpr (ReadsInPlace<T>) {
    return Codec<T>::read_into(r, out);
  } else {
    out = TRY(Codec<T>::read(r));
    return {};
  }
}

}  // namespace detail

// ---- Enumerations ----------------------------------------------------------------------------

template <Enumeration E>
[[nodiscard]] constexpr std::string_view variant_name(E e) {
  return EnumDesc<E>::names[static_cast<std::size_t>(e)];
}

// "unknown variant `{name}`, expected `a` or `b`" when `name` is not a variant; no position.
template <Enumeration E>
[[nodiscard]] td::Result<E> match_variant(std::string_view name) {
  const auto& names = EnumDesc<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return td::fail(detail::unknown_variant(name, names.data(), names.size()));
}

template <Enumeration E>
struct Codec<E> {
  static std::string expected() { return "string or map"; }

  static void write(std::string& out, const E& v) { write_string(out, variant_name(v)); }
  static void write_pretty(PrettyWriter& w, const E& v) { write(w.out(), v); }

  [[nodiscard]] static td::Result<E> read(Reader& r) {
    const int c = r.peek();
    if (c == '"') {
      std::string word;
      TRY_STATUS(r.string(word));
      auto e = match_variant<E>(word);
      if (!e) return td::fail(r.error(e.error()));
      return *e;
    }
    if (c < 0) return td::fail(r.peek_error("EOF while parsing a value"));
    if (c != '{') return td::fail(r.peek_error("expected value"));

    TRY_STATUS(r.enter());
    const int k = r.peek();
    if (k < 0) return td::fail(r.peek_error("EOF while parsing a value"));
    if (k == '}') return td::fail(r.peek_error("expected value"));
    if (k != '"') return td::fail(r.peek_error("key must be a string"));
    std::string word;
    TRY_STATUS(r.string(word));
    auto e = match_variant<E>(word);
    if (!e) return td::fail(r.error(e.error()));
    TRY_STATUS(r.colon());
    if (!TRY(r.read_null())) return td::fail(r.invalid_type("unit"));
    const int end = r.peek();
    if (end < 0) return td::fail(r.peek_error("EOF while parsing an object"));
    if (end != '}') return td::fail(r.peek_error("expected value"));
    r.bump();
    r.leave();
    return *e;
  }

  [[nodiscard]] static td::Result<E> from_value(const Value& v) {
    if (v.kind == Value::Kind::string) return match_variant<E>(v.text);
    if (v.kind != Value::Kind::object) return td::fail(invalid_type(v, expected()));
    if (v.members.size() != 1) return td::fail("invalid value: map, expected map with a single key");
    const E e = TRY(match_variant<E>(v.members.front().first));
    if (v.members.front().second.kind != Value::Kind::null)
      return td::fail(invalid_type(v.members.front().second, "unit"));
    return e;
  }
};

// ---- Leaf types ------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static void write_pretty(PrettyWriter& w, const std::string& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<std::string> read(Reader& r) { return r.read_string(); }
  // Decodes straight into the member, with read()'s messages.
  [[nodiscard]] static td::Status read_into(Reader& r, std::string& out) {
    if (r.peek() != '"') return td::fail(r.invalid_type("a string"));
    out.clear();
    return r.string(out);
  }
  [[nodiscard]] static td::Result<std::string> from_value(const Value& v) {
    return detail::string_from_value(v, "a string");
  }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static void write(std::string& out, const bool& v) { out += v ? "true" : "false"; }
  static void write_pretty(PrettyWriter& w, const bool& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<bool> read(Reader& r) { return r.read_bool(); }
  [[nodiscard]] static td::Result<bool> from_value(const Value& v) { return detail::bool_from_value(v); }
};

namespace detail {

template <class U, std::uint64_t Max, const std::string_view& Expected>
struct UnsignedCodec {
  static std::string expected() { return std::string(Expected); }
  static void write(std::string& out, const U& v) { write_u64(out, v); }
  static void write_pretty(PrettyWriter& w, const U& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<U> read(Reader& r) {
    const std::uint64_t n = TRY(r.read_unsigned(Max, Expected));
    return static_cast<U>(n);
  }
  [[nodiscard]] static td::Result<U> from_value(const Value& v) {
    const std::uint64_t n = TRY(unsigned_from_value(v, Max, Expected));
    return static_cast<U>(n);
  }
};

inline constexpr std::string_view U16_TEXT = "u16";
inline constexpr std::string_view U32_TEXT = "u32";
inline constexpr std::string_view U64_TEXT = "u64";

}  // namespace detail

template <>
struct Codec<std::uint16_t> : detail::UnsignedCodec<std::uint16_t, 0xFFFFu, detail::U16_TEXT> {};
template <>
struct Codec<std::uint32_t> : detail::UnsignedCodec<std::uint32_t, 0xFFFF'FFFFu, detail::U32_TEXT> {};
template <>
struct Codec<std::uint64_t> : detail::UnsignedCodec<std::uint64_t, ~std::uint64_t{0}, detail::U64_TEXT> {};

template <>
struct Codec<std::int64_t> {
  static std::string expected() { return "i64"; }
  static void write(std::string& out, const std::int64_t& v) { write_i64(out, v); }
  static void write_pretty(PrettyWriter& w, const std::int64_t& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<std::int64_t> read(Reader& r) { return r.read_i64(); }
  [[nodiscard]] static td::Result<std::int64_t> from_value(const Value& v) { return detail::i64_from_value(v); }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static void write(std::string& out, const double& v) { write_f64(out, v); }
  static void write_pretty(PrettyWriter& w, const double& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<double> read(Reader& r) { return r.read_f64(); }
  [[nodiscard]] static td::Result<double> from_value(const Value& v) { return detail::f64_from_value(v); }
};

template <>
struct Codec<td::UtcTime> {
  static std::string expected() { return std::string(detail::TIME_EXPECTED); }
  static void write(std::string& out, const td::UtcTime& v) {
    out.push_back('"');
    write_rfc3339(out, v);
    out.push_back('"');
  }
  static void write_pretty(PrettyWriter& w, const td::UtcTime& v) { write(w.out(), v); }
  [[nodiscard]] static td::Result<td::UtcTime> read(Reader& r) { return detail::read_time(r); }
  [[nodiscard]] static td::Result<td::UtcTime> from_value(const Value& v) { return detail::time_from_value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
  static void write_pretty(PrettyWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write_pretty(w, *v);
    } else {
      w.out() += "null";
    }
  }
  [[nodiscard]] static td::Result<std::optional<T>> read(Reader& r) {
    if (TRY(r.read_null())) return std::optional<T>{};
    return std::optional<T>(TRY(Codec<T>::read(r)));
  }
  [[nodiscard]] static td::Result<std::optional<T>> from_value(const Value& v) {
    if (v.kind == Value::Kind::null) return std::optional<T>{};
    return std::optional<T>(TRY(Codec<T>::from_value(v)));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out.push_back(',');
      Codec<T>::write(out, v[i]);
    }
    out.push_back(']');
  }
  static void write_pretty(PrettyWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) {
      w.element();
      Codec<T>::write_pretty(w, e);
    }
    w.end_array();
  }
  [[nodiscard]] static td::Result<std::vector<T>> read(Reader& r) {
    std::vector<T> out;
    TRY_STATUS(read_into(r, out));
    return out;
  }
  // Each element is read where it will stay; a record element starts as T{}, as read() makes it.
  [[nodiscard]] static td::Status read_into(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return td::fail(r.invalid_type("a sequence"));
    TRY_STATUS(r.enter());
    out.clear();
    bool first = true;
    while (TRY(r.next_element(first))) {
      if constexpr (Record<T>) {
        TRY_STATUS(Codec<T>::read_fresh(r, out.emplace_back()));
      } else {
        TRY_STATUS(detail::read_into(r, out.emplace_back()));
      }
    }
    TRY_STATUS(r.end_array());
    r.leave();
    return {};
  }
  [[nodiscard]] static td::Result<std::vector<T>> from_value(const Value& v) {
    if (v.kind != Value::Kind::array) return td::fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const Value& e : v.items) out.push_back(TRY(Codec<T>::from_value(e)));
    return out;
  }
};

// ---- Records ---------------------------------------------------------------------------------

template <Record T>
struct Codec<T> {
  using Fields = std::remove_cvref_t<decltype(RecordDesc<T>::fields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;
  using Indexes = std::make_index_sequence<N>;

  static std::string expected() { return "struct " + std::string(RecordDesc<T>::name); }

  static void write(std::string& out, const T& v) {
    out.push_back('{');
    std::apply(
        [&](const auto&... f) {
          bool first = true;
          ((skipped(f, v) ? void() : (write_key(out, first, f.name), Codec<detail::member_t<decltype(f)>>::write(out, v.*(f.member)))), ...);
        },
        RecordDesc<T>::fields);
    out.push_back('}');
  }

  static void write_pretty(PrettyWriter& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((skipped(f, v) ? void() : (w.plain_key(f.name), Codec<detail::member_t<decltype(f)>>::write_pretty(w, v.*(f.member)))), ...);
        },
        RecordDesc<T>::fields);
    w.end_object();
  }

  [[nodiscard]] static td::Result<T> read(Reader& r) {
    T out{};
    TRY_STATUS(read_fresh(r, out));
    return out;
  }

  // read() into `out`, which must hold T{}: what a missing defaulted member keeps.
  [[nodiscard]] static td::Status read_fresh(Reader& r, T& out) {
    const int c = r.peek();
    if (c == '{') return read_object(r, out, Indexes{});
    if (c == '[') return read_array(r, out, Indexes{});
    return td::fail(r.invalid_type(expected()));
  }

  [[nodiscard]] static td::Result<T> from_value(const Value& v) {
    if (v.kind == Value::Kind::object) return object_from_value(v, Indexes{});
    if (v.kind == Value::Kind::array) return array_from_value(v, Indexes{});
    return td::fail(invalid_type(v, expected()));
  }

 private:
  template <class F>
  static bool skipped(const F& f, const T& v) {
    // Only plain values: a container's == compiles for element types that have none.
    using M = detail::member_t<F>;
    if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string> ||
                  std::is_same_v<M, std::optional<std::string>>) {
      return f.omit_default && v.*(f.member) == M{};
    } else {
      return false;
    }
  }

  static void write_key(std::string& out, bool& first, std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, name);
    out.push_back(':');
  }

  template <std::size_t I>
  static constexpr const auto& field_at() {
    return std::get<I>(RecordDesc<T>::fields);
  }

  template <std::size_t I>
  using member_at = detail::member_t<decltype(std::get<I>(RecordDesc<T>::fields))>;

  template <std::size_t... I>
  static std::size_t index_of(std::string_view key, std::index_sequence<I...>) {
    std::size_t found = N;
    (void)((field_at<I>().name == key ? (found = I, true) : false) || ...);
    return found;
  }

  template <std::size_t... I>
  static constexpr std::array<std::string_view, N> names_of(std::index_sequence<I...>) {
    return {field_at<I>().name...};
  }
  static constexpr std::array<std::string_view, N> kNames = names_of(Indexes{});

  static constexpr bool names_are_distinct() {
    for (std::size_t a = 0; a < N; ++a) {
      for (std::size_t b = a + 1; b < N; ++b) {
        if (kNames[a] == kNames[b]) return false;
      }
    }
    return true;
  }
  // Keys are matched against the expected name without a scan, which needs names a file holds as they are.
  static constexpr bool names_are_plain() {
    for (const std::string_view name : kNames) {
      for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') return false;
      }
    }
    return true;
  }
  // The guess below may only pick the one field of a name.
  static_assert(names_are_distinct(), "two fields of one record share a key");
  static_assert(names_are_plain(), "a field name needs escaping in JSON");

  // Files list the members in field order, so the one after the last is tried first.
  static std::size_t index_after(std::string_view key, std::size_t guess) {
    if (guess < N && kNames[guess] == key) return guess;
    for (std::size_t i = 0; i < N; ++i) {
      if (kNames[i] == key) return i;
    }
    return N;
  }

  template <std::size_t I>
  [[nodiscard]] static td::Status read_member(Reader& r, T& out) {
    return detail::read_into(r, out.*(field_at<I>().member));
  }

  // The reader of each member by its index, so a key costs one jump rather than a chain of tests.
  template <std::size_t... I>
  static constexpr std::array<td::Status (*)(Reader&, T&), N> kMemberReaders = {&read_member<I>...};

  template <std::size_t I>
  [[nodiscard]] static td::Status member_from_value(const Value& v, T& out) {
    out.*(field_at<I>().member) = TRY(Codec<member_at<I>>::from_value(v));
    return {};
  }

  // Fills unmet optional members with none and names the first unmet required one.
  template <std::size_t... I>
  static std::string first_missing(const std::array<bool, N>& seen, T& out, std::index_sequence<I...>) {
    std::string missing;
    (
        [&] {
          if (seen[I]) return;
          if constexpr (detail::is_optional<member_at<I>>::value) {
            if (!field_at<I>().is_defaulted) out.*(field_at<I>().member) = std::nullopt;
          } else {
            if (!field_at<I>().is_defaulted && missing.empty()) missing = field_at<I>().name;
          }
        }(),
        ...);
    return missing;
  }

  template <std::size_t... I>
  [[nodiscard]] static td::Status read_object(Reader& r, T& out, std::index_sequence<I...> seq) {
    TRY_STATUS(r.enter());
    std::array<bool, N> seen{};
    std::string scratch;
    std::string_view key;
    std::size_t guess = 0;
    bool first = true;
    bool is_guess = false;
    while (TRY(r.next_key_view(first, guess < N ? kNames[guess] : std::string_view(), scratch, key, is_guess))) {
      const std::size_t idx = is_guess ? guess : index_after(key, guess);
      if (idx == N) {
        TRY_STATUS(r.colon());
        TRY_STATUS(r.skip_value());
        continue;
      }
      if (seen[idx]) return td::fail(r.error("duplicate field `" + std::string(key) + "`"));
      seen[idx] = true;
      guess = idx + 1;
      TRY_STATUS(r.colon());
      TRY_STATUS(kMemberReaders<I...>[idx](r, out));
    }
    TRY_STATUS(r.end_object());
    r.leave();
    const std::string missing = first_missing(seen, out, seq);
    if (!missing.empty()) return td::fail(r.error("missing field `" + missing + "`"));
    return {};
  }

  template <std::size_t... I>
  [[nodiscard]] static td::Status read_array(Reader& r, T& out, std::index_sequence<I...>) {
    TRY_STATUS(r.enter());
    bool first = true;
    td::Status st{};
    const auto step = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> td::Status {
      if (!TRY(r.next_element(first))) {
        if (field_at<J>().is_defaulted && field_at<J>().defaults_in_array) return {};
        r.bump();  // the "]" under the cursor: the length is known only once the array has ended
        return td::fail(r.error(detail::struct_length_text(J, RecordDesc<T>::name, N)));
      }
      return read_member<J>(r, out);
    };
    (void)((st = step(std::integral_constant<std::size_t, I>{})).has_value() && ...);
    TRY_STATUS(std::move(st));
    TRY_STATUS(r.end_array());
    r.leave();
    return {};
  }

  template <std::size_t... I>
  [[nodiscard]] static td::Result<T> object_from_value(const Value& v, std::index_sequence<I...> seq) {
    T out{};
    std::array<bool, N> seen{};
    for (const auto& [key, member] : v.members) {
      const std::size_t idx = index_of(key, seq);
      if (idx == N) continue;
      if (seen[idx]) return td::fail("duplicate field `" + key + "`");
      seen[idx] = true;
      td::Status st{};
      (void)((idx == I ? (st = member_from_value<I>(member, out), true) : false) || ...);
      TRY_STATUS(std::move(st));
    }
    const std::string missing = first_missing(seen, out, seq);
    if (!missing.empty()) return td::fail("missing field `" + missing + "`");
    return out;
  }

  template <std::size_t... I>
  [[nodiscard]] static td::Result<T> array_from_value(const Value& v, std::index_sequence<I...>) {
    T out{};
    std::size_t next = 0;
    td::Status st{};
    const auto step = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> td::Status {
      if (next == v.items.size()) {
        if (field_at<J>().is_defaulted && field_at<J>().defaults_in_array) return {};
        return td::fail(detail::struct_length_text(J, RecordDesc<T>::name, N));
      }
      return member_from_value<J>(v.items[next++], out);
    };
    (void)((st = step(std::integral_constant<std::size_t, I>{})).has_value() && ...);
    TRY_STATUS(std::move(st));
    // Unlike text, a parsed array's length is known up front, so the count is what is reported.
    if (next != v.items.size()) return td::fail(detail::too_many_text(v.items.size()));
    return out;
  }
};

// ---- Entry points ----------------------------------------------------------------------------

template <class T>
void write_compact(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
void write_pretty(PrettyWriter& w, const T& v) {
  Codec<T>::write_pretty(w, v);
}

template <class T>
[[nodiscard]] std::string to_compact(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

// Two-space indented, no trailing line feed.
template <class T>
[[nodiscard]] std::string to_pretty(const T& v) {
  std::string out;
  PrettyWriter w(out);
  Codec<T>::write_pretty(w, v);
  return out;
}

template <class T>
[[nodiscard]] td::Result<T> read(Reader& r) {
  return Codec<T>::read(r);
}

template <class T>
[[nodiscard]] td::Result<T> from_text(std::string_view text) {
  Reader r(text);
  T v = TRY(Codec<T>::read(r));
  TRY_STATUS(r.finish());
  return v;
}

template <class T>
[[nodiscard]] td::Result<T> from_value(const Value& v) {
  return Codec<T>::from_value(v);
}

}  // namespace td::json
