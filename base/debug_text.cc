/*
 * Turns texts, floats and durations into the forms that log lines quote. Both float forms take one
 * path: special_or_empty catches NaN and the infinities, shortest_digits gets round-trip digits
 * from std::to_chars, and plain_decimal places the point. general_debug adds the ".0" and the
 * exponent form on top of that.
 */
#include "base/debug_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace pendravel {
namespace {

// The shortest round-trip digits of a finite, non-zero value and its decimal exponent:
// value = 0.d1d2d3... * 10^(exponent + 1), that is d1.d2d3... * 10^exponent.
template <class F>
void shortest_digits(F value, std::string& digits, int& exponent) {
  // Scientific form without a precision is the shortest round-trip form: 12.5 gives "1.25e+01", so
  // the digits are "125" and the exponent is 1.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  (void)ec;
  std::string_view text(buffer, end - buffer);
  std::size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
}

// Writes digits d1d2... with exponent as a plain decimal, with at least min_fraction digits
// after the point (padding with zeros).
std::string plain_decimal(const std::string& digits, int exponent, int min_fraction) {
  std::string out;
  const int count = static_cast<int>(digits.size());
  // Digits "15" with exponent -3 give "0.", then two zeros, then "15": "0.0015".
  if (exponent < 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {
    // Digits "2" with exponent 2 give "200", or "200.0" with min_fraction 1; only this branch can
    // end without a fraction digit.
    out = digits;
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    if (min_fraction > 0) {
      out += '.';
      out.append(static_cast<std::size_t>(min_fraction), '0');
    }
  } else {
    // Digits "125" with exponent 1 give "12.5".
    out = digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
  }
  return out;
}

// An empty result means the value is finite, so callers test for emptiness before any digit work.
template <class F>
std::string special_or_empty(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return {};
}

template <class F>
std::string general_debug(F value) {
  if (auto special = special_or_empty(value); !special.empty()) return special;
  const std::string sign = std::signbit(value) ? "-" : "";
  // Zero keeps its sign and skips shortest_digits, which needs a non-zero value.
  if (value == 0) return sign + "0.0";
  std::string digits;
  int exponent = 0;
  shortest_digits(value, digits, exponent);
  const F magnitude = std::fabs(value);
  // Whole numbers always show ".0", however large; only fractions far from 1 take the exponent.
  const bool whole = std::trunc(value) == value;
  // 1.5e-7 has digits "15" and exponent -7, giving "1.5e-7"; a single digit takes no point, as in
  // "1e-5".
  if (!whole && (magnitude < static_cast<F>(1e-4) || magnitude >= static_cast<F>(1e16))) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return sign + mantissa + "e" + std::to_string(exponent);
  }
  return sign + plain_decimal(digits, exponent, 1);
}

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double value) {
  if (auto special = special_or_empty(value); !special.empty()) return special;
  const std::string sign = std::signbit(value) ? "-" : "";
  // min_fraction 0 writes whole numbers bare: 3.0 gives "3".
  if (value == 0) return sign + "0";
  std::string digits;
  int exponent = 0;
  shortest_digits(value, digits, exponent);
  return sign + plain_decimal(digits, exponent, 0);
}

std::string float_debug(double value) { return general_debug(value); }
std::string float_debug(float value) { return general_debug(value); }

std::string duration_debug(std::chrono::nanoseconds duration) {
  // Negative durations count as zero and print "0ns".
  const auto total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  int fraction_digits = 0;
  const char* unit = "ns";
  if (total >= 1'000'000'000) {
    whole = total / 1'000'000'000;
    fraction = total % 1'000'000'000;
    fraction_digits = 9;
    unit = "s";
  } else if (total >= 1'000'000) {
    whole = total / 1'000'000;
    fraction = total % 1'000'000;
    fraction_digits = 6;
    unit = "ms";
  } else if (total >= 1'000) {
    whole = total / 1'000;
    fraction = total % 1'000;
    fraction_digits = 3;
    unit = "µs";
  } else {
    whole = total;
  }
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    // The fraction is zero-padded to the unit's width before its trailing zeros go. 16205300ns
    // gives "205300", so "16.2053ms"; 1000050ns gives "000050", so "1.00005ms".
    std::string digits = fmt::format("{:0{}}", fraction, fraction_digits);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + unit;
}

}  // namespace pendravel
