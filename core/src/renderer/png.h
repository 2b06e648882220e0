#pragma once

// PNG pictures into the rasteriser's pixmaps: RGBA with premultiplied alpha, rows from the top.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "svg/pixmap.h"

namespace pendravel::renderer {

// Decodes a PNG file of any colour type and bit depth (libspng, transparency chunks applied)
// into 8-bit RGBA and premultiplies the alpha. The error is the decoder's message, such as
// "invalid signature" or "picture size 0x0 cannot be made". Any thread.
[[nodiscard]] Result<::pendravel::svg::Pixmap> decode_png(std::span<const std::uint8_t> png);

}  // namespace pendravel::renderer
