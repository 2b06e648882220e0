#pragma once

// The pictures built into the program: PNG files made at build time from the SVG drawings in
// this folder (badge.svg, logo.svg). Decode them with renderer/png.h.

#include <cstdint>
#include <span>

namespace pendravel::renderer::assets {

// The badge, the product's word-mark: 804 x 112 RGBA.
std::span<const std::uint8_t> badge_png();

// The logo, the three bands of the loading indicator at rest on transparency: 512 x 512 RGBA.
std::span<const std::uint8_t> logo_png();

}  // namespace pendravel::renderer::assets
