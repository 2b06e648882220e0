/*
 * Chooses and draws one frame from a numbered set of groups. frame_numbers walks the parsed
 * document once and gathers the numbers that follow each wanted prefix. frame_count checks that
 * those numbers run from 0 without gaps, and collect_glyph_frames joins the two for a single
 * prefix. prepare rasterises each frame into its own texture and keeps its ink box. update turns
 * the formula's value into an index into those textures, which draw and ink_scissor then read;
 * both do nothing until prepare has made textures.
 */
#include "renderer/svg/element/sprite.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "base/log.h"
#include "metadata/markers.h"
#include "platform/xml/xml_document.h"

namespace pendravel::renderer::svg::element {
namespace {

namespace xml = platform::xml;

// Called from the constructor, so no SpriteRenderer outlives a transform that is not a Sprite; the
// later calls in prepare rely on that.
const metadata::Transform::Sprite& sprite_of(const metadata::ClockElement& element) {
  const metadata::Transform::Sprite* sprite = element.transform.as_sprite();
  if (!sprite) {
    log::target(kRendererLogTarget)
        .error("SpriteRenderer requires Sprite transform, got {}",
               metadata::debug_text(element.transform));
    std::abort();
  }
  return *sprite;
}

}  // namespace

std::uint32_t frame_index(float value) {
  // A comparison with NaN is false, so NaN lands here with the negatives and zero. For example,
  // -0.5 gives 0 and 2.9 gives 2.
  if (!(value > 0)) return 0;  // negative, zero and NaN
  // This bound is 2^32. Casting a float at or above it to uint32_t would be undefined, so such
  // values saturate instead.
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

Result<FrameNumbers> frame_numbers(std::string_view svg,
                                   const std::set<std::string, std::less<>>& prefixes) {
  FrameNumbers numbers;
  if (prefixes.empty()) return numbers;  // nothing to look for: the text is not read
  Result<xml::Document> document = xml::Document::parse(svg);
  if (!document) return fail(fmt::format("Failed to parse SVG: {}", document.error()));
  for (const xml::Element& element : document->elements()) {
    const xml::Attribute* id = xml::Document::attribute(element, "id");
    // Only a plain id attribute counts; an id that carries a namespace is not a frame id.
    if (!id || !id->namespace_uri.empty()) continue;
    const std::string_view text = id->value;
    const std::optional<std::string_view> frame_of = metadata::frame_prefix_of(text);
    if (!frame_of) continue;
    const auto prefix = prefixes.find(*frame_of);
    if (prefix == prefixes.end()) continue;
    // Digits only, so the one failure is a number above the range: no frame of the set.
    const std::string_view digits = text.substr(frame_of->size() + 1);
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The set drops duplicates, so "digit_7" and "digit_07" both count as frame 7, once.
    if (error == std::errc()) numbers[*prefix].insert(number);
  }
  return numbers;
}

Result<std::uint32_t> frame_count(const FrameNumbers& numbers, std::string_view prefix) {
  const auto found = numbers.find(prefix);
  if (found == numbers.end() || found->second.empty()) {
    return fail(fmt::format("no frames {}_0, {}_1 and on in the drawing", prefix, prefix));
  }
  std::uint32_t expected = 0;
  // The set iterates in ascending order, so the first gap is found at once. {0,1,3} fails at
  // expected 2 with the message for "p_2", while {0,1,2} returns 3.
  for (std::uint32_t number : found->second) {
    if (number != expected) {
      return fail(fmt::format("frame {} is missing: frames are numbered from 0 without gaps",
                              metadata::frame_id(prefix, expected)));
    }
    ++expected;
  }
  return expected;
}

Result<std::uint32_t> collect_glyph_frames(std::string_view svg, std::string_view prefix) {
  const FrameNumbers numbers =
      PENDRAVEL_TRY(frame_numbers(svg, std::set<std::string, std::less<>>{std::string(prefix)}));
  return frame_count(numbers, prefix);
}

SpriteRenderer::SpriteRenderer(metadata::ClockElement clock_element)
    : clock_element_(std::move(clock_element)),
      value_formula_(sprite_of(clock_element_).value_expr) {}

Result<void> SpriteRenderer::prepare(const PreparationContext& context) {
  spdlog::logger& logger = log::target(kSpriteLogTarget);
  const std::string& id = clock_element_.id;
  const std::string& prefix = sprite_of(clock_element_).frames;
  logger.debug("Preparing sprite textures for element '{}'...", id);
  const std::uint32_t count = PENDRAVEL_TRY(collect_glyph_frames(context.svg, prefix));
  // Cleared only after the count succeeds. current_ is not reset here; the next update limits it
  // to the new frame count.
  textures_.clear();
  const PixelSize box = context.picture_box();
  for (std::uint32_t i = 0; i < count; ++i) {
    logger.debug("  Rendering sprite texture for digit {}", i);
    Result<raster::Pixmap> picture = raster::render_element(
        context.drawing, metadata::frame_id(prefix, i), box.width, box.height);
    if (!picture) {
      return fail(
          fmt::format("Failed to create sprite texture for digit {}: {}", i, picture.error()));
    }
    Result<TextureBinding> texture = try_create_texture_bind_group(
        *context.device, *context.queue, *picture, fmt::format("{} Sprite {} Texture", id, i),
        find_ink_box(*picture));
    if (!texture) {
      return fail(
          fmt::format("Failed to create sprite texture for digit {}: {}", i, texture.error()));
    }
    textures_.push_back(std::move(*texture));
  }
  logger.debug("  All sprite textures created successfully");
  return {};
}

void SpriteRenderer::update(gpu::Queue&, const ClockTime& time) {
  const std::uint32_t v = frame_index(formula::value_number(value_formula_, time));
  // With 10 frames, a value of 12.7 gives 12, which is limited to 9. With no frames the index is
  // 0, and draw then skips because 0 >= 0.
  current_ = textures_.empty()
                 ? 0
                 : std::min<std::uint32_t>(v, static_cast<std::uint32_t>(textures_.size() - 1));
}

void SpriteRenderer::draw(gpu::RenderPass& pass, const ClockTime&) const {
  if (current_ >= textures_.size()) return;
  pass.set_bind_group(0, textures_[current_].bind_group);
  pass.draw_indexed(6, 1, 0, 0, 0);
}

ScissorRect SpriteRenderer::ink_scissor(const DrawArea& area) const {
  if (current_ >= textures_.size()) return {};
  return renderer::ink_scissor(textures_[current_].ink, area.layer_quad, area.target_width,
                               area.target_height);
}

}  // namespace pendravel::renderer::svg::element
