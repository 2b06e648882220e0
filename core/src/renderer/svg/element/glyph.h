#pragma once

// The glyph renderer: one digit of a digital read-out. Each frame of the prefix is rasterised
// cropped to itself (one glyph set per prefix and preparation pass, shared by every renderer
// of the pass) and the chosen one is drawn on a small quad of its own at the marker. With a
// fade, a change of digit mixes the old and the new glyph pixel by pixel over the fade's
// duration with the Fade Pipeline.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/svg/element/element_renderer.h"
#include "renderer/svg/element/sprite.h"

namespace pendravel::renderer::svg::element {

// One rasterised frame of a glyph set.
struct GlyphFrame {
  raster::Box visible;   // the box of its visible pixels, in drawing units
  raster::Point origin;  // the drawing point at the picture's top-left corner
  // Its size in window pixels at the set's scale. The texture has this size too, unless a side
  // would exceed the device's largest: then it holds the frame at the largest size that fits,
  // with the same aspect, stretched over the same rect.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureBinding texture;
};

// The fade bind groups of a glyph set: n x n for n frames, the pair (from, to) at from x n + to
// ("{prefix} Fade {f} to {t}": binding 0 the view of from's texture, 1 that of to's, 2 the
// Fade Sampler, in the Fade Digits Layout). Each is made the first time it is asked for, at
// the draw that starts its fade, and kept: a set of 5,000 frames has 25 million pairs, of
// which a clock shows a handful. Asked for on the event-loop thread (and by tests); the lock
// keeps it sound from any thread.
class FadeBindGroups {
 public:
  // At most this many are kept: once there are more, the kept ones are let go (a draw that
  // holds one keeps it alive) and are made again when asked for. A formula that changes
  // the digit every frame cannot grow them without bound.
  static constexpr std::size_t kKept = 1024;

  FadeBindGroups() = default;
  FadeBindGroups(std::shared_ptr<gpu::Device> device, std::string prefix,
                 std::vector<std::shared_ptr<gpu::TextureView>> views,
                 std::shared_ptr<gpu::BindGroupLayout> layout,
                 std::shared_ptr<gpu::Sampler> sampler);
  // Moves the groups; the source must not be in use by another thread.
  FadeBindGroups(FadeBindGroups&& other) noexcept;
  FadeBindGroups& operator=(FadeBindGroups&& other) noexcept;

  // n x n.
  std::size_t size() const { return views_.size() * views_.size(); }
  // The pair at index, made now when it is not kept. Nothing for an index of size() or more,
  // or when the device refuses it (logged as the warning "Fade bind group '{}' cannot be
  // made: {}").
  std::shared_ptr<gpu::BindGroup> operator[](std::size_t index) const;
  // How many are kept now.
  std::size_t kept() const;

 private:
  std::shared_ptr<gpu::Device> device_;
  std::string prefix_;
  std::vector<std::shared_ptr<gpu::TextureView>> views_;  // one per frame
  std::shared_ptr<gpu::BindGroupLayout> layout_;
  std::shared_ptr<gpu::Sampler> sampler_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::size_t, std::shared_ptr<gpu::BindGroup>> kept_;
};

// The frames of one prefix at one scale; immutable once built (the fade bind groups apart,
// which are made as they are needed).
struct GlyphSet {
  std::vector<GlyphFrame> glyph_frames;  // one per frame number, in order
  FadeBindGroups fade_bind_groups;
  // (smallest visible top + largest visible bottom) / 2 in drawing units; 0 without frames.
  float middle_y = 0;
  // Where the drawing's origin lies in the window, in pixels.
  float offset_x = 0;
  float offset_y = 0;
  // Window pixels per drawing unit.
  float scale = 0;
};

// Where a frame is drawn, in window pixels (x right, y down from the top-left corner).
struct GlyphRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const GlyphRect&, const GlyphRect&) = default;
};

// Rounds half away from zero into a signed 32-bit integer, saturating; NaN gives 0.
std::int32_t round_to_i32(float value);

// The clip-space quad of a rect in a window of window_width x window_height pixels: left =
// 2x / W - 1, right = 2(x + w) / W - 1, top = 1 - 2y / H, bottom = 1 - 2(y + h) / H, in 32-bit
// floats.
ClipQuad glyph_clip_quad(const GlyphRect& rect, std::uint32_t window_width,
                         std::uint32_t window_height);
// Its 80 vertex bytes (quad_vertices).
std::array<std::byte, kQuadVertexBytes> glyph_quad_vertices(const GlyphRect& rect,
                                                            std::uint32_t window_width,
                                                            std::uint32_t window_height);

// The 48-byte fade uniform: from_rect, to_rect (x, y, width, height as floats), progress, three
// zeros.
std::array<std::byte, kFadeUniformSize> glyph_fade_uniform(const GlyphRect& from,
                                                           const GlyphRect& to, float progress);

// The size in pixels of a frame whose layer box is `box` (drawing units) at `scale`, each side
// rounded up as the rasteriser sizes its cropped picture.
GlyphRect glyph_frame_size(const raster::Box& box, float scale);
// The scale a frame of this layer box is rasterised at: `scale`, or lower when a side of its
// picture would exceed max_side, so that the picture keeps its aspect and fits the device
// (scale_within_side).
float glyph_picture_scale(const raster::Box& box, float scale, std::uint32_t max_side);
// The glyphs' scale in window pixels per drawing unit: that of the drawing fitted into the
// target (raster::fit_scale). The glyph sets and the picture budget both take it from here.
float glyph_scale(PixelSize target, float drawing_width, float drawing_height);

