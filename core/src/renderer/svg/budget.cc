#include "renderer/svg/budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "metadata/markers.h"
#include "platform/xml/xml_document.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/restyle.h"
#include "svg/image_size.h"
#include "svg/raster.h"

namespace pendravel::renderer::svg {

namespace {

namespace xml = platform::xml;

// The frame numbers of every id "prefix_digits" whose prefix is wanted, by prefix: one walk over
// the document, so that a face of many sprites is not read once per sprite.
std::map<std::string, std::set<std::uint32_t>, std::less<>> frame_numbers(
    std::string_view svg, const std::set<std::string, std::less<>>& prefixes) {
  std::map<std::string, std::set<std::uint32_t>, std::less<>> numbers;
  if (prefixes.empty()) return numbers;
  Result<xml::Document> document = xml::Document::parse(svg);
  if (!document) return numbers;  // the renderers' own parse reports it
  for (const xml::Element& element : document->elements()) {
    const xml::Attribute* id = xml::Document::attribute(element, "id");
    if (!id || !id->namespace_uri.empty()) continue;
    const std::string_view text = id->value;
    const std::optional<std::string_view> frame_of = metadata::frame_prefix_of(text);
    if (!frame_of) continue;
    const auto prefix = prefixes.find(*frame_of);
    if (prefix == prefixes.end()) continue;
    const std::string_view digits = text.substr(frame_of->size() + 1);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc()) numbers[*prefix].insert(number);
  }
  return numbers;
}

// The frames 0, 1, 2, ... that the renderers rasterise before the first gap.
std::uint32_t frame_count(const std::map<std::string, std::set<std::uint32_t>, std::less<>>& all,
                          std::string_view prefix) {
  const auto found = all.find(prefix);
  if (found == all.end()) return 0;
  std::uint32_t count = 0;
  for (std::uint32_t number : found->second) {
    if (number != count) break;
    ++count;
  }
  return count;
}

// Sums and products of bytes that saturate: a hostile size must not wrap around to a small need.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

}  // namespace

PixelSize picture_box(PixelSize box, std::uint32_t max_side) {
  return {std::min(box.width, max_side), std::min(box.height, max_side)};
}

PictureDemand count_pictures(const element::PreparationContext& context,
                             const LayerList& layer_svgs,
                             std::span<const metadata::ClockElement> elements) {
  PictureDemand demand;
  demand.drawing_width = context.drawing.width();
  demand.drawing_height = context.drawing.height();
  demand.image_bytes = ::pendravel::svg::decoded_image_bytes(context.svg);
  for (const std::optional<std::string>& layer : layer_svgs) {
    if (layer) ++demand.fitted_pictures;
  }
  std::set<std::string, std::less<>> prefixes;
  for (const metadata::ClockElement& element : elements) {
    if (element.transform.as_rotate()) {
      ++demand.fitted_pictures;
    } else if (const metadata::Transform::Sprite* sprite = element.transform.as_sprite()) {
      prefixes.insert(sprite->glyphs ? sprite->glyphs->prefix : sprite->frames);
    }
  }
  const auto numbers = frame_numbers(context.svg, prefixes);
  std::set<std::string_view> glyph_prefixes;
  for (const metadata::ClockElement& element : elements) {
    const metadata::Transform::Sprite* sprite = element.transform.as_sprite();
    if (!sprite) continue;
    if (!sprite->glyphs) {
      demand.fitted_pictures += frame_count(numbers, sprite->frames);
      continue;
    }
    // The glyph renderers of one pass share the set of their prefix.
    const std::string& prefix = sprite->glyphs->prefix;
    if (!glyph_prefixes.insert(prefix).second) continue;
    const std::uint32_t count = frame_count(numbers, prefix);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::optional<::pendravel::svg::RenderNode> node =
          context.drawing.node(fmt::format("{}_{}", prefix, i));
      if (!node || !node->layer_bounding_box) break;  // the renderer stops there too
      demand.glyph_frames.push_back(*node->layer_bounding_box);
    }
  }
  return demand;
}

std::uint64_t picture_bytes(const PictureDemand& demand, PixelSize target, std::uint32_t max_side) {
  const PixelSize box = picture_box(target, max_side);
  const ::pendravel::svg::FittedSize fitted = ::pendravel::svg::fitted_size(
      demand.drawing_width, demand.drawing_height, box.width, box.height);
  std::uint64_t bytes =
      saturating_mul(demand.fitted_pictures, std::uint64_t{fitted.width} * fitted.height * 4);
  bytes = saturating_add(bytes, demand.image_bytes);
  // The glyphs' scale, as the glyph renderer takes it.
  const float ratio_x = static_cast<float>(target.width) / demand.drawing_width;
  const float ratio_y = static_cast<float>(target.height) / demand.drawing_height;
  float scale = std::isnan(ratio_y) ? ratio_x : std::min(ratio_x, ratio_y);
  if (std::isnan(scale)) scale = ratio_x;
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
  if (need <= budget) return {};
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  return fail(fmt::format("The face needs {} MB of pictures at {}x{}, above the budget of {} MB",
                          need / kMegabyte + (need % kMegabyte != 0), window.width, window.height,
                          budget / kMegabyte));
}

}  // namespace pendravel::renderer::svg
