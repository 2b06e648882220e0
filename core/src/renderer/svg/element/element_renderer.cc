/*
 * Builds and prepares the element renderers of one pass. PreparationContext::create parses the SVG
 * once and reads the device's texture limit. create_element_renderers then takes each element in
 * order, picks the renderer kind by its transform, prepares it against the shared context and
 * appends it, and finishes with the badge. The context's GlyphSetCache is the state the prepares
 * share: glyph renderers of one pass get or build their prefix's set under its mutex, so each
 * prefix's set is built once.
 */
#include "renderer/svg/element/element_renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/debug_text.h"
#include "base/log.h"
#include "renderer/svg/element/badge.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/element/rotate.h"
#include "renderer/svg/element/sprite.h"

namespace pendravel::renderer::svg::element {

// Each call of the returned clock reads steady_clock afresh.
MonotonicClock system_monotonic_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// Only the source is locked; the object being built is not yet visible to another thread.
GlyphSetCache::GlyphSetCache(GlyphSetCache&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  sets_ = std::move(other.sets_);
}

GlyphSetCache& GlyphSetCache::operator=(GlyphSetCache&& other) noexcept {
  if (this != &other) {
    // scoped_lock takes both mutexes without deadlock, even when two moves run in opposite
    // directions. The self check keeps it from locking one mutex twice.
    std::scoped_lock lock(mutex_, other.mutex_);
    sets_ = std::move(other.sets_);
  }
  return *this;
}

Result<std::shared_ptr<const GlyphSet>> GlyphSetCache::get_or_build(std::string_view prefix,
                                                                    const Builder& build) const {
  // The lock is held across build, so a second prepare of the same prefix waits and then finds the
  // set; prepares of other prefixes wait too.
  std::lock_guard lock(mutex_);
  if (auto found = sets_.find(prefix); found != sets_.end()) return found->second;
  // On an error the macro returns before anything is stored, so a later call tries build again.
  std::shared_ptr<const GlyphSet> set = PENDRAVEL_TRY(build());
  // The key is copied into an owning string; find above looks up by string_view without one.
  sets_.emplace(std::string(prefix), set);
  return set;
}

std::size_t GlyphSetCache::size() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

Result<PreparationContext> PreparationContext::create(
    std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
    std::shared_ptr<const PipelineSet> pipelines, std::string svg, std::uint32_t window_width,
    std::uint32_t window_height, std::uint32_t target_width, std::uint32_t target_height,
    std::uint32_t fitted_width, std::uint32_t fitted_height) {
  Result<raster::RenderTree> drawing = raster::parse_svg(svg);
  if (!drawing) return fail(fmt::format("Failed to parse SVG: {}", drawing.error()));
  // The limit is read while device is still set; the initializer below moves it away.
  const std::uint32_t max_side = ::pendravel::renderer::max_picture_side(*device);
  return PreparationContext{
      .device = std::move(device),
      .queue = std::move(queue),
      .pipelines = std::move(pipelines),
      .svg = std::move(svg),
      .drawing = std::move(*drawing),
      .glyph_sets = {},
      .window_width = window_width,
      .window_height = window_height,
      .target_width = target_width,
      .target_height = target_height,
      .fitted_width = fitted_width,
      .fitted_height = fitted_height,
      .max_picture_side = max_side,
  };
}

Result<std::unique_ptr<ElementRenderer>> create_element_renderer(
    const metadata::ClockElement& element) {
  // Rotate comes first, then sprites without glyphs. Every other element goes to
  // GlyphRenderer::create, which reports a wrong transform with its own error.
  if (element.transform.as_rotate()) return std::make_unique<RotateRenderer>(element);
  const metadata::Transform::Sprite* sprite = element.transform.as_sprite();
  if (sprite && !sprite->glyphs) return std::make_unique<SpriteRenderer>(element);
  Result<std::unique_ptr<GlyphRenderer>> glyph = GlyphRenderer::create(element);
  if (!glyph) return fail(std::move(glyph).error());
  return std::unique_ptr<ElementRenderer>(std::move(*glyph));
}

Result<ElementRendererList> create_element_renderers(
    std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
    std::shared_ptr<const PipelineSet> pipelines, std::string_view svg,
    std::vector<metadata::ClockElement> elements, std::uint32_t window_width,
    std::uint32_t window_height, std::uint32_t target_width, std::uint32_t target_height,
    std::uint32_t fitted_width, std::uint32_t fitted_height) {
  const PreparationContext context = PENDRAVEL_TRY(PreparationContext::create(
      std::move(device), std::move(queue), std::move(pipelines), std::string(svg), window_width,
      window_height, target_width, target_height, fitted_width, fitted_height));
  return create_element_renderers(context, std::move(elements));
}

Result<ElementRendererList> create_element_renderers(const PreparationContext& context,
                                                     std::vector<metadata::ClockElement> elements) {
  spdlog::logger& logger = log::target(kRendererLogTarget);
  // On an early return the list, and with it every renderer made so far, is destroyed.
  ElementRendererList renderers;
  // One extra slot for the badge.
  renderers.reserve(elements.size() + 1);
  for (metadata::ClockElement& element : elements) {
    logger.debug("  Creating renderer for element '{}'", element.id);
    const auto started = std::chrono::steady_clock::now();
    // A renderer is prepared before it joins the list; when its prepare fails, it and the list are
    // destroyed on return.
    std::unique_ptr<ElementRenderer> renderer = PENDRAVEL_TRY(create_element_renderer(element));
    PENDRAVEL_TRY_VOID(renderer->prepare(context));
    renderers.push_back(std::move(renderer));
    logger.debug("  Element '{}' prepared in {}", element.id,
                 duration_debug(std::chrono::steady_clock::now() - started));
  }
  // The badge comes last, so it is drawn over every element.
  auto badge = std::make_unique<BadgeRenderer>();
  PENDRAVEL_TRY_VOID(badge->prepare(context));
  renderers.push_back(std::move(badge));
  return renderers;
}

}  // namespace pendravel::renderer::svg::element
