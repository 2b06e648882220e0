#include "renderer/svg/element/badge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "renderer/assets/pictures.h"
#include "renderer/png.h"

namespace pendravel::renderer::svg::element {
namespace {

// Rounds half away from zero into an unsigned 32-bit integer, saturating; NaN gives 0.
std::uint32_t round_to_u32(float value) {
  if (!(value > 0)) return 0;
  const float rounded = std::round(value);
  if (rounded >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// The embedded picture, decoded once per process: every pass makes a new badge renderer, and
// decoding costs about a third of the badge's prepare.
const Result<raster::Pixmap>& embedded_badge() {
  static const Result<raster::Pixmap> decoded = decode_png(assets::badge_png());
  return decoded;
}

}  // namespace

GlyphRect badge_rect(std::uint32_t picture_width, std::uint32_t picture_height,
                     std::uint32_t window_width, std::uint32_t window_height,
                     std::uint32_t target_height) {
  const float w_window = static_cast<float>(window_width);
  const float h_window = static_cast<float>(window_height);
  const float side = static_cast<float>(std::min(window_width, window_height));
  const std::uint32_t g = round_to_u32(std::max(std::round(side * 0.019f), 1.0f));
  const std::uint32_t w = round_to_u32(static_cast<float>(picture_width) * static_cast<float>(g) /
                                       static_cast<float>(picture_height));
  const std::int32_t x = round_to_i32((w_window - static_cast<float>(w)) * 0.5f);
  const std::uint32_t band = window_height >= target_height ? window_height - target_height : 0;
  const std::int32_t y = round_to_i32(h_window - static_cast<float>(band) * 0.5f * 0.5f -
                                      0.5f * static_cast<float>(g));
  return GlyphRect{.x = x, .y = y, .width = std::max<std::uint32_t>(w, 1), .height = g};
}

BadgeRenderer::BadgeRenderer() : source_(Source::Embedded) {}

BadgeRenderer::BadgeRenderer(std::span<const std::uint8_t> png)
    : source_(Source::Given), png_(png) {}

Result<void> BadgeRenderer::prepare(const PreparationContext& context) {
  std::optional<Result<raster::Pixmap>> own;
  const Result<raster::Pixmap>& decoded =
      source_ == Source::Embedded ? embedded_badge() : own.emplace(decode_png(png_));
  if (!decoded) return fail(fmt::format("Badge does not load: {}", decoded.error()));
  const GlyphRect rect = badge_rect(decoded->width(), decoded->height(), context.window_width,
                                    context.window_height, context.target_height);
  // A badge wider than the device's largest texture is made at the largest size that fits,
  // with the same aspect, and stretched over the same rect.
  const auto [width, height] = shrink_to_side({rect.width, rect.height}, context.max_picture_side);
  std::optional<raster::Pixmap> scaled = raster::Pixmap::create(width, height);
  if (!scaled) return fail("Badge has no size");
  // draw_pixmap filters with CAIRO_FILTER_BEST, a Catmull-Rom bicubic kernel at any scale;
  // CAIRO_FILTER_GOOD would switch to a box filter for a picture shrunk this far (about ten
  // times at 1080 pixels), which blurs the letters' edges.
  raster::draw_pixmap(*scaled, *decoded, 0, 0,
                      static_cast<float>(width) / static_cast<float>(decoded->width()),
                      static_cast<float>(height) / static_cast<float>(decoded->height()));
  TextureBinding texture = PENDRAVEL_TRY(try_create_texture_bind_group(
      *context.device, *context.queue, *scaled, "Badge Texture", find_ink_box(*scaled)));
  const ClipQuad quad = glyph_clip_quad(rect, context.window_width, context.window_height);
  const auto vertices = quad_vertices(quad);
  gpu::BufferInitDescriptor desc;
  desc.label = "Badge Vertices";
  desc.contents = vertices;
  desc.usage = gpu::BufferUsage::Vertex;
  std::shared_ptr<gpu::Buffer> buffer = PENDRAVEL_TRY(context.device->create_buffer_init(desc));
  texture_ = std::move(texture);
  vertex_buffer_ = std::move(buffer);
  rect_ = rect;
  quad_ = quad;
  return {};
}

void BadgeRenderer::draw(gpu::RenderPass& pass, const ClockTime&) const {
  if (!texture_ || !vertex_buffer_) return;
  pass.set_vertex_buffer(0, vertex_buffer_);
  pass.set_bind_group(0, texture_->bind_group);
  pass.draw_indexed(6, 1, 0, 0, 0);
}

ScissorRect BadgeRenderer::ink_scissor(const DrawArea& area) const {
  if (!texture_ || !vertex_buffer_) return {};
  // The quad drawn, where it lands in this target: after a resize without a new prepare it
  // follows the window, and so does its scissor.
  return renderer::ink_scissor(texture_->ink,
                               quad_in_target(quad_, area.target_width, area.target_height),
                               area.target_width, area.target_height);
}

}  // namespace pendravel::renderer::svg::element
