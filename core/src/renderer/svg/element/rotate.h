#pragma once

// The rotate renderer: one group of the drawing turned about a point by the angle its formula
// gives. The group is rasterised once per window size into a picture of the fitted drawing's
// size, where it lies in the drawing; each frame only its texture coordinates turn, on the GPU
// (the Dynamic Pipeline), from an 80-byte transform uniform.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "renderer/ring_cover.h"
#include "renderer/svg/element/element_renderer.h"

namespace pendravel::renderer::svg::element {

// The transform uniform for an angle in degrees (positive: clockwise on the screen), 80 bytes,
// little-endian 32-bit floats: with a = angle x -0.017453292, the column-major matrix
// (cos a, -sin a, 0, 0), (sin a, cos a, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1), then pivot_uv x and
// y, aspect, 0.
std::array<std::byte, kTransformUniformSize> rotate_transform_uniform(float angle,
                                                                      raster::Point pivot_uv,
                                                                      float aspect);

class RotateRenderer final : public ElementRenderer {
 public:
  // The element must have a Rotate transform (a broken invariant otherwise: the factory picks
  // the kind). No GPU resources; pivot_uv (0.5, 0.5), aspect 1.0.
  explicit RotateRenderer(metadata::ClockElement clock_element);

  // Rasterises the group with render_element in the context's picture box (the target size, each
  // side at most the device's largest) ("{} Texture"), makes the
  // uniform buffer ("{} Transform Buffer") and its bind group ("{} Transform Bind Group"). The
  // rasteriser's error is the answer; the former resources stay.
  Result<void> prepare(const PreparationContext& context) override;
  // Writes the uniform for the angle formula's value (0 for a failing or non-numeric formula).
  void update(gpu::Queue& queue, const ClockTime& time) override;
  // Group 0 the texture, group 1 the transform with the dynamic offset 0, six indices.
  void draw(gpu::RenderPass& pass, const ClockTime& time) const override;
  // The box of the circle that the picture's ink sweeps about the pivot, on the layer quad.
  ScissorRect ink_scissor(const DrawArea& area) const override;
  // The rects of ring_cover (kRingStrips strips) about the ring between the nearest and the
  // farthest ink from the pivot, on the layer quad, inside ink_scissor(area): the one box when
  // the ink reaches the pivot or the rects would not pay for their draws; none unprepared.
  std::vector<ScissorRect> ink_cover(const DrawArea& area) const override;
  // The bind groups once, then for each rect its scissor and the six indices.
  void draw_covered(gpu::RenderPass& pass, const ClockTime& time,
                    std::span<const ScissorRect> cover) const override;
  // True when the angle formula reads $millisecond.
  bool is_animating() const override;
  bool rotates() const override { return true; }

  const metadata::ClockElement& clock_element() const { return clock_element_; }
  raster::Point pivot_uv() const { return pivot_uv_; }
  float aspect() const { return aspect_; }
  const std::optional<TextureBinding>& texture() const { return texture_; }
  // How far the picture's ink lies from the pivot (find_ink_ring), found where the picture
  // was made; {0, 0} unprepared.
  const InkRing& ink_ring() const { return ink_ring_; }

 private:
  // Sets group 0 the texture and group 1 the transform with the dynamic offset 0; false, and
  // nothing set, while unprepared.
  bool bind(gpu::RenderPass& pass) const;

  metadata::ClockElement clock_element_;
  metadata::ValueExpression angle_;
  std::optional<TextureBinding> texture_;
  std::shared_ptr<gpu::Buffer> transform_buffer_;
  std::shared_ptr<gpu::BindGroup> transform_bind_group_;
  raster::Point pivot_uv_{0.5f, 0.5f};
  float aspect_ = 1.0f;
  InkRing ink_ring_;
};

}  // namespace pendravel::renderer::svg::element
