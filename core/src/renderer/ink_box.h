#pragma once

// Where a picture has ink, and the window pixels a draw of it can change. Most of a face's
// pictures are transparent but for a band or a hand, yet each is drawn over a quad as large as
// the drawing; a scissor rect around its ink spares the driver the fragments that would add
// nothing. The box is kept as fractions of the picture, so it holds whatever the picture's
// resolution and however large its quad is drawn.
//
// Every fragment outside the scissor rect these functions give would be transparent black,
// which premultiplied blending leaves as the target was: the pixels drawn are those of a draw
// without the scissor.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace pendravel::renderer {

// A box in a picture as fractions of its width and height: u from the left, v from the top,
// each in [0, 1]. It is empty when left >= right or top >= bottom.
struct InkRect {
  float left = 0;
  float top = 0;
  float right = 1;
  float bottom = 1;

  bool empty() const { return !(left < right && top < bottom); }
  friend bool operator==(const InkRect&, const InkRect&) = default;
};

// Where a picture has ink: its box, and the box of each of up to kInkBands bands of rows
// (from the top, in order; none for a picture without ink), which follow the outline of a
// ring or a tilted hand closely enough to turn it without sweeping the corners of its box.
struct InkBox : InkRect {
  static constexpr std::uint32_t kInkBands = 64;
  std::vector<InkRect> bands;

  // The box of a picture without ink.
  static InkBox none() { return InkBox{{0, 0, 0, 0}, {}}; }
  friend bool operator==(const InkBox&, const InkBox&) = default;
};

// The fractions of a picture side of `size` texels that the ink of texel i can reach when the
// picture is drawn: the texel covers [i, i + 1) / size, bilinear filtering reaches half a texel
// further, and a whole texel keeps the box safe from rounding, so [i - 1, i + 2) / size.
struct TexelReach {
  double low = 0;
  double high = 0;
};
constexpr TexelReach texel_reach(double i, double size) {
  return TexelReach{(i - 1) / size, (i + 2) / size};
}

// How far from the pivot the corner of the rect farthest from it lies, measured as the Dynamic
// pipeline turns (u scaled by the aspect, so that a turn keeps lengths): how far the ink inside
// the rect can lie from the pivot.
double farthest_corner(const InkRect& rect, double pivot_u, double pivot_v, double aspect);

// The box of the texels of an RGBA picture (4 bytes a texel, rows from the top) that have any
// byte other than zero, widened by one texel on each side for the reach of linear filtering
// and held to [0, 1], and the same for each band of rows that has ink. A premultiplied texel of
// alpha 0 and some colour adds light, so it is ink. InkBox::none() when every texel is zero or
// the picture has no texels; the whole picture (no bands) when `pixels` holds fewer than
// width x height texels.
InkBox find_ink_box(std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> pixels);

// The box, about the pivot (in the picture's fractions), of the circle that the ink farthest
// from the pivot sweeps when the picture turns (the farthest corner of a band, or of the box
// without bands), measured as the Dynamic pipeline turns: u scaled by the aspect (width /
// height), so that a turn keeps lengths. Not held to [0, 1]; empty for an empty box.
InkRect swept_ink_box(const InkBox& box, float pivot_u, float pivot_v, float aspect);

// Where a quad lies in the window, in pixels from the top-left corner (x right, y down).
struct QuadRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// A scissor rect for RenderPass::set_scissor_rect.
struct ScissorRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};

// Whether draws keep to their pictures' ink (the default) or cover their whole quads.
enum class InkScissor { On, Off };

// The whole target.
ScissorRect whole_target(std::uint32_t width, std::uint32_t height);

// The pixels whose centres can fall on the box when its picture is drawn over the quad: the box
// mapped onto the quad, widened by one pixel for rounding, rounded outwards and held to the
// target of target_width x target_height. A rect of no area (at 0, 0) for an empty box or one
// wholly outside the target.
ScissorRect ink_scissor(const InkRect& box, const QuadRect& quad, std::uint32_t target_width,
                        std::uint32_t target_height);

// The scissor of a picture that turns about the pivot (in the picture's fractions) over the
// quad, at any angle: the box of the circle its ink sweeps (swept_ink_box) mapped onto the quad
// (ink_scissor). A function of what is drawn alone, so that it follows the quad wherever the
// quad is drawn.
ScissorRect turning_ink_scissor(const InkBox& ink, float pivot_u, float pivot_v, float aspect,
                                const QuadRect& quad, std::uint32_t target_width,
                                std::uint32_t target_height);

// The smallest rect holding both; a rect of no area counts as none.
ScissorRect union_of(const ScissorRect& a, const ScissorRect& b);

}  // namespace pendravel::renderer
