#pragma once

// A size in whole pixels: of a picture, a window, or the box a drawing is fitted into.

#include <cstdint>

namespace pendravel::svg {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

}  // namespace pendravel::svg
