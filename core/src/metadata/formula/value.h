#pragma once

// The values of the formula language: what every sub-expression of a formula evaluates to,
// with the equality the operators use and the two text forms the messages quote.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pendravel::formula {

// The six kinds, in the order of Value's alternatives.
enum class ValueKind : std::uint8_t { String, Float, Int, Boolean, Tuple, Empty };

// "String", "Float", "Int", "Boolean", "Tuple", "Empty": the names the messages use.
std::string_view kind_name(ValueKind kind);

struct Value;
using TupleItems = std::vector<Value>;

struct EmptyValue {};

struct Value {
  using Data = std::variant<std::string, double, std::int64_t, bool, TupleItems, EmptyValue>;
  Data data;

  Value() : data(EmptyValue{}) {}
  static Value string(std::string s) { return Value(std::move(s)); }
  static Value float_value(double x) { return Value(x); }
  static Value int_value(std::int64_t n) { return Value(n); }
  static Value boolean(bool b) { return Value(b); }
  static Value tuple(TupleItems items) { return Value(std::move(items)); }
  static Value empty() { return Value(); }

  ValueKind kind() const { return static_cast<ValueKind>(data.index()); }
  bool is_string() const { return data.index() == 0; }
  bool is_float() const { return data.index() == 1; }
  bool is_int() const { return data.index() == 2; }
  bool is_boolean() const { return data.index() == 3; }
  bool is_tuple() const { return data.index() == 4; }
  bool is_empty() const { return data.index() == 5; }
  bool is_number() const { return is_float() || is_int(); }

  // Only valid for the matching kind.
  const std::string& as_string() const { return *std::get_if<std::string>(&data); }
  std::string& as_string() { return *std::get_if<std::string>(&data); }
  double as_float() const { return *std::get_if<double>(&data); }
  std::int64_t as_int() const { return *std::get_if<std::int64_t>(&data); }
  bool as_boolean() const { return *std::get_if<bool>(&data); }
  const TupleItems& as_tuple() const { return *std::get_if<TupleItems>(&data); }
  TupleItems& as_tuple() { return *std::get_if<TupleItems>(&data); }

  // An Int or a Float as a Float; only valid when is_number().
  double number() const { return is_int() ? static_cast<double>(as_int()) : as_float(); }

 private:
  explicit Value(Data d) : data(std::move(d)) {}
};

// Same kind and equal contents: texts byte for byte, floats by IEEE equality (a NaN equals
// nothing), tuples element by element. An Int never equals a Float.
bool values_equal(const Value& a, const Value& b);

// The text form: "ab" with its quotes for a String, 0.5, 3, true, (1, "a"), ().
std::string text_form(const Value& value);
// The debug form: String("ab"), Float(2.0), Int(3), Boolean(true), Tuple([Int(1)]), Empty.
// Whole Floats always end in ".0" (1e16 is Float(10000000000000000.0)).
std::string debug_form(const Value& value);

}  // namespace pendravel::formula
