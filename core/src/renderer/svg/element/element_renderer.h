#pragma once

// The element renderers of the SVG clock renderer: one object per visible clock element (and
// the badge), owning its GPU resources, recomputing its state from the clock time each frame
// and recording its draw into the frame's render pass between the layers.
//
// Threads: create_element_renderers and prepare run on worker threads (preparation, restyle)
// and, on resize, on the event-loop thread; update, draw, is_animating and rotates run on the
// event-loop thread only. A renderer belongs to one thread at a time and moves between them
// by value (std::unique_ptr).
//
// Usage:
//   auto renderers = create_element_renderers(device, queue, pipelines, svg, elements,
//                                             window_w, window_h, target_w, target_h,
//                                             fitted_w, fitted_h);
//   // every frame, before the render pass:
//   for (auto& r : *renderers) r->update(*queue, time);
//   // in the pass, after the layer at the renderer's position:
//   pass.set_pipeline(r->rotates() ? pipelines->dynamic_pipeline : pipelines->static_pipeline);
//   r->draw(pass, time);                               // over the whole target, or
//   r->draw_covered(pass, time, r->ink_cover(area));   // held to its ink

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "metadata/metadata.h"
#include "platform/gpu/gpu.h"
#include "renderer/ink_box.h"
#include "renderer/pipelines.h"
#include "renderer/svg/picture_size.h"
#include "svg/raster.h"
#include "timing.h"

namespace pendravel::renderer::svg::element {

namespace gpu = platform::gpu;
namespace raster = ::pendravel::svg;

// The log target of the renderer's lines ("  Creating renderer for element '{}'" and the like).
inline constexpr std::string_view kRendererLogTarget = "pendravel_core::renderer::svg::renderer";

// The monotonic clock that the animating renderers read ("the current instant"); tests give
// one of their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// std::chrono::steady_clock::now.
MonotonicClock system_monotonic_clock();

struct GlyphSet;  // glyph.h

// The glyph sets of one preparation pass, by frame prefix. Lock-guarded: a glyph renderer's
// prepare holds the lock while it looks up or builds its prefix's set. Sets are immutable once
// built and outlive the cache in the renderers that hold them.
class GlyphSetCache {
 public:
  GlyphSetCache() = default;
  GlyphSetCache(const GlyphSetCache&) = delete;
  GlyphSetCache& operator=(const GlyphSetCache&) = delete;
  // Moves the sets; the source must not be in use by another thread.
  GlyphSetCache(GlyphSetCache&& other) noexcept;
  GlyphSetCache& operator=(GlyphSetCache&& other) noexcept;

  using Builder = std::function<Result<std::shared_ptr<const GlyphSet>>()>;
  // The set of the prefix; when there is none yet, build() makes it while the lock is held and
  // it is kept under the prefix. An error of build() is the answer, and nothing is kept.
  [[nodiscard]] Result<std::shared_ptr<const GlyphSet>> get_or_build(std::string_view prefix,
                                                                     const Builder& build) const;

  // The number of sets built so far.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<const GlyphSet>, std::less<>> sets_;
};

// What prepare receives: built for each call of create_element_renderers and for each resize,
// and borrowed by every prepare of that pass.
struct PreparationContext {
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<const PipelineSet> pipelines;
  // The current style's recoloured SVG text.
  std::string svg;
  // svg parsed by parse_svg, for rasterising groups.
  raster::RenderTree drawing;
  // Empty at the start of the pass.
  GlyphSetCache glyph_sets;
  // The window's size in physical pixels.
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  // The window's size times the style's size factor: the box the drawing is fitted into.
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  // The drawing fitted into the target size (fit_layer_size).
  std::uint32_t fitted_width = 0;
  std::uint32_t fitted_height = 0;
  // The device's largest texture side (max_picture_side): every picture of the pass is made
  // no larger (picture_size.h).
  std::uint32_t max_picture_side = 0;

  // The box the rotate and sprite pictures are fitted into: picture_box of the target size, so
  // a picture keeps its aspect and still uploads. It is drawn over the same layer quad, only
  // softer. Derived, so that it cannot disagree with the limit.
  PixelSize picture_box() const {
    return ::pendravel::renderer::svg::picture_box({target_width, target_height}, max_picture_side);
  }

