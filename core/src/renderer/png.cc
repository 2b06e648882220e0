#include "renderer/png.h"

#include <fmt/format.h>
#include <spng.h>

#include <memory>

namespace pendravel::renderer {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// An 8-bit channel times alpha / 255, rounded to nearest.
std::uint8_t premultiply(std::uint8_t channel, std::uint8_t alpha) {
  const unsigned product = unsigned{channel} * alpha + 128;
  return static_cast<std::uint8_t>((product + (product >> 8)) >> 8);
}

}  // namespace

Result<::pendravel::svg::Pixmap> decode_png(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return fail("out of memory");
  // No side beyond what a pixmap may hold, and no chunk larger than the file could need: a
  // forged header cannot ask for gigabytes.
  spng_set_image_limits(ctx.get(), svg::kMaxPixmapSide, svg::kMaxPixmapSide);
  spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int error = spng_set_png_buffer(ctx.get(), png.data(), png.size())) {
    return fail(spng_strerror(error));
  }
  spng_ihdr header{};
  if (int error = spng_get_ihdr(ctx.get(), &header)) return fail(spng_strerror(error));
  std::optional<svg::Pixmap> pixmap = svg::Pixmap::create(header.width, header.height);
  if (!pixmap) {
    return fail(fmt::format("picture size {}x{} cannot be made", header.width, header.height));
  }
  std::size_t size = 0;
  if (int error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) {
    return fail(spng_strerror(error));
  }
  std::vector<std::uint8_t>& pixels = pixmap->data();
  if (size != pixels.size()) return fail(fmt::format("unexpected decoded size {}", size));
  if (int error = spng_decode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8,
                                    SPNG_DECODE_TRNS)) {
    return fail(spng_strerror(error));
  }
  // libspng gives straight alpha; the renderer's pictures are premultiplied.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::uint8_t alpha = pixels[i + 3];
    if (alpha == 255) continue;
    pixels[i] = premultiply(pixels[i], alpha);
    pixels[i + 1] = premultiply(pixels[i + 1], alpha);
    pixels[i + 2] = premultiply(pixels[i + 2], alpha);
  }
  return std::move(*pixmap);
}

}  // namespace pendravel::renderer
