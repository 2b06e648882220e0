#pragma once

// The SVG clock renderer: draws a face through the GPU as background layers with one element
// renderer over each, the badge last; notices changes of style and swaps a restyled look in
// (cross-fading when the face asks for it); rasterises the full-size background after the
// preview and after each resize. Background work runs on detached worker threads, each with a
// one-message channel that the event-loop thread reads without waiting.
//
// The renderer is built by poll_preparation (preparation.h) once the preparation thread has
// sent its result, and used on the event-loop thread only. Destroying it drops the receiving
// ends of running jobs: their workers run to their end and their results are discarded.
//
// Every log line has the target pendravel_core::renderer::svg::renderer unless noted.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "channel.h"
#include "metadata/metadata.h"
#include "metadata/style.h"
#include "platform/gpu/gpu.h"
#include "renderer/crossfade_pipeline.h"
#include "renderer/pipelines.h"
#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/layers.h"
#include "renderer/svg/restyle.h"
#include "renderer/view_renderer.h"
#include "svg/pixmap.h"
#include "timing.h"

namespace pendravel::renderer::svg {

namespace gpu = platform::gpu;
using Pixmap = ::pendravel::svg::Pixmap;

inline constexpr std::string_view kRendererLogTarget = "pendravel_core::renderer::svg::renderer";

// Frames 16 ms apart while something animates or a cross-fade runs.
inline constexpr std::chrono::nanoseconds kFrameInterval{16'000'000};

// The clocks the renderer reads: the monotonic clock for pacing, jobs and fades, and the local
// time of the set-up's first style. Tests give fixed ones.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // The local time of day (the system's time zone).
  virtual ClockTime local_time() const = 0;
};
std::shared_ptr<const Clock> system_clock();

// The old style fading out over the new one.
struct Crossfade {
  LayerTextures old_layers;
  ElementRenderers old_element_renderers;
  std::shared_ptr<gpu::TextureView> old_frame;  // of "Crossfade Old Frame"; keeps it alive
  Instant started;
  std::chrono::nanoseconds duration{0};
  std::shared_ptr<gpu::Buffer> opacity_buffer;  // "Crossfade Opacity"
  std::shared_ptr<gpu::BindGroup> bind_group;   // "Crossfade Bind Group"
};

using FullSizeMessage = LayerPictures;

// The quad that covers the fitted drawing, centred in a drawing of drawing_width x
// drawing_height pixels (a side of 0 counts as 1): fitted / drawing either side of the middle,
// in 32-bit floats.
ClipQuad layer_quad(PixelSize fitted, PixelSize drawing);
// The same quad in window pixels (x right, y down from the top-left corner), in doubles from the
// sizes themselves, so that the fitted size comes out exactly.
QuadRect layer_quad_rect(PixelSize fitted, PixelSize drawing);
// Writes its vertices (quad_vertices) at offset 0 of the set's vertex buffer.
void write_layer_quad(gpu::Queue& queue, const PipelineSet& pipelines, PixelSize fitted,
                      PixelSize drawing);

// Records one render pass "SvgClock Render Pass" into the encoder, cleared to clear_color: for
// each element renderer i, layer i (when present) with the Static pipeline on the layer quad,
// then the element with the Dynamic pipeline when it rotates, else the Static one. With
// InkScissor::On each draw is held to the pixels its picture's ink can reach on the area (a
// layer to its ink box, an element drawn once per rect of its ink_cover); the pixels drawn stay
// those of InkScissor::Off: what it leaves out adds nothing.
void draw_clock(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::TextureView>& target,
                const PipelineSet& pipelines, const gpu::Color& clear_color,
                const LayerTextures& layers, const ElementRenderers& element_renderers,
                const ClockTime& time, const element::DrawArea& area,
                InkScissor scissor = InkScissor::On);

// The share of the old frame still seen: 1 - elapsed / duration held to [0, 1], in 32-bit
// floats; 0 for a duration of zero.
float crossfade_opacity(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds duration);

// The cross-fade's old-frame texture, opacity buffer and bind group for a drawing of width x
// height in the surface format; the old layers and renderers are handed over. Errors are the
// GPU layer's (no memory for the texture).
[[nodiscard]] Result<Crossfade> start_crossfade(
    gpu::Device& device, const CrossfadePipeline& pipeline, LayerTextures old_layers,
    ElementRenderers old_element_renderers, std::chrono::nanoseconds duration, std::uint32_t width,
    std::uint32_t height, gpu::TextureFormat format, Instant now);

