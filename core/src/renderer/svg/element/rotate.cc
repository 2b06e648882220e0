/*
 * Draws an element rotated about a pivot by an angle formula. prepare rasterises the element once
 * at the picture box and measures its ink box and its ink ring around the pivot. It then uploads
 * the texture and makes a transform uniform buffer and bind group, and update writes a new
 * rotation matrix into that buffer from the formula each frame. draw and draw_covered share bind,
 * which sets the texture at group 0 and the transform at group 1. ink_scissor bounds the ink over
 * a whole turn, and ink_cover breaks that bound into scissor rects along the ring, which
 * draw_covered draws through one by one.
 */
#include "renderer/svg/element/rotate.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/log.h"

namespace pendravel::renderer::svg::element {
namespace {

// Aborts instead of returning an error because the constructor cannot fail. prepare's later call
// always finds the transform the constructor already checked.
const metadata::Transform::Rotate& rotate_of(const metadata::ClockElement& element) {
  const metadata::Transform::Rotate* rotate = element.transform.as_rotate();
  if (!rotate) {
    log::target(kRendererLogTarget)
        .error("RotateRenderer requires Rotate transform, got {}",
               metadata::debug_text(element.transform));
    std::abort();
  }
  return *rotate;
}

}  // namespace

std::array<std::byte, kTransformUniformSize> rotate_transform_uniform(float angle,
                                                                      raster::Point pivot_uv,
                                                                      float aspect) {
  // Degrees to radians (π/180), with the sign reversed.
  const float a = angle * -0.017453292f;
  const float c = std::cos(a);
  const float s = std::sin(a);
  // Twenty floats: a 4 x 4 rotation about z, written row by row, then a row holding the pivot in
  // texture coordinates, the aspect and a zero.
  const std::array<float, kTransformUniformSize / 4> values = {
      c,          -s,         0,      0,  //
      s,          c,          0,      0,  //
      0,          0,          1,      0,  //
      0,          0,          0,      1,  //
      pivot_uv.x, pivot_uv.y, aspect, 0,
  };
  static_assert(std::endian::native == std::endian::little, "uniforms are little-endian");
  std::array<std::byte, kTransformUniformSize> bytes;
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

RotateRenderer::RotateRenderer(metadata::ClockElement clock_element)
    : clock_element_(std::move(clock_element)), angle_(rotate_of(clock_element_).angle_expr) {}

Result<void> RotateRenderer::prepare(const PreparationContext& context) {
  const std::string& id = clock_element_.id;
  const PixelSize box = context.picture_box();
  raster::Pixmap picture =
      PENDRAVEL_TRY(raster::render_element(context.drawing, id, box.width, box.height));
  raster::Point pivot{0.5f, 0.5f};
  if (const std::optional<metadata::Point>& center = rotate_of(clock_element_).center) {
    // The centre in drawing units over the drawing's size gives texture coordinates: (50, 25) in a
    // 100 x 100 drawing is (0.5, 0.25); without a centre the pivot is the middle.
    pivot = {center->x / context.drawing.width(), center->y / context.drawing.height()};
  }
  const float aspect = static_cast<float>(picture.width()) / static_cast<float>(picture.height());
  // Where the ink lies, found here with the pixels at hand, so that a frame only maps it.
  InkBox ink = find_ink_box(picture);
  const InkRing ring = find_ink_ring(picture.width(), picture.height(), picture.data(), ink,
                                     pivot.x, pivot.y, aspect);
  TextureBinding texture = PENDRAVEL_TRY(try_create_texture_bind_group(
      *context.device, *context.queue, picture, fmt::format("{} Texture", id), std::move(ink)));

  gpu::BufferDescriptor buffer_desc;
  buffer_desc.label = fmt::format("{} Transform Buffer", id);
  buffer_desc.size = kTransformUniformSize;
  buffer_desc.usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst;
  std::shared_ptr<gpu::Buffer> buffer = PENDRAVEL_TRY(context.device->create_buffer(buffer_desc));

  gpu::BindGroupDescriptor group_desc;
  group_desc.label = fmt::format("{} Transform Bind Group", id);
  group_desc.layout = context.pipelines->transform_layout;
  group_desc.entries = {{0, gpu::BufferBinding{buffer}}};
  std::shared_ptr<gpu::BindGroup> group =
      PENDRAVEL_TRY(context.device->create_bind_group(group_desc));

  // Members change only after every fallible step has succeeded, so a failed prepare leaves the
  // former texture and buffers.
  texture_ = std::move(texture);
  transform_buffer_ = std::move(buffer);
  transform_bind_group_ = std::move(group);
  pivot_uv_ = pivot;
  aspect_ = aspect;
  ink_ring_ = ring;
  return {};
}

void RotateRenderer::update(gpu::Queue& queue, const ClockTime& time) {
  // Nothing is written before a successful prepare.
  if (!transform_buffer_) return;
  const float angle = formula::value_number(angle_, time);
  const auto bytes = rotate_transform_uniform(angle, pivot_uv_, aspect_);
  if (Result<void> written = queue.write_buffer(*transform_buffer_, 0, bytes); !written) {
    log::target(kRendererLogTarget)
        .warn("Transform of element '{}' is not written: {}", clock_element_.id, written.error());
  }
}

bool RotateRenderer::bind(gpu::RenderPass& pass) const {
  // False before a successful prepare, so neither draw path issues a draw then.
  if (!texture_ || !transform_bind_group_) return false;
  pass.set_bind_group(0, texture_->bind_group);
  // The transform bind group is bound with a dynamic offset of 0.
  pass.set_bind_group(1, transform_bind_group_, {0u});
  return true;
}

void RotateRenderer::draw(gpu::RenderPass& pass, const ClockTime&) const {
  if (bind(pass)) pass.draw_indexed(6, 1, 0, 0, 0);
}

ScissorRect RotateRenderer::ink_scissor(const DrawArea& area) const {
  if (!texture_) return {};
  // Any angle: the box holds the whole turn, so it need not follow the formula.
  return turning_ink_scissor(texture_->ink, pivot_uv_.x, pivot_uv_.y, aspect_, area.layer_quad,
                             area.target_width, area.target_height);
}

std::vector<ScissorRect> RotateRenderer::ink_cover(const DrawArea& area) const {
  if (!texture_) return {};
  // The quad of this frame: the ring follows it as the box does.
  const TargetRing ring =
      ring_in_target(ink_ring_, pivot_uv_.x, pivot_uv_.y, aspect_, area.layer_quad);
  return ring_cover(ring, ink_scissor(area), kRingStrips);
}

void RotateRenderer::draw_covered(gpu::RenderPass& pass, const ClockTime&,
                                  std::span<const ScissorRect> cover) const {
  // Each cover rect scissors a full draw of the same quad; an empty cover draws nothing.
  if (cover.empty() || !bind(pass)) return;
  for (const ScissorRect& rect : cover) {
    pass.set_scissor_rect(rect.x, rect.y, rect.width, rect.height);
    pass.draw_indexed(6, 1, 0, 0, 0);
  }
}

bool RotateRenderer::is_animating() const {
  // Only a formula that reads "millisecond" counts; no formula, or one reading other variables
  // only, does not.
  return angle_.formula && formula::uses_variable(*angle_.formula, "millisecond");
}

}  // namespace pendravel::renderer::svg::element
