/*
 * Counts, once per style, the pictures a face will make in units that do not depend on the size,
 * then turns those counts into bytes at a given target size and checks them against a budget.
 * count_pictures walks the elements twice. The first walk gathers every sprite prefix, so the
 * drawing's frame numbers are read in one call. The second adds the frames of each plain sprite
 * and the frame boxes of each glyph prefix once. picture_bytes and check_picture_budget then work
 * from the counts alone, without parsing again.
 */
#include "renderer/svg/budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/byte_count.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/element/sprite.h"
#include "svg/image_size.h"
#include "svg/raster.h"

namespace pendravel::renderer::svg {

PictureDemand count_pictures(const element::PreparationContext& context,
                             const LayerList& layer_svgs,
                             std::span<const metadata::ClockElement> elements) {
  PictureDemand demand;
  demand.drawing_width = context.drawing.width();
  demand.drawing_height = context.drawing.height();
  demand.image_bytes = ::pendravel::svg::decoded_image_bytes(context.svg);
  // Each present layer is one fitted picture; an absent layer counts none.
  for (const std::optional<std::string>& layer : layer_svgs) {
    if (layer) ++demand.fitted_pictures;
  }
  // The set holds each prefix once for the single frame_numbers call; std::less<> lets it be
  // searched by string_view.
  std::set<std::string, std::less<>> prefixes;
  for (const metadata::ClockElement& element : elements) {
    // A rotate element is one picture now; a sprite's frames cannot be counted until the frame
    // numbers are read, so only its prefix (the glyph prefix or the frames prefix) is kept here.
    if (element.transform.as_rotate()) {
      ++demand.fitted_pictures;
    } else if (const metadata::Transform::Sprite* sprite = element.transform.as_sprite()) {
      prefixes.insert(sprite->glyphs ? sprite->glyphs->prefix : sprite->frames);
    }
  }
  // A drawing that does not parse, or a prefix without its frames, makes no pictures: the
  // renderers refuse it with their own text before they rasterise any.
  const element::FrameNumbers numbers =
      element::frame_numbers(context.svg, prefixes).value_or(element::FrameNumbers{});
  // A prefix that frame_count refuses, such as one with a gap or no frames, counts 0.
  auto frames_of = [&](std::string_view prefix) {
    return element::frame_count(numbers, prefix).value_or(0);
  };
  std::set<std::string_view> glyph_prefixes;
  for (const metadata::ClockElement& element : elements) {
    const metadata::Transform::Sprite* sprite = element.transform.as_sprite();
    if (!sprite) continue;
    if (!sprite->glyphs) {
      // Every plain sprite element adds its frames, even when another element uses the same
      // prefix.
      demand.fitted_pictures += frames_of(sprite->frames);
      continue;
    }
    // The glyph renderers of one pass share the set of their prefix.
    const std::string& prefix = sprite->glyphs->prefix;
    // glyph_prefixes holds views into the elements' own strings, which outlive this call; a prefix
    // seen already adds nothing.
    if (!glyph_prefixes.insert(prefix).second) continue;
    // The frames the glyph renderer draws; a set it refuses (above its limit) makes none.
    const Result<std::vector<std::string>> ids = element::glyph_frame_ids(numbers, prefix);
    if (!ids) continue;
    std::vector<::pendravel::svg::Box> boxes;
    for (const std::string& id : *ids) {
      std::optional<::pendravel::svg::RenderNode> node = context.drawing.node(id);
      // A frame without a visible area fails the renderer: the set makes no pictures.
      if (!node || !node->layer_bounding_box) {
        // Dropping the boxes gathered for earlier frames of this set keeps a failing set from
        // adding a partial count.
        boxes.clear();
        break;
      }
      boxes.push_back(*node->layer_bounding_box);
    }
    demand.glyph_frames.insert(demand.glyph_frames.end(), boxes.begin(), boxes.end());
  }
  return demand;
}

std::uint64_t picture_bytes(const PictureDemand& demand, PixelSize target, std::uint32_t max_side) {
  const PixelSize box = picture_box(target, max_side);
  // The drawing is fitted into the box with its aspect kept, as the rotate and sprite renderers
  // fit it.
  const PixelSize fitted = ::pendravel::svg::fitted_size(
      demand.drawing_width, demand.drawing_height, box.width, box.height);
  std::uint64_t bytes =
      saturating_mul(demand.fitted_pictures, std::uint64_t{fitted.width} * fitted.height * 4);
  bytes = saturating_add(bytes, demand.image_bytes);
  // Glyph frames are not fitted pictures: each frame gets its own size from the shared scale,
  // limited by max_side per frame.
  const float scale = element::glyph_scale(target, demand.drawing_width, demand.drawing_height);
  for (const ::pendravel::svg::Box& box : demand.glyph_frames) {
    const element::GlyphRect size =
        element::glyph_frame_size(box, element::glyph_picture_scale(box, scale, max_side));
    bytes = saturating_add(bytes, saturating_mul(std::uint64_t{size.width} * size.height, 4));
  }
  return bytes;
}

Result<void> check_picture_budget(const PictureDemand& demand, PixelSize window, PixelSize target,
                                  std::uint32_t max_side, std::uint64_t budget) {
  const std::uint64_t need = picture_bytes(demand, target, max_side);
  // A need exactly equal to the budget passes.
  if (need <= budget) return {};
  // The need is rounded up but the budget is divided down, so the message never understates the
  // need. The size shown is the window's, not the target's used for the count.
  return fail(fmt::format("The face needs {} MB of pictures at {}x{}, above the budget of {} MB",
                          megabytes_rounded_up(need), window.width, window.height,
                          budget / kMegabyte));
}

}  // namespace pendravel::renderer::svg
