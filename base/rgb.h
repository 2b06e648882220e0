#pragma once

#include <cstdint>

namespace pendravel {

// A colour of three 8-bit channels. Its text form, "#rrggbb" in lower case, is written and read
// by format_color and parse_color (core settings).
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace pendravel