  // Parses svg and makes a context with an empty cache; the picture box follows from the
  // device's limit. Error: "Failed to parse SVG: {}" with
  // the parser's message.
  [[nodiscard]] static Result<PreparationContext> create(
      std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
      std::shared_ptr<const PipelineSet> pipelines, std::string svg, std::uint32_t window_width,
      std::uint32_t window_height, std::uint32_t target_width, std::uint32_t target_height,
      std::uint32_t fitted_width, std::uint32_t fitted_height);
};

// Where a frame's draws land: the layer quad (slot 0 of the pass, shared by the layers and the
// elements drawn on it) in window pixels, and the size of the pass's target.
struct DrawArea {
  QuadRect layer_quad;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
};

// One clock element (or the badge) on the GPU.
class ElementRenderer {
 public:
  virtual ~ElementRenderer() = default;

  // Makes the GPU resources for the context's sizes and drops the former ones. On an error the
  // renderer keeps what it had (the texts are the Parts' own: the rasteriser's, the frame
  // errors, "Badge does not load: {}", ...).
  [[nodiscard]] virtual Result<void> prepare(const PreparationContext& context) = 0;
  // Recomputes the state from the clock time; writes uniforms through the queue. Before the
  // render pass of every frame.
  virtual void update(gpu::Queue& queue, const ClockTime& time) = 0;
  // Records the draw into the open pass, whose pipeline the caller has set by rotates() (Static
  // or Dynamic) and whose slot 0 holds the layer quad. Draws nothing while unprepared.
  virtual void draw(gpu::RenderPass& pass, const ClockTime& time) const = 0;
  // The pixels the next draw can change: the box of the ink of what it shows, mapped onto its
  // quad (for a turning picture the box of the circle its ink sweeps). The caller sets it as
  // the scissor rect before draw; the whole target when a renderer cannot tell.
  virtual ScissorRect ink_scissor(const DrawArea& area) const {
    return whole_target(area.target_width, area.target_height);
  }
  // The scissor rects of the next draw when it is held to its ink: disjoint, inside
  // ink_scissor(area), none of no area, and together holding every pixel the draw can change.
  // ink_scissor(area) alone unless a renderer can tell more closely (a turning ring: the rects
  // about the ring it sweeps, ring_cover.h); none when that box is empty, so that what shows no
  // ink makes no draw.
  virtual std::vector<ScissorRect> ink_cover(const DrawArea& area) const {
    const ScissorRect box = ink_scissor(area);
    if (box.empty()) return {};
    return {box};
  }
  // Records the draw once per rect of `cover` with that rect as the scissor: the same draw,
  // only the scissor differs, so each pixel gets the fragment it gets from draw. Nothing for
  // no rect. The pipeline is set as for draw.
  virtual void draw_covered(gpu::RenderPass& pass, const ClockTime& time,
                            std::span<const ScissorRect> cover) const {
    for (const ScissorRect& rect : cover) {
      pass.set_scissor_rect(rect.x, rect.y, rect.width, rect.height);
      draw(pass, time);
    }
  }
  // True asks for frames 16 ms apart.
  virtual bool is_animating() const = 0;
  // True: draw with the Dynamic Pipeline; false: with the Static Pipeline.
  virtual bool rotates() const = 0;
};

using ElementRendererList = std::vector<std::unique_ptr<ElementRenderer>>;

// The renderer of the element's kind, unprepared: Rotate, Sprite without glyphs, or Sprite with
// glyphs (whose creation can fail with "GlyphRenderer requires Sprite transform with glyphs, got
// {}" or "Marker '{}' of element '{}' was not resolved").
[[nodiscard]] Result<std::unique_ptr<ElementRenderer>> create_element_renderer(
    const metadata::ClockElement& element);

// One prepared renderer per element, in order, then the badge renderer. Logs at debug level
// "  Creating renderer for element '{}'" and "  Element '{}' prepared in {:?}" for each element
// (none for the badge). The first error ("Failed to parse SVG: {}", a factory or prepare error,
// the badge's) ends the call; every renderer made so far is destroyed before it returns.
[[nodiscard]] Result<ElementRendererList> create_element_renderers(
    std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
    std::shared_ptr<const PipelineSet> pipelines, std::string_view svg,
    std::vector<metadata::ClockElement> elements, std::uint32_t window_width,
    std::uint32_t window_height, std::uint32_t target_width, std::uint32_t target_height,
    std::uint32_t fitted_width, std::uint32_t fitted_height);

// The same with a context made already (whose drawing the caller has measured); the context's
// glyph set cache must be empty.
[[nodiscard]] Result<ElementRendererList> create_element_renderers(
    const PreparationContext& context, std::vector<metadata::ClockElement> elements);

}  // namespace pendravel::renderer::svg::element
