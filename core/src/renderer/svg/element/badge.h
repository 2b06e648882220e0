#pragma once

// The badge: the embedded word-mark picture, scaled to the window and drawn over everything,
// centred horizontally in the band below the drawing's box. Always the last renderer of the
// list; it belongs to no clock element.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/element/glyph.h"

namespace pendravel::renderer::svg::element {

// Where the badge lies in the window for a picture of picture_width x picture_height: height
// g = max(1, round(min(W, H) x 0.019)), width w = round(picture_width x g / picture_height)
// (the rect's width is 1 when w is 0), x = round((W - w) / 2), y = round(H - b / 4 - g / 2)
// with b = window_height - target_height when the window is at least as tall, else 0.
GlyphRect badge_rect(std::uint32_t picture_width, std::uint32_t picture_height,
                     std::uint32_t window_width, std::uint32_t window_height,
                     std::uint32_t target_height);

class BadgeRenderer final : public ElementRenderer {
 public:
  // The embedded badge picture (badge_png(), decoded once per process).
  BadgeRenderer();
  // Another PNG file in its place; the bytes must outlive the renderer.
  explicit BadgeRenderer(std::span<const std::uint8_t> png);

  // Decodes, scales (bicubic) and uploads the picture ("Badge Texture") and makes its quad
  // ("Badge Vertices"). Errors: "Badge does not load: {}" with the decoder's message, "Badge
  // has no size"; the former texture and quad stay.
  Result<void> prepare(const PreparationContext& context) override;
  void update(gpu::Queue&, const ClockTime&) override {}
  void draw(gpu::RenderPass& pass, const ClockTime& time) const override;
  // The picture's ink on the quad it is drawn over, in the area's target.
  ScissorRect ink_scissor(const DrawArea& area) const override;
  bool is_animating() const override { return false; }
  bool rotates() const override { return false; }

  // The rect of the last successful prepare.
  std::optional<GlyphRect> rect() const { return rect_; }
  const std::optional<TextureBinding>& texture() const { return texture_; }

 private:
  enum class Source { Embedded, Given };
  Source source_;
  std::span<const std::uint8_t> png_;
  std::optional<TextureBinding> texture_;
  std::shared_ptr<gpu::Buffer> vertex_buffer_;
  std::optional<GlyphRect> rect_;
  // The quad of vertex_buffer_, in clip space.
  ClipQuad quad_;
};

}  // namespace pendravel::renderer::svg::element
