#include "renderer/svg/element/sprite.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "base/log.h"
#include "platform/xml/xml_document.h"

namespace pendravel::renderer::svg::element {
namespace {

namespace xml = platform::xml;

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

// The frame number of an id "prefix_digits", if it is one.
std::optional<std::uint32_t> frame_number(std::string_view id, std::string_view prefix) {
  if (id.size() < prefix.size() + 2 || !id.starts_with(prefix) || id[prefix.size()] != '_') {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (char c : id.substr(prefix.size() + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace

std::uint32_t frame_index(float value) {
  if (!(value > 0)) return 0;  // negative, zero and NaN
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t> collect_glyph_frames(std::string_view svg, std::string_view prefix) {
  Result<xml::Document> document = xml::Document::parse(svg);
  if (!document) return fail(fmt::format("Failed to parse SVG: {}", document.error()));
  std::vector<std::uint32_t> numbers;
  for (const xml::Element& element : document->elements()) {
    const xml::Attribute* id = xml::Document::attribute(element, "id");
    if (!id || !id->namespace_uri.empty()) continue;
    if (std::optional<std::uint32_t> number = frame_number(id->value, prefix)) {
      numbers.push_back(*number);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.empty()) {
    return fail(fmt::format("no frames {}_0, {}_1 and on in the drawing", prefix, prefix));
  }
  for (std::size_t j = 0; j < numbers.size(); ++j) {
    if (numbers[j] != j) {
      return fail(fmt::format("frame {}_{} is missing: frames are numbered from 0 without gaps",
                              prefix, j));
    }
  }
  return static_cast<std::uint32_t>(numbers.size());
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
  textures_.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    logger.debug("  Rendering sprite texture for digit {}", i);
    Result<raster::Pixmap> picture =
        raster::render_element(context.drawing, fmt::format("{}_{}", prefix, i),
                               context.picture_width, context.picture_height);
    if (!picture) {
      return fail(
          fmt::format("Failed to create sprite texture for digit {}: {}", i, picture.error()));
    }
    Result<TextureBinding> texture = try_create_texture_bind_group(
        *context.device, *context.queue, *picture, fmt::format("{} Sprite {} Texture", id, i));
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
