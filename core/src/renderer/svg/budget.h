#pragma once

// The memory budget of the pictures a face makes. Every rotate element and every sprite frame
// is a picture of the whole fitted drawing, so a face of many elements needs memory in
// proportion to their number times the window's area: ten thousand rotate elements at 1080p
// would take 38 GB. Before a preparation, a restyle, a resize or a full-size background
// rasterises anything, the bytes its pictures will take are added up and a face above the
// budget is refused with a message that names both figures.
//
// The pictures of a style are counted once, when its element renderers are made (the drawing
// is parsed then anyway); the need at another size follows from the counts without a parse.

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_count.h"
#include "base/result.h"
#include "metadata/metadata.h"
#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/layers.h"

namespace pendravel::renderer::svg {

// 1024 MB (2^30 bytes) of pictures. The built-in face needs 58 MB at 3840 x 2160 (its
// background layer and three rotate elements, 1944 x 1944 each; the whole process peaks at
// about 310 MB there), which leaves room for faces many times as rich at that size, such as a
// read-out of six sprite places with ten frames each (about 900 MB). A restyle holds the old
// look and the new one at once, so the pictures may briefly take twice the budget.
inline constexpr std::uint64_t kPictureBudgetBytes = kFacePictureBytes;

// What the pictures of one style are, in units that do not depend on the size.
struct PictureDemand {
  // The drawing's size in its own units (the rotate and sprite pictures are of it, fitted).
  float drawing_width = 0;
  float drawing_height = 0;
  // Pictures of the whole fitted drawing: the present layers, one per rotate element, one per
  // frame of each sprite element.
  std::uint64_t fitted_pictures = 0;
  // The layer box of each glyph frame in drawing units, each prefix once (a pass shares it).
  std::vector<::pendravel::svg::Box> glyph_frames;
  // The drawing's embedded images decoded, whatever the size (svg/image_size.h).
  std::uint64_t image_bytes = 0;
};

// Counts the pictures of the layers and the elements in the context's drawing. Frames are
// counted as the renderers find them (frame_numbers and frame_count; a glyph set's through
// glyph_frame_ids); a prefix whose frames the renderers refuse (a gap, none at all, a glyph set
// above its limit or with a frame of no visible area) counts none, as its renderer fails before
// it makes a picture. The counting reads the text once, whatever the number of elements.
PictureDemand count_pictures(const element::PreparationContext& context,
                             const LayerList& layer_svgs,
                             std::span<const metadata::ClockElement> elements);

// The bytes the pictures take at the target size, each made no larger than max_side a side
// (picture_box, glyph_picture_scale; the badge, a few kilobytes, is left out). The sums
// saturate: a need beyond 2^64 bytes is 2^64 - 1.
std::uint64_t picture_bytes(const PictureDemand& demand, PixelSize target, std::uint32_t max_side);

// Fails when the pictures at the target size take more than `budget` bytes, with "The face
// needs {n} MB of pictures at {w}x{h}, above the budget of {m} MB" (MB of 2^20 bytes, the need
// rounded up; the size is the window's).
[[nodiscard]] Result<void> check_picture_budget(const PictureDemand& demand, PixelSize window,
                                                PixelSize target, std::uint32_t max_side,
                                                std::uint64_t budget = kPictureBudgetBytes);

}  // namespace pendravel::renderer::svg