// Draws the old style into the old frame and lays it over the frame view at its opacity at
// `now`.
void draw_crossfade(Crossfade& crossfade, gpu::CommandEncoder& encoder, gpu::Queue& queue,
                    const std::shared_ptr<gpu::TextureView>& frame_view,
                    const PipelineSet& pipelines, const CrossfadePipeline& crossfade_pipeline,
                    const gpu::Color& clear_color, const ClockTime& time, Instant now,
                    const element::DrawArea& area);

class SvgClockRenderer final : public ViewRenderer {
 public:
  // Everything the renderer is built from (poll_preparation fills it in).
  struct Parts {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<gpu::Surface> surface;
    gpu::SurfaceConfiguration surface_config;
    std::shared_ptr<PipelineSet> pipelines;
    gpu::Color clear_color;
    LayerTextures layers;
    ElementRenderers element_renderers;
    PixelSize fitted_size;
    PictureDemand picture_demand;
    float size_factor = 0.9f;
    StyleState style;
    std::string svg;
    LayerList layer_svgs;
    std::shared_ptr<const Clock> clock;
  };
  // No job, full_size_wanted set, job_started and last_frame now, no cross-fade.
  static std::unique_ptr<SvgClockRenderer> build(Parts parts);
  ~SvgClockRenderer() override;

  void render(const ClockTime& time) override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  std::optional<Instant> next_frame_due() const override;
  // The GPU device is lost: nothing draws any more; the view makes a new renderer.
  bool device_lost() const override;

  // Where the frames' draws land: the layer quad of the fitted drawing in the configured
  // surface, and that surface's size. Every frame's draws and scissors are laid out on it.
  element::DrawArea draw_area() const;

  // Read-only views for tests and benchmarks.
  const std::shared_ptr<gpu::Device>& device() const { return device_; }
  const std::shared_ptr<gpu::Queue>& queue() const { return queue_; }
  const LayerTextures& layers() const { return layers_; }
  const ElementRenderers& element_renderers() const { return element_renderers_; }
  PixelSize fitted_size() const { return fitted_size_; }
  float size_factor() const { return size_factor_; }
  const gpu::SurfaceConfiguration& surface_config() const { return surface_config_; }
  const std::shared_ptr<PipelineSet>& pipelines() const { return pipelines_; }
  const StyleState& style() const { return style_; }
  const std::string& svg() const { return svg_; }
  const LayerList& layer_svgs() const { return layer_svgs_; }
  const std::optional<Crossfade>& crossfade() const { return crossfade_; }
  bool has_restyle_job() const { return restyle_job_.has_value(); }
  bool has_full_size_job() const { return full_size_job_.has_value(); }
  bool full_size_wanted() const { return full_size_wanted_; }
  Instant last_frame() const { return last_frame_; }
  // Waits until every recorded job has a result or has ended, at most until the deadline; true
  // when none is still working. For tests and benchmarks: the renderer itself never waits.
  bool wait_for_jobs(Instant deadline) const;

 private:
  explicit SvgClockRenderer(Parts parts);

  void end_crossfade_if_done(Instant now);
  // Step 2 of a frame: false while the restyle job still works.
  void poll_restyle_job();
  void swap_in(PreparedStyle style);
  void run_style_check(const ClockTime& time);
  void start_restyle_job(NewStyle style);
  void start_full_size_job();
  void poll_full_size_job();
  void draw_frame(const ClockTime& time);

  // GPU handles.
  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<gpu::Queue> queue_;
  std::shared_ptr<gpu::Surface> surface_;
  gpu::SurfaceConfiguration surface_config_;
  std::shared_ptr<PipelineSet> pipelines_;
  gpu::Color clear_color_;
  // What is drawn.
  LayerTextures layers_;
  ElementRenderers element_renderers_;
  PixelSize fitted_size_;
  // What the current style's pictures are: the budget of a resize and a full-size background.
  PictureDemand picture_demand_;
  float size_factor_;
  // Style.
  StyleState style_;
  std::string svg_;
  LayerList layer_svgs_;
  // Background jobs.
  std::optional<Receiver<RestyleMessage>> restyle_job_;
  std::optional<Receiver<FullSizeMessage>> full_size_job_;
  bool full_size_wanted_ = true;
  Instant job_started_;
  // Cross-fade and time.
  std::optional<Crossfade> crossfade_;
  std::optional<CrossfadePipeline> crossfade_pipeline_;
  Instant last_frame_;
  // The last frame was skipped for want of a free image: the next one is due a frame
  // interval later rather than at the next tick.
  bool retry_soon_ = false;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace pendravel::renderer::svg
