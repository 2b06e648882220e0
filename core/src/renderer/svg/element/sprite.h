#pragma once

// The sprite renderer: one of a numbered set of frames (groups prefix_0, prefix_1, ...) chosen
// by a formula, each frame rasterised once per window size in its place in the fitted drawing
// and drawn over the layer quad with the Static Pipeline. Also the search for a frame set.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/svg/element/element_renderer.h"

namespace pendravel::renderer::svg::element {

inline constexpr std::string_view kSpriteLogTarget =
    "pendravel_core::renderer::svg::element::sprite";

// The frame numbers of the wanted prefixes, by prefix.
using FrameNumbers = std::map<std::string, std::set<std::uint32_t>, std::less<>>;

// The frame numbers in the drawing of each prefix wanted: the elements whose id is the prefix,
// "_" and one or more ASCII digits (metadata::frame_prefix_of, the one rule for frame ids; a
// number up to 4,294,967,295, leading zeros allowed), anywhere in the document, in one walk
// over it whatever the number of prefixes (none: the text is not read). Error: "Failed to
// parse SVG: {}".
[[nodiscard]] Result<FrameNumbers> frame_numbers(
    std::string_view svg, const std::set<std::string, std::less<>>& prefixes);

// The number of frames of the prefix: its numbers must run from 0 without gaps. Errors: "no
// frames {p}_0, {p}_1 and on in the drawing", "frame {p}_{j} is missing: frames are numbered
// from 0 without gaps".
[[nodiscard]] Result<std::uint32_t> frame_count(const FrameNumbers& numbers,
                                                std::string_view prefix);

// frame_count of the prefix's frame_numbers in the drawing; the errors of both.
[[nodiscard]] Result<std::uint32_t> collect_glyph_frames(std::string_view svg,
                                                         std::string_view prefix);

class SpriteRenderer final : public ElementRenderer {
 public:
  // The element must have a Sprite transform (a broken invariant otherwise). No textures,
  // current 0.
  explicit SpriteRenderer(metadata::ClockElement clock_element);

  // Rasterises every frame with render_element in the context's picture box (the target size,
  // each side at most the device's largest) ("{} Sprite {} Texture").
  // Errors: those of collect_glyph_frames (the former textures stay), and "Failed to create
  // sprite texture for digit {}: {}" (the frames made before the failing one stay).
  Result<void> prepare(const PreparationContext& context) override;
  // Picks the frame: the formula's number truncated toward zero, limited to the last frame.
  void update(gpu::Queue& queue, const ClockTime& time) override;
  void draw(gpu::RenderPass& pass, const ClockTime& time) const override;
  // The ink of the current frame on the layer quad.
  ScissorRect ink_scissor(const DrawArea& area) const override;
  bool is_animating() const override { return false; }
  bool rotates() const override { return false; }

  std::uint32_t current() const { return current_; }
  const std::vector<TextureBinding>& textures() const { return textures_; }

 private:
  metadata::ClockElement clock_element_;
  metadata::ValueExpression value_formula_;
  std::vector<TextureBinding> textures_;
  std::uint32_t current_ = 0;
};

// A formula's number as a frame or digit index: truncated toward zero, negative and NaN give 0,
// values above the u32 range give 4,294,967,295.
std::uint32_t frame_index(float value);

}  // namespace pendravel::renderer::svg::element
