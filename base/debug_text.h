#pragma once

// The text forms that log lines and messages quote: texts between double quotes with backslash
// escapes, floats in their shortest round-trip form, durations with the largest fitting unit.

#include <chrono>
#include <string>
#include <string_view>

namespace pendravel {

// "a \"b\"\n" style: double quotes around the text; backslash, double quote, tab, carriage
// return, line feed and NUL escaped as \\ \" \t \r \n \0; every other character that cannot
// be printed, ASCII or not, as \u{…} with its code in lower-case hexadecimal: controls (\u{1b},
// \u{85}), format characters (\u{200b}), line and paragraph separators, spaces other than the
// blank (\u{a0}), private-use and unassigned code points. Printable characters (combining
// marks included), the blank and the single quote stay as they are. A byte that is not part of
// valid UTF-8 is written \xff.
std::string quote_debug(std::string_view text);

// Shortest decimal that reads back as the same number, never with an exponent; whole numbers
// without a fraction ("3", "0.5", "-0"); "NaN", "inf", "-inf".
std::string float_text(double value);

// Shortest round-trip form with at least one fractional digit ("200.0", "12.5",
// "10000000000000000.0"); a fraction below 1e-4 in exponent form ("1.5e-7"); "NaN", "inf",
// "-inf".
std::string float_debug(double value);
std::string float_debug(float value);

// The largest fitting unit of s, ms, µs and ns, with no trailing zeros: "1.5s", "300ms",
// "16.2053ms", "0ns".
std::string duration_debug(std::chrono::nanoseconds duration);

}  // namespace pendravel
