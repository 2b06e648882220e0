#include "base/float_parse.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pendravel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

template <class F>
std::optional<F> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const F sign = negative ? F(-1) : F(1);
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<F>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) {
    return std::copysign(std::numeric_limits<F>::quiet_NaN(), sign);
  }

  // Check the grammar here: from_chars would also take forms such as "nan(1)" or hexadecimal.
  std::size_t i = 0;
  const std::size_t n = text.size();
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    std::size_t exponent_digits = 0;
    while (i < n && is_digit(text[i])) {
      // Saturate: any exponent beyond this already overflows or underflows every float.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  F value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + n, value);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude: the position of the first
    // non-zero digit relative to the point, shifted by the exponent.
    std::size_t lead = 0;  // index of the first non-zero digit among all the digits
    bool found = false;
    for (char c : text) {
      if (c == 'e' || c == 'E') break;
      if (!is_digit(c)) continue;
      if (c != '0') {
        found = true;
        break;
      }
      ++lead;
    }
    if (!found) return sign * F(0);
    const long long magnitude =
        static_cast<long long>(int_digits) - static_cast<long long>(lead) + exponent;
    return magnitude > 0 ? sign * std::numeric_limits<F>::infinity() : sign * F(0);
  }
  if (ec != std::errc() || end != text.data() + n) return std::nullopt;
  return sign * value;
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) { return parse_float<double>(text); }
std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }

}  // namespace pendravel
