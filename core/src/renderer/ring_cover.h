#pragma once

// The pixels a turning picture can change, as a few scissor rects around the ring its ink
// sweeps. A band of a face is a ring about its pivot; the one box of the circle its farthest
// ink sweeps (swept_ink_box) holds the whole disc inside the ring too, whose fragments are all
// computed and blended to nothing. Drawing the same quad once per rect of a cover, with nothing
// else changed, spares those fragments.
//
// What a cover guarantees, for a ring and the box a single draw would be scissored to:
// - the rects are disjoint and each lies inside the box (so inside the target), so no pixel is
//   drawn twice and none is drawn that the single draw would not draw;
// - every pixel of the box whose square reaches into the ring grown by one pixel each way (the
//   outer edge's semi-axes one pixel longer, the inner edge's one pixel shorter) lies in one of
//   them.
// A fragment whose pixel centre lies off the ring samples no ink (see ink_ring), and a
// transparent black fragment leaves the target as it was under premultiplied blending, so the
// draws over a cover give exactly the pixels of the one draw over the box.
//
// Use, for a turning picture drawn over `quad` into a target:
//   const ScissorRect box = ink_scissor(swept_ink_box(ink, u, v, aspect), quad, w, h);
//   // At preparation, with the picture's pixels (ink is the texture's find_ink_box):
//   const InkRing radii = find_ink_ring(width, height, pixels, ink, u, v, aspect);
//   // At each frame, for the quad of the moment:
//   const TargetRing ring = ring_in_target(radii, u, v, aspect, quad);
//   for (const ScissorRect& r : ring_cover(ring, box, kRingStrips)) {
//     pass.set_scissor_rect(r.x, r.y, r.width, r.height);
//     pass.draw_indexed(6, 1, 0, 0, 0);
//   }
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "renderer/ink_box.h"

namespace pendravel::renderer {

// How far a picture's ink lies from the pivot, in the Dynamic pipeline's turn units (u scaled
// by the aspect, v as it is; so in picture heights). Every texel of ink lies between the two.
struct InkRing {
  float nearest = 0;
  float farthest = 0;

  friend bool operator==(const InkRing&, const InkRing&) = default;
};

// The nearest and the farthest point of the ink's boxes from the pivot (in the picture's
// fractions): of each band, or of the box without bands. The boxes already hold the reach of
// filtering, so no fragment farther from the pivot than `farthest` or nearer than `nearest`
// samples ink. The farthest is that of swept_ink_box. A band's box spans its rows' ink from the
// leftmost to the rightmost texel, so the band at the pivot's rows of a ring holds the pivot and
// its nearest is 0: use find_ink_ring for the hole of a ring. Nearest is rounded down and the
// farthest up, so neither is ever on the wrong side of the true value. {0, 0} for an empty box;
// {0, +inf} for a value that is not finite or an aspect that is not positive.
InkRing ink_ring(const InkBox& box, float pivot_u, float pivot_v, float aspect);

// The same found texel by texel: the nearest and the farthest point, from the pivot, of the
// square of any texel with ink (any byte other than zero, as find_ink_box counts it) widened by
// one texel on each side for filtering, or the bands' values where those are tighter. `box` is
// find_ink_box of the same picture. Reads the texels nearer the pivot than its nearest ink, and
// in each band's rows those between the band's ends and the first ink (rows are walked from
// the pivot's column outwards and from the bands' ends inwards, no farther than the best found
// so far): for a ring, about its hole and its corners; cheap enough for a picture's
// preparation, not for a frame. ink_ring(box) when `pixels` holds fewer than width x height
// texels; {0, 0} without ink.
InkRing find_ink_ring(std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> pixels, const InkBox& box, float pivot_u,
                      float pivot_v, float aspect);

// A ring in the pixels of a target (x right, y down from its top-left corner): the region
// between two ellipses about the pivot, whose semi-axes lie along x and y. The ring of a
// picture is round in the picture's turn units; on a quad whose sides do not keep the picture's
// aspect exactly, it is slightly elliptic in pixels.
struct TargetRing {
  double pivot_x = 0;
  double pivot_y = 0;
  double inner_x = 0;  // semi-axes of the inner edge; 0 when the ring is a disc
  double inner_y = 0;
  double outer_x = 0;  // semi-axes of the outer edge
  double outer_y = 0;
};

// The ring of a picture drawn over `quad` by the Dynamic pipeline: its pivot (in the picture's
// fractions) mapped onto the quad, and the radii turned into pixels as swept_ink_box and
// ink_scissor map the swept box (radius / aspect of the quad's width across, radius of its
// height down).
TargetRing ring_in_target(const InkRing& ring, float pivot_u, float pivot_v, float aspect,
                          const QuadRect& quad);

// The number of strips of rows a turning picture's cover is cut into; each strip inside the
// ring's hole gives two rects, any other one. Chosen by measurement on Mesa's CPU driver
// (bench/ring_cover_bench.cc): the three bands of the built-in face at 1920x1080 draw 0.35 of
// their boxes' pixels with 16 strips (82 draws), 0.44 with 8 (40 draws), 0.30 with 32 (167
// draws); the frame's CPU time is least about 16, where more draws cost what they spare.
inline constexpr std::uint32_t kRingStrips = 16;

// What one more draw costs, in pixels drawn, on Mesa's CPU driver: about 8 us of CPU a draw
// against 11 to 13 ns a pixel. A cover that spares fewer pixels than its extra draws cost is
// not worth them.
inline constexpr std::uint64_t kDrawCostPixels = 640;

// The rects that cover `ring` inside `box` (the single scissor of the draw: ink_scissor of the
// swept box), as the file comment says. The box's rows are cut into `strips` strips of even
// height; each strip keeps the columns the grown outer edge reaches in its rows, less those the
// shrunk inner edge holds in all of its rows, which leaves a rect on each side. Strips the
// grown ring does not reach give none; a strip as wide as the one above it joins it. Ordered
// from the top, left before right; at most 2 x strips rects.
//
// The one box, unchanged: when the shrunk inner edge holds no pixel (the ink reaches the pivot
// or comes within a pixel and a half of it), when the rects spare fewer than draw_cost_pixels
// pixels of the box for each draw they add, when strips < 2, or for a ring that is not finite.
// None for an empty box.
std::vector<ScissorRect> ring_cover(const TargetRing& ring, const ScissorRect& box,
                                    std::uint32_t strips,
                                    std::uint64_t draw_cost_pixels = kDrawCostPixels);

}  // namespace pendravel::renderer
