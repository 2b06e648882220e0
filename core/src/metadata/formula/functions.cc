/*
 * Implements the language's built-in functions as plain function pointers, each taking one
 * argument Value and giving a Value or an error message from errors.h. Shared checks (fixed_tuple,
 * number_of, int_of) test the argument's shape before any work is done. Templates turn small
 * double and int64 helpers into functions of that one signature. kBuiltins maps each name to its
 * pointer, and find_builtin searches that table.
 */
#include "metadata/formula/functions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "metadata/formula/case_mapping.h"
#include "metadata/formula/errors.h"
#include "base/unicode.h"

namespace pendravel::formula {

namespace {

// The elements of an argument that must be a Tuple of exactly `length` values.
Result<TupleItems*> fixed_tuple(Value& argument, std::size_t length) {
  // The kind is checked before the length, so a non-Tuple always reports the kind error.
  if (!argument.is_tuple()) return expected_tuple(argument);
  if (argument.as_tuple().size() != length) return expected_tuple_length(length, argument);
  // The pointer refers into the caller's argument and is valid only as long as that Value is.
  return &argument.as_tuple();
}

Result<double> number_of(const Value& value) {
  if (!value.is_number()) return expected_number(value);
  return value.number();
}

Result<std::int64_t> int_of(const Value& value) {
  // Only a true Int passes: shl(1, 2.0) fails here.
  if (!value.is_int()) return expected_int(value);
  return value.as_int();
}

Result<Value> if_function(Value& argument) {
  TupleItems& items = *PENDRAVEL_TRY(fixed_tuple(argument, 3));
  if (!items[0].is_boolean()) return expected_boolean(items[0]);
  // Both branches were computed before the call, as parts of the Tuple; only the chosen one is
  // moved out. The condition must be a Boolean, so if(1, a, b) fails.
  return std::move(items[items[0].as_boolean() ? 1 : 2]);
}

// The Ints and the Floats are reduced separately, then the two results compared as Floats.
template <bool kMinimum>
Result<Value> extreme(Value& argument) {
  if (!argument.is_tuple()) return expected_tuple(argument);
  bool have_int = false;
  bool have_float = false;
  std::int64_t best_int = 0;
  double best_float = 0;
  for (const Value& item : argument.as_tuple()) {
    if (item.is_int()) {
      const std::int64_t n = item.as_int();
      // The first Int is always taken, whatever best_int's starting 0 is.
      if (!have_int || (kMinimum ? n < best_int : n > best_int)) best_int = n;
      have_int = true;
    } else if (item.is_float()) {
      const double x = item.as_float();
      // fmin and fmax pass over a NaN.
      best_float =
          !have_float ? x : (kMinimum ? std::fmin(best_float, x) : std::fmax(best_float, x));
      have_float = true;
    } else {
      return expected_number(item);
    }
  }
  if (have_int && !have_float) return Value::int_value(best_int);
  if (have_float && !have_int) return Value::float_value(best_float);
  if (!have_int) {
    // An empty Tuple, which no formula can write: the identity of the reduction.
    return Value::float_value(kMinimum ? std::numeric_limits<double>::infinity()
                                       : -std::numeric_limits<double>::infinity());
  }
  // Ties go to the Float because both comparisons are strict: min(2, 2.0) gives Float 2.0, while
  // min(3, 2.5) gives Float 2.5 and max(3, 2.5) gives Int 3.
  const double as_float = static_cast<double>(best_int);
  const bool int_wins = kMinimum ? as_float < best_float : as_float > best_float;
  return int_wins ? Value::int_value(best_int) : Value::float_value(best_float);
}

Result<Value> len_function(Value& argument) {
  if (argument.is_string()) {
    // This is the byte length of the UTF-8 text, not a count of characters: len("é") is 2.
    return Value::int_value(static_cast<std::int64_t>(argument.as_string().size()));
  }
  if (argument.is_tuple()) {
    return Value::int_value(static_cast<std::int64_t>(argument.as_tuple().size()));
  }
  return expected_one_of({ValueKind::String, ValueKind::Tuple}, argument);
}

Result<Value> typeof_function(Value& argument) {
  switch (argument.kind()) {
    case ValueKind::String:
      return Value::string("string");
    case ValueKind::Float:
      return Value::string("float");
    case ValueKind::Int:
      return Value::string("int");
    case ValueKind::Boolean:
      return Value::string("boolean");
    case ValueKind::Tuple:
      return Value::string("tuple");
    case ValueKind::Empty:
      return Value::string("empty");
  }
  // Reached only by a kind outside the listed enumerators.
  return Value::string("empty");
}

bool is_plain(const Value& value) {
  return value.is_string() || value.is_int() || value.is_float() || value.is_boolean();
}

std::unexpected<std::string> expected_plain(const Value& value) {
  return expected_one_of({ValueKind::String, ValueKind::Int, ValueKind::Float, ValueKind::Boolean},
                         value);
}

// A linear scan in which equality is values_equal, so it agrees with PlainHash and PlainEqual.
bool tuple_contains(const TupleItems& items, const Value& value) {
  for (const Value& item : items) {
    if (values_equal(item, value)) return true;
  }
  return false;
}

Result<Value> contains_function(Value& argument) {
  TupleItems& items = *PENDRAVEL_TRY(fixed_tuple(argument, 2));
  if (!items[0].is_tuple()) return expected_tuple(items[0]);
  // The needle must be plain, but the Tuple's items may be of any kind; they are only compared.
  if (!is_plain(items[1])) return expected_plain(items[1]);
  return Value::boolean(tuple_contains(items[0].as_tuple(), items[1]));
}

// Hash and equality of plain values (String, Int, Float, Boolean) that agree with
// values_equal: 0.0 and -0.0 are equal, a NaN equals nothing.
struct PlainHash {
  std::size_t operator()(const Value* v) const {
    // The kind is mixed into the hash of the payload.
    const auto kind = static_cast<std::size_t>(v->kind());
    switch (v->kind()) {
      case ValueKind::String:
        return std::hash<std::string>()(v->as_string()) ^ kind;
      case ValueKind::Float: {
        // -0.0 == 0 holds, so both zeros hash as 0.0 and land together, as values_equal requires.
        // A NaN may be stored but never matches anything.
        const double x = v->as_float() == 0 ? 0.0 : v->as_float();
        return std::hash<double>()(x) ^ kind;
      }
      case ValueKind::Int:
        return std::hash<std::int64_t>()(v->as_int()) ^ kind;
      default:
        // Reached by Booleans, since only plain values are ever put into the set or looked up in
        // it.
        return std::hash<bool>()(v->as_boolean()) ^ kind;
    }
  }
};
struct PlainEqual {
  bool operator()(const Value* a, const Value* b) const { return values_equal(*a, *b); }
};

Result<Value> contains_any_function(Value& argument) {
  TupleItems& items = *PENDRAVEL_TRY(fixed_tuple(argument, 2));
  if (!items[0].is_tuple()) return expected_tuple(items[0]);
  if (!items[1].is_tuple()) return expected_tuple(items[1]);
  const TupleItems& haystack = items[0].as_tuple();
  const TupleItems& needles = items[1].as_tuple();
  // Every element is judged, even after a match.
  for (const Value& value : needles) {
    if (!is_plain(value)) return expected_plain(value);
  }
  // Below the threshold a nested scan is used: 64 × 64 = 4096 comparisons still scan, while 65 ×
  // 64 switches to the set.
  if (haystack.size() * needles.size() <= 4096) {
    for (const Value& value : needles) {
      if (tuple_contains(haystack, value)) return Value::boolean(true);
    }
    return Value::boolean(false);
  }
  // Long tuples: a hash set keeps the search linear, so a long formula cannot stall here.
  // Only plain elements of the first Tuple can equal a plain value.
  std::unordered_set<const Value*, PlainHash, PlainEqual> set;
  for (const Value& item : haystack) {
    if (is_plain(item)) set.insert(&item);
  }
  for (const Value& value : needles) {
    if (set.contains(&value)) return Value::boolean(true);
  }
  return Value::boolean(false);
}

template <std::string (*kMapping)(std::string_view)>
Result<Value> change_case(Value& argument) {
  // kMapping comes from case_mapping.h.
  if (!argument.is_string()) return expected_string(argument);
  return Value::string(kMapping(argument.as_string()));
}

Result<Value> trim_function(Value& argument) {
  if (!argument.is_string()) return expected_string(argument);
  return Value::string(std::string(trim_white_space(argument.as_string())));
}

Result<Value> from_function(Value& argument) {
  // A String argument is moved out as it is; anything else becomes its text_form rendering.
  if (argument.is_string()) return std::move(argument);
  return Value::string(text_form(argument));
}

bool is_char_boundary(const std::string& text, std::size_t pos) {
  // A position is a boundary when it is at or past the end, or its byte is not a continuation byte
  // (10xxxxxx).
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

Result<Value> substring_function(Value& argument) {
  if (!argument.is_tuple()) return expected_tuple(argument);
  TupleItems& items = argument.as_tuple();
  // The forms are (text, start) and (text, start, end); without an end, the text's byte length is
  // used.
  if (items.size() < 2 || items.size() > 3) return expected_tuple_length_range(2, 3, argument);
  if (!items[0].is_string()) return expected_string(items[0]);
  const std::string& text = items[0].as_string();
  const std::int64_t start = PENDRAVEL_TRY(int_of(items[1]));
  std::int64_t end = static_cast<std::int64_t>(text.size());
  if (items.size() == 3) end = PENDRAVEL_TRY(int_of(items[2]));
  // The indices are byte offsets and end is exclusive, so start == end gives "". In "héllo", the é
  // takes bytes 1 and 2: substring(t, 1, 3) gives "é", while substring(t, 1, 2) fails at the
  // boundary check.
  if (start < 0 || end < 0 || start > end || end > static_cast<std::int64_t>(text.size())) {
    return invalid_index();
  }
  const auto from = static_cast<std::size_t>(start);
  const auto to = static_cast<std::size_t>(end);
  if (!is_char_boundary(text, from) || !is_char_boundary(text, to)) return invalid_index();
  return Value::string(text.substr(from, to - from));
}

template <double (*kFunction)(double)>
Result<Value> float_function(Value& argument) {
  const double x = PENDRAVEL_TRY(number_of(argument));
  // The result is always a Float, even for an Int argument: floor(3) gives 3.0.
  return Value::float_value(kFunction(x));
}

template <bool (*kTest)(double)>
Result<Value> float_test(Value& argument) {
  const double x = PENDRAVEL_TRY(number_of(argument));
  return Value::boolean(kTest(x));
}

template <double (*kFunction)(double, double)>
Result<Value> two_float_function(Value& argument) {
  TupleItems& items = *PENDRAVEL_TRY(fixed_tuple(argument, 2));
  const double a = PENDRAVEL_TRY(number_of(items[0]));
  const double b = PENDRAVEL_TRY(number_of(items[1]));
  return Value::float_value(kFunction(a, b));
}

Result<Value> abs_function(Value& argument) {
  if (argument.is_int()) {
    const std::int64_t n = argument.as_int();
    // The smallest Int has no positive counterpart and stays as it is.
    if (n == std::numeric_limits<std::int64_t>::min()) return Value::int_value(n);
    return Value::int_value(n < 0 ? -n : n);
  }
  // fabs also clears the sign of -0.0.
  if (argument.is_float()) return Value::float_value(std::fabs(argument.as_float()));
  return expected_number(argument);
}

template <std::int64_t (*kOperation)(std::int64_t, std::int64_t)>
Result<Value> two_int_function(Value& argument) {
  TupleItems& items = *PENDRAVEL_TRY(fixed_tuple(argument, 2));
  const std::int64_t a = PENDRAVEL_TRY(int_of(items[0]));
  const std::int64_t b = PENDRAVEL_TRY(int_of(items[1]));
  return Value::int_value(kOperation(a, b));
}

Result<Value> bitnot_function(Value& argument) {
  const std::int64_t n = PENDRAVEL_TRY(int_of(argument));
  // The complement is in two's complement: bitnot(0) is -1 and bitnot(5) is -6.
  return Value::int_value(~n);
}

double floor_of(double x) { return std::floor(x); }
double round_of(double x) { return std::round(x); }
double ceil_of(double x) { return std::ceil(x); }
double ln_of(double x) { return std::log(x); }
double log2_of(double x) { return std::log2(x); }
double log10_of(double x) { return std::log10(x); }
double exp_of(double x) { return std::exp(x); }
double exp2_of(double x) { return std::exp2(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double cbrt_of(double x) { return std::cbrt(x); }
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }
double tan_of(double x) { return std::tan(x); }
double asin_of(double x) { return std::asin(x); }
double acos_of(double x) { return std::acos(x); }
double atan_of(double x) { return std::atan(x); }
double sinh_of(double x) { return std::sinh(x); }
double cosh_of(double x) { return std::cosh(x); }
double tanh_of(double x) { return std::tanh(x); }
double asinh_of(double x) { return std::asinh(x); }
double acosh_of(double x) { return std::acosh(x); }
double atanh_of(double x) { return std::atanh(x); }
// Change of base by division: log(8, 2) is 3 up to rounding. Base 1 divides by log(1) = 0, giving
// an infinity, or NaN when x is also 1.
double log_of(double x, double base) { return std::log(x) / std::log(base); }
double pow_of(double x, double y) { return std::pow(x, y); }
double atan2_of(double y, double x) { return std::atan2(y, x); }
double hypot_of(double a, double b) { return std::hypot(a, b); }
bool is_nan(double x) { return std::isnan(x); }
bool is_finite(double x) { return std::isfinite(x); }
bool is_infinite(double x) { return std::isinf(x); }
bool is_normal(double x) { return std::isnormal(x); }
std::int64_t bit_and(std::int64_t a, std::int64_t b) { return a & b; }
std::int64_t bit_or(std::int64_t a, std::int64_t b) { return a | b; }
std::int64_t bit_xor(std::int64_t a, std::int64_t b) { return a ^ b; }
// Counts are taken modulo 64 (the low six bits, so -1 shifts by 63).
std::int64_t shift_left(std::int64_t a, std::int64_t b) {
  // Shifting the unsigned form keeps negative values and overflow defined, and bits pushed past
  // the top are dropped: shl(1, 63) gives the smallest Int.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << (b & 63));
}
// Since C++20, >> on a negative value is an arithmetic shift: shr(-8, 1) gives -4.
std::int64_t shift_right(std::int64_t a, std::int64_t b) { return a >> (b & 63); }

struct Entry {
  std::string_view name;
  BuiltinFunction function;
};

// Names containing "::" are matched as one whole name. Lookup stops at the first match, so a
// repeated name would shadow later entries.
constexpr std::array kBuiltins = {
    Entry{"if", if_function},
    Entry{"min", extreme<true>},
    Entry{"max", extreme<false>},
    Entry{"len", len_function},
    Entry{"typeof", typeof_function},
    Entry{"contains", contains_function},
    Entry{"contains_any", contains_any_function},
    Entry{"str::to_lowercase", change_case<to_lowercase>},
    Entry{"str::to_uppercase", change_case<to_uppercase>},
    Entry{"str::trim", trim_function},
    Entry{"str::from", from_function},
    Entry{"str::substring", substring_function},
    Entry{"floor", float_function<floor_of>},
    Entry{"round", float_function<round_of>},
    Entry{"ceil", float_function<ceil_of>},
    Entry{"math::abs", abs_function},
    Entry{"math::ln", float_function<ln_of>},
    Entry{"math::log2", float_function<log2_of>},
    Entry{"math::log10", float_function<log10_of>},
    Entry{"math::exp", float_function<exp_of>},
    Entry{"math::exp2", float_function<exp2_of>},
    Entry{"math::sqrt", float_function<sqrt_of>},
    Entry{"math::cbrt", float_function<cbrt_of>},
    Entry{"math::sin", float_function<sin_of>},
    Entry{"math::cos", float_function<cos_of>},
    Entry{"math::tan", float_function<tan_of>},
    Entry{"math::asin", float_function<asin_of>},
    Entry{"math::acos", float_function<acos_of>},
    Entry{"math::atan", float_function<atan_of>},
    Entry{"math::sinh", float_function<sinh_of>},
    Entry{"math::cosh", float_function<cosh_of>},
    Entry{"math::tanh", float_function<tanh_of>},
    Entry{"math::asinh", float_function<asinh_of>},
    Entry{"math::acosh", float_function<acosh_of>},
    Entry{"math::atanh", float_function<atanh_of>},
    Entry{"math::log", two_float_function<log_of>},
    Entry{"math::pow", two_float_function<pow_of>},
    Entry{"math::atan2", two_float_function<atan2_of>},
    Entry{"math::hypot", two_float_function<hypot_of>},
    Entry{"math::is_nan", float_test<is_nan>},
    Entry{"math::is_finite", float_test<is_finite>},
    Entry{"math::is_infinite", float_test<is_infinite>},
    Entry{"math::is_normal", float_test<is_normal>},
    Entry{"bitand", two_int_function<bit_and>},
    Entry{"bitor", two_int_function<bit_or>},
    Entry{"bitxor", two_int_function<bit_xor>},
    Entry{"bitnot", bitnot_function},
    Entry{"shl", two_int_function<shift_left>},
    Entry{"shr", two_int_function<shift_right>},
};

}  // namespace

BuiltinFunction find_builtin(std::string_view name) {
  // A linear, exact byte comparison over the table; an unknown name gives nullptr.
  for (const Entry& entry : kBuiltins) {
    if (entry.name == name) return entry.function;
  }
  return nullptr;
}

}  // namespace pendravel::formula