// The most frames of one glyph set. librsvg's work for each frame grows with the frames beside
// it, so a set's cost grows with the square of its size: 5,000 small frames side by side take
// about 4 s on Mesa's CPU driver (bench/element_bench.cc), 1,000 a quarter of a second.
inline constexpr std::uint32_t kMaxGlyphFrames = 5000;
// The most text that the frames of one glyph set may have parsed: frames side by side in one
// group share one parse of the drawing, frames apart take one each (raster::CroppedElements).
// librsvg parses some 5 MB a second here, so this is about 3 s of parsing.
inline constexpr std::uint64_t kMaxGlyphParseBytes = std::uint64_t{16} << 20;

// The ids of the prefix's frames in order (metadata::frame_id), counted in the drawing's frame
// numbers as frame_count counts them: the frames a glyph set is drawn from, and those the
// picture budget counts. Errors: frame_count's, and "Glyph set '{prefix}' has {n} frames, above
// the limit of 5000" (kMaxGlyphFrames), so that such a set is refused before any frame is drawn.
[[nodiscard]] Result<std::vector<std::string>> glyph_frame_ids(const FrameNumbers& numbers,
                                                               std::string_view prefix);

// Builds the glyph set of a prefix for the context (the frames cropped at the fitted scale,
// "Glyph {prefix} {i} Texture", and the n x n fade bind groups, made as they are needed).
// Errors: those of collect_glyph_frames and render_element_cropped, a picture the device
// refuses, and before any frame is drawn "Glyph set '{prefix}' has {n} frames, above the limit
// of 5000" (kMaxGlyphFrames) and "Glyph frames of '{prefix}' take {parses} parses of the
// {bytes}-byte drawing, above the limit of 16 MB of parsing: put them side by side in one
// group" (kMaxGlyphParseBytes).
[[nodiscard]] Result<std::shared_ptr<const GlyphSet>> build_glyph_set(
    const PreparationContext& context, std::string_view prefix);

class GlyphRenderer final : public ElementRenderer {
 public:
  // Errors: "GlyphRenderer requires Sprite transform with glyphs, got {}" (the transform's debug
  // text) and "Marker '{}' of element '{}' was not resolved". The clock gives "now" to the fade.
  [[nodiscard]] static Result<std::unique_ptr<GlyphRenderer>> create(
      metadata::ClockElement clock_element, MonotonicClock clock = system_monotonic_clock());

  // Takes the prefix's set from the context's cache or builds it there, then makes the rects,
  // their quads ("{id} Glyph {i} Vertices") and, with a fade, the fade resources ("{id} Fade
  // Vertices", "{id} Fade Uniform", "{id} Fade"). A running fade stops. On an error the
  // former set and rects stay.
  Result<void> prepare(const PreparationContext& context) override;
  // Picks the digit, starts, runs and ends the fade, writes the fade uniform and quad.
  void update(gpu::Queue& queue, const ClockTime& time) override;
  // The digit's quad with the Static Pipeline the caller set, or while a fade runs the Fade
  // Pipeline over both rects. Nothing before the first update or without a set.
  void draw(gpu::RenderPass& pass, const ClockTime& time) const override;
  // The ink of the digit on the quad it is drawn over, in the area's target; while a fade runs,
  // that of both digits on the rects the Fade shader places them at.
  ScissorRect ink_scissor(const DrawArea& area) const override;
  // True while a fade runs.
  bool is_animating() const override { return fade_start_.has_value(); }
  bool rotates() const override { return false; }

  const std::shared_ptr<const GlyphSet>& glyph_set() const { return glyph_set_; }
  const std::vector<GlyphRect>& rects() const { return rects_; }
  bool has_current() const { return has_current_; }
  std::uint32_t current() const { return current_; }
  std::uint32_t fade_from() const { return fade_from_; }
  bool fading() const { return fade_start_.has_value(); }
  // The progress written by the last update while a fade ran (0 to 1).
  float fade_progress() const { return fade_progress_; }

 private:
  GlyphRenderer(metadata::ClockElement clock_element, MonotonicClock clock);

  struct FadeResources {
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::shared_ptr<gpu::Buffer> vertex_buffer;   // 80 bytes
    std::shared_ptr<gpu::Buffer> uniform_buffer;  // 48 bytes
    std::shared_ptr<gpu::BindGroup> uniform_bind_group;
  };

  const metadata::GlyphPlacement& placement() const;

  metadata::ClockElement clock_element_;
  metadata::ValueExpression value_formula_;
  MonotonicClock clock_;
  std::shared_ptr<const GlyphSet> glyph_set_;
  std::vector<GlyphRect> rects_;
  // The quad of each vertex buffer, in clip space.
  std::vector<ClipQuad> quads_;
  std::vector<std::shared_ptr<gpu::Buffer>> vertex_buffers_;
  bool has_current_ = false;
  std::uint32_t current_ = 0;
  std::optional<std::chrono::steady_clock::time_point> fade_start_;
  std::uint32_t fade_from_ = 0;
  float fade_progress_ = 0;
  std::optional<FadeResources> fade_;
  std::uint32_t window_width_ = 0;
  std::uint32_t window_height_ = 0;
};

}  // namespace pendravel::renderer::svg::element
