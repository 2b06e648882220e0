/*
 * Builds and draws one digit of a read-out from a shared set of cropped glyph textures, one set
 * per prefix. build_glyph_set rasterises each frame id at the fitted scale and records where its
 * visible pixels lie. It hands the texture views, in frame order, to FadeBindGroups, which makes
 * each (from, to) bind group on first request and caches up to kKept of them under a mutex.
 * GlyphRenderer::prepare takes the set from the context's cache, places each frame's rect and
 * vertex buffer at the marker, and makes fade buffers when the placement fades. update must run
 * after prepare: it picks the digit, runs the fade clock and writes the fade uniform and covering
 * quad that draw and ink_scissor then read.
 */
#include "renderer/svg/element/glyph.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/log.h"
#include "metadata/markers.h"
#include "renderer/svg/element/sprite.h"

namespace pendravel::renderer::svg::element {
namespace {

// float_bytes and the float uniforms copy host floats byte for byte, which matches the GPU layout
// only on a little-endian host, so any other target fails to build.
static_assert(std::endian::native == std::endian::little, "GPU formats are little-endian");

// Copies N floats bit for bit into 4N bytes; the 12 floats of the fade uniform give its 48 bytes.
template <std::size_t N>
std::array<std::byte, N * 4> float_bytes(const std::array<float, N>& values) {
  std::array<std::byte, N * 4> bytes;
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The cover rect's edges are summed in 64 bits so that x + width cannot overflow; this brings them
// back into int32 range, e.g. 3,000,000,000 becomes 2,147,483,647.
std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The smaller of two floats, where a NaN gives way to the other.
float min_of(float a, float b) {
  // When both are NaN the result is NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
// The larger of two floats, with the same NaN rule as min_of.
float max_of(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// Seconds as a 32-bit float: the sub-second nanoseconds / 1e9 plus the whole seconds.
float seconds_f32(std::chrono::nanoseconds duration) {
  // Splitting first means only the sub-second part, always below 1e9, is divided as a float,
  // rather than the whole nanosecond count.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto rest = duration - whole;
  return static_cast<float>(rest.count()) / 1'000'000'000.0f + static_cast<float>(whole.count());
}

}  // namespace

std::int32_t round_to_i32(float value) {
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  // 2147483648.0f is 2^31, which a float holds exactly while INT32_MAX it cannot, so the upper
  // test is at 2^31 and anything there or above saturates; -2^31 itself maps to the minimum
  // exactly.
  if (rounded <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

// Maps window pixels with y down onto clip space with y up: in a 200 x 100 window, the rect x 0, y
// 0, 100 x 50 gives left -1, right 0, top 1, bottom 0.
ClipQuad glyph_clip_quad(const GlyphRect& rect, std::uint32_t window_width,
                         std::uint32_t window_height) {
  const float w = static_cast<float>(window_width);
  const float h = static_cast<float>(window_height);
  const float x = static_cast<float>(rect.x);
  const float y = static_cast<float>(rect.y);
  return ClipQuad{
      .left = 2 * x / w - 1,
      .bottom = 1 - 2 * (y + static_cast<float>(rect.height)) / h,
      .right = 2 * (x + static_cast<float>(rect.width)) / w - 1,
      .top = 1 - 2 * y / h,
  };
}

std::array<std::byte, kQuadVertexBytes> glyph_quad_vertices(const GlyphRect& rect,
                                                            std::uint32_t window_width,
                                                            std::uint32_t window_height) {
  return quad_vertices(glyph_clip_quad(rect, window_width, window_height));
}

std::array<std::byte, kFadeUniformSize> glyph_fade_uniform(const GlyphRect& from,
                                                           const GlyphRect& to, float progress) {
  auto f = [](auto v) { return static_cast<float>(v); };
  // Rows of four floats: from's rect, to's rect, then progress followed by three zeros that fill
  // the last row to 48 bytes.
  return float_bytes<12>({
      f(from.x),
      f(from.y),
      f(from.width),
      f(from.height),  //
      f(to.x),
      f(to.y),
      f(to.width),
      f(to.height),  //
      progress,
      0,
      0,
      0,
  });
}

// Used when a frame is drawn at a lowered scale, to keep its rect at the size it would have at the
// set's full scale.
GlyphRect glyph_frame_size(const raster::Box& box, float scale) {
  return GlyphRect{.width = raster::cropped_side(box.width(), scale),
                   .height = raster::cropped_side(box.height(), scale)};
}

float glyph_picture_scale(const raster::Box& box, float scale, std::uint32_t max_side) {
  return scale_within_side(box.width(), box.height(), scale, max_side);
}

float glyph_scale(PixelSize target, float drawing_width, float drawing_height) {
  return raster::fit_scale(drawing_width, drawing_height, target.width, target.height);
}

FadeBindGroups::FadeBindGroups(std::shared_ptr<gpu::Device> device, std::string prefix,
                               std::vector<std::shared_ptr<gpu::TextureView>> views,
                               std::shared_ptr<gpu::BindGroupLayout> layout,
                               std::shared_ptr<gpu::Sampler> sampler)
    : device_(std::move(device)),
      prefix_(std::move(prefix)),
      views_(std::move(views)),
      layout_(std::move(layout)),
      sampler_(std::move(sampler)) {}

// Members start default-constructed and the move assignment fills them; the mutex itself is never
// moved, each object keeps its own.
FadeBindGroups::FadeBindGroups(FadeBindGroups&& other) noexcept { *this = std::move(other); }

FadeBindGroups& FadeBindGroups::operator=(FadeBindGroups&& other) noexcept {
  if (this == &other) return *this;
  // scoped_lock takes both mutexes without deadlock. The kept groups move along with the views
  // they were made from, so cached pairs stay matched to their textures.
  std::scoped_lock lock(mutex_, other.mutex_);
  device_ = std::move(other.device_);
  prefix_ = std::move(other.prefix_);
  views_ = std::move(other.views_);
  layout_ = std::move(other.layout_);
  sampler_ = std::move(other.sampler_);
  kept_ = std::move(other.kept_);
  return *this;
}

std::shared_ptr<gpu::BindGroup> FadeBindGroups::operator[](std::size_t index) const {
  if (index >= size()) return nullptr;
  std::lock_guard lock(mutex_);
  if (auto found = kept_.find(index); found != kept_.end()) return found->second;
  // n is never 0 here, because index < n x n needs n > 0. With n = 10, index 37 decodes to from 3,
  // to 7.
  const std::size_t n = views_.size();
  const std::size_t from = index / n;
  const std::size_t to = index % n;
  gpu::BindGroupDescriptor desc;
  desc.label = fmt::format("{} Fade {} to {}", prefix_, from, to);
  desc.layout = layout_;
  desc.entries = {{0, views_[from]}, {1, views_[to]}, {2, sampler_}};
  // A failure is not cached, so a later request for the same index tries the device again.
  Result<std::shared_ptr<gpu::BindGroup>> made = device_->create_bind_group(desc);
  if (!made) {
    log::target(kRendererLogTarget)
        .warn("Fade bind group '{}' cannot be made: {}", desc.label, made.error());
    return nullptr;
  }
  // The whole cache is dropped at the limit rather than one entry; callers that still hold a
  // returned group keep it alive.
  if (kept_.size() >= kKept) kept_.clear();
  // emplace copies the shared_ptr, so the cache keeps its own reference while the local one is
  // moved out to the caller; the key cannot already be present, since find failed under the same
  // lock.
  kept_.emplace(index, *made);
  return std::move(*made);
}

std::size_t FadeBindGroups::kept() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

Result<std::vector<std::string>> glyph_frame_ids(const FrameNumbers& numbers,
                                                 std::string_view prefix) {
  const std::uint32_t count = PENDRAVEL_TRY(frame_count(numbers, prefix));
  // The limit is checked before any id is built or reserved, so an oversized set allocates
  // nothing.
  if (count > kMaxGlyphFrames) {
    return fail(fmt::format("Glyph set '{}' has {} frames, above the limit of {}", prefix, count,
                            kMaxGlyphFrames));
  }
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(metadata::frame_id(prefix, i));
  return ids;
}

Result<std::shared_ptr<const GlyphSet>> build_glyph_set(const PreparationContext& context,
                                                        std::string_view prefix) {
  auto set = std::make_shared<GlyphSet>();
  set->scale = glyph_scale({context.target_width, context.target_height}, context.drawing.width(),
                           context.drawing.height());
  // Centres the fitted drawing in the window: a 1920-wide window holding a 1080-wide fit gives
  // offset_x 420.
  set->offset_x =
      (static_cast<float>(context.window_width) - static_cast<float>(context.fitted_width)) * 0.5f;
  set->offset_y =
      (static_cast<float>(context.window_height) - static_cast<float>(context.fitted_height)) *
      0.5f;

  // Frame numbers are collected for this one prefix only.
  const FrameNumbers numbers = PENDRAVEL_TRY(
      frame_numbers(context.svg, std::set<std::string, std::less<>>{std::string(prefix)}));
  const std::vector<std::string> ids = PENDRAVEL_TRY(glyph_frame_ids(numbers, prefix));
  const auto count = static_cast<std::uint32_t>(ids.size());

  // One parse of the drawing for every run of frames under one parent, all drawn from it.
  raster::CroppedElements frames(context.drawing);
  const std::uint64_t parses = frames.parses(ids);
  const std::uint64_t text_bytes = frames.text_bytes();
  // Written as a division so parses x text_bytes cannot overflow; e.g. a 2 MB drawing allows at
  // most 8 parses under the 16 MB limit. An empty drawing text skips the test.
  if (text_bytes != 0 && parses > kMaxGlyphParseBytes / text_bytes) {
    return fail(fmt::format(
        "Glyph frames of '{}' take {} parses of the {}-byte drawing, above the limit of {} MB of "
        "parsing: put them side by side in one group",
        prefix, parses, text_bytes, kMaxGlyphParseBytes >> 20));
  }

  set->glyph_frames.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string& id = ids[i];
    // A frame too large for the device is drawn at a lower scale over the rect of its full size.
    float scale = set->scale;
    // Stays empty when the frame fits at the set's scale, so the rect then takes the cropped
    // picture's own size.
    std::optional<GlyphRect> full_size;
    if (std::optional<raster::RenderNode> node = context.drawing.node(id);
        node && node->layer_bounding_box) {
      scale = glyph_picture_scale(*node->layer_bounding_box, set->scale, context.max_picture_side);
      // full_size is set only when the scale was actually lowered.
      if (scale != set->scale) full_size = glyph_frame_size(*node->layer_bounding_box, set->scale);
    }
    raster::CroppedElement cropped = PENDRAVEL_TRY(frames.render(id, scale));
    // The ink box is measured on the cropped picture before upload, so later scissors need not
    // read pixels.
    TextureBinding texture = PENDRAVEL_TRY(try_create_texture_bind_group(
        *context.device, *context.queue, cropped.pixmap,
        fmt::format("Glyph {} {} Texture", prefix, i), find_ink_box(cropped.pixmap)));
    set->glyph_frames.push_back(GlyphFrame{
        .visible = cropped.visible,
        .origin = cropped.origin,
        .width = full_size ? full_size->width : cropped.pixmap.width(),
        .height = full_size ? full_size->height : cropped.pixmap.height(),
        .texture = std::move(texture),
    });
  }

  if (!set->glyph_frames.empty()) {
    // Seeding from the first frame and using the NaN-tolerant min_of and max_of lets frames with
    // NaN edges be skipped. Tops 2 and 3 with bottoms 10 and 12 give middle_y 7.
    float top = set->glyph_frames.front().visible.top;
    float bottom = set->glyph_frames.front().visible.bottom;
    for (const GlyphFrame& frame : set->glyph_frames) {
      top = min_of(top, frame.visible.top);
      bottom = max_of(bottom, frame.visible.bottom);
    }
    set->middle_y = (top + bottom) / 2;
  }

  const FadePipeline& fade = context.pipelines->fade_pipeline;
  std::vector<std::shared_ptr<gpu::TextureView>> views;
  views.reserve(set->glyph_frames.size());
  // Views go in frame order, so view i is frame i's texture, which the from x n + to decoding of
  // FadeBindGroups relies on.
  for (const GlyphFrame& frame : set->glyph_frames) views.push_back(frame.texture.view);
  set->fade_bind_groups = FadeBindGroups(context.device, std::string(prefix), std::move(views),
                                         fade.digits_layout, fade.sampler);
  return std::shared_ptr<const GlyphSet>(std::move(set));
}

Result<std::unique_ptr<GlyphRenderer>> GlyphRenderer::create(metadata::ClockElement clock_element,
                                                             MonotonicClock clock) {
  // Both checks happen here because the constructor, placement() and prepare dereference
  // as_sprite(), its glyphs and the position without testing them; the private constructor makes
  // create the only way in.
  const metadata::Transform::Sprite* sprite = clock_element.transform.as_sprite();
  if (!sprite || !sprite->glyphs) {
    return fail(fmt::format("GlyphRenderer requires Sprite transform with glyphs, got {}",
                            metadata::debug_text(clock_element.transform)));
  }
  if (!sprite->glyphs->position) {
    return fail(fmt::format("Marker '{}' of element '{}' was not resolved", sprite->glyphs->marker,
                            clock_element.id));
  }
  return std::unique_ptr<GlyphRenderer>(
      new GlyphRenderer(std::move(clock_element), std::move(clock)));
}

GlyphRenderer::GlyphRenderer(metadata::ClockElement clock_element, MonotonicClock clock)
    : clock_element_(std::move(clock_element)),
      value_formula_(clock_element_.transform.as_sprite()->value_expr),
      clock_(std::move(clock)) {}

const metadata::GlyphPlacement& GlyphRenderer::placement() const {
  return *clock_element_.transform.as_sprite()->glyphs;
}

Result<void> GlyphRenderer::prepare(const PreparationContext& context) {
  const metadata::GlyphPlacement& glyphs = placement();
  const std::string& id = clock_element_.id;
  // The builder runs inside get_or_build, and only when the context has no set for this prefix.
  std::shared_ptr<const GlyphSet> set = PENDRAVEL_TRY(context.glyph_sets.get_or_build(
      glyphs.prefix, [&] { return build_glyph_set(context, glyphs.prefix); }));

  const metadata::Point position = *glyphs.position;
  std::vector<GlyphRect> rects;
  std::vector<ClipQuad> quads;
  std::vector<std::shared_ptr<gpu::Buffer>> buffers;
  rects.reserve(set->glyph_frames.size());
  quads.reserve(set->glyph_frames.size());
  buffers.reserve(set->glyph_frames.size());
  for (std::size_t i = 0; i < set->glyph_frames.size(); ++i) {
    const GlyphFrame& frame = set->glyph_frames[i];
    // x puts the centre of the frame's visible box on the marker: with visible left 2, right 8,
    // origin.x 1, position.x 50, scale 2 and offset_x 10, (-5 + 50 + 1) x 2 + 10 = 102. y uses the
    // set's shared middle_y, so every digit shares one vertical band.
    const GlyphRect rect{
        .x = round_to_i32(
            (-(frame.visible.left + frame.visible.right) * 0.5f + position.x + frame.origin.x) *
                set->scale +
            set->offset_x),
        .y = round_to_i32((position.y - set->middle_y + frame.origin.y) * set->scale +
                          set->offset_y),
        .width = frame.width,
        .height = frame.height,
    };
    const ClipQuad quad = glyph_clip_quad(rect, context.window_width, context.window_height);
    const auto vertices = quad_vertices(quad);
    gpu::BufferInitDescriptor desc;
    desc.label = fmt::format("{} Glyph {} Vertices", id, i);
    desc.contents = vertices;
    desc.usage = gpu::BufferUsage::Vertex;
    // An error returns here before any member changes, which is how a failed prepare keeps the
    // former set and rects.
    buffers.push_back(PENDRAVEL_TRY(context.device->create_buffer_init(desc)));
    rects.push_back(rect);
    quads.push_back(quad);
  }

  std::optional<FadeResources> fade;
  // Fade resources are made only when the placement has a fade; draw and update test fade_ before
  // using them.
  if (glyphs.fade) {
    const FadePipeline& pipeline = context.pipelines->fade_pipeline;
    FadeResources resources;
    resources.pipeline = pipeline.pipeline;
    gpu::BufferDescriptor vertex_desc;
    vertex_desc.label = fmt::format("{} Fade Vertices", id);
    vertex_desc.size = kQuadVertexBytes;
    vertex_desc.usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst;
    resources.vertex_buffer = PENDRAVEL_TRY(context.device->create_buffer(vertex_desc));
    gpu::BufferDescriptor uniform_desc;
    uniform_desc.label = fmt::format("{} Fade Uniform", id);
    uniform_desc.size = kFadeUniformSize;
    uniform_desc.usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst;
    resources.uniform_buffer = PENDRAVEL_TRY(context.device->create_buffer(uniform_desc));
    gpu::BindGroupDescriptor group_desc;
    group_desc.label = fmt::format("{} Fade", id);
    group_desc.layout = pipeline.uniform_layout;
    group_desc.entries = {{0, gpu::BufferBinding{resources.uniform_buffer}}};
    resources.uniform_bind_group = PENDRAVEL_TRY(context.device->create_bind_group(group_desc));
    fade = std::move(resources);
  }

  // Members are replaced only after every fallible step has succeeded.
  glyph_set_ = std::move(set);
  rects_ = std::move(rects);
  quads_ = std::move(quads);
  vertex_buffers_ = std::move(buffers);
  fade_ = std::move(fade);
  window_width_ = context.window_width;
  window_height_ = context.window_height;
  // A running fade stops, because its from and to indices refer to the former rects.
  fade_start_.reset();
  return {};
}

void GlyphRenderer::update(gpu::Queue& queue, const ClockTime& time) {
  const std::size_t n = glyph_set_ ? glyph_set_->glyph_frames.size() : 0;
  // The formula's frame index is clamped to the last frame; without frames every digit is 0.
  const std::uint32_t highest = n == 0 ? 0 : static_cast<std::uint32_t>(n - 1);
  const std::uint32_t digit =
      std::min(frame_index(formula::value_number(value_formula_, time)), highest);
  const std::chrono::steady_clock::time_point now = clock_();

  const std::optional<metadata::FadeDuration>& fade = placement().fade;
  // Fade state: no fade configured clears it; a changed digit starts a fade from the digit shown
  // until now, restarting any fade in progress; otherwise a fade ends once its full duration has
  // passed.
  if (!fade) {
    fade_start_.reset();
  } else if (has_current_ && current_ != digit) {
    fade_start_ = now;
    fade_from_ = current_;
  } else if (fade_start_ && !(now - *fade_start_ < metadata::fade_nanoseconds(*fade))) {
    fade_start_.reset();
  }
  has_current_ = true;
  current_ = digit;

  // Nothing is written without a running fade and its buffers, or when an index falls outside the
  // rects.
  if (!fade_start_ || !fade_ || fade_from_ >= rects_.size() || current_ >= rects_.size()) return;
  const std::chrono::nanoseconds elapsed =
      std::max(now - *fade_start_, std::chrono::nanoseconds{0});
  float progress = seconds_f32(elapsed) / seconds_f32(metadata::fade_nanoseconds(*fade));
  // A zero duration gives 0 / 0 = NaN or x / 0 = infinity, and both become 1, so such a fade shows
  // the new digit at once.
  progress = std::isnan(progress) ? 1.0f : std::min(progress, 1.0f);
  fade_progress_ = progress;

  const GlyphRect& from = rects_[fade_from_];
  const GlyphRect& to = rects_[current_];
  const auto uniform = glyph_fade_uniform(from, to, progress);
  // The cover is the union of both rects, so the one quad spans both glyphs: from x 10, width 20
  // and to x 15, width 30 give left 10, right 45, width 35.
  const std::int64_t left = std::min(from.x, to.x);
  const std::int64_t top = std::min(from.y, to.y);
  const std::int64_t right =
      std::max(std::int64_t{from.x} + from.width, std::int64_t{to.x} + to.width);
  const std::int64_t bottom =
      std::max(std::int64_t{from.y} + from.height, std::int64_t{to.y} + to.height);
  const GlyphRect cover{
      .x = saturate_i32(left),
      .y = saturate_i32(top),
      .width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(right - left, 0, UINT32_MAX)),
      .height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bottom - top, 0, UINT32_MAX)),
  };
  const auto vertices = glyph_quad_vertices(cover, window_width_, window_height_);
  Result<void> written = queue.write_buffer(*fade_->uniform_buffer, 0, uniform);
  // The vertices are written only if the uniform write succeeded, so one warning covers either
  // failure.
  if (written) written = queue.write_buffer(*fade_->vertex_buffer, 0, vertices);
  if (!written) {
    log::target(kRendererLogTarget)
        .warn("Fade of element '{}' is not written: {}", clock_element_.id, written.error());
  }
}

void GlyphRenderer::draw(gpu::RenderPass& pass, const ClockTime&) const {
  if (!glyph_set_ || !has_current_) return;
  const std::size_t n = glyph_set_->glyph_frames.size();
  if (fade_start_ && fade_) {
    // The same from x n + to index that FadeBindGroups decodes.
    const std::size_t index = std::size_t{fade_from_} * n + current_;
    if (index >= glyph_set_->fade_bind_groups.size()) return;
    // Made at the first draw of the fade, kept for the later ones.
    std::shared_ptr<gpu::BindGroup> pair = glyph_set_->fade_bind_groups[index];
    // A group the device refused skips this frame's draw.
    if (!pair) return;
    pass.set_pipeline(fade_->pipeline);
    pass.set_vertex_buffer(0, fade_->vertex_buffer);
    pass.set_bind_group(0, pair);
    // The uniform bind group is bound with a dynamic offset of 0.
    pass.set_bind_group(1, fade_->uniform_bind_group, {0u});
    pass.draw_indexed(6, 1, 0, 0, 0);
    return;
  }
  // The static path draws the current digit's own quad with its own texture, under the pipeline
  // the caller set.
  if (current_ >= n || current_ >= vertex_buffers_.size()) return;
  pass.set_vertex_buffer(0, vertex_buffers_[current_]);
  pass.set_bind_group(0, glyph_set_->glyph_frames[current_].texture.bind_group);
  pass.draw_indexed(6, 1, 0, 0, 0);
}

ScissorRect GlyphRenderer::ink_scissor(const DrawArea& area) const {
  if (!glyph_set_ || !has_current_) return {};
  // Both sizes bound the indices, since the rects may come from a prepare with fewer frames than
  // another set.
  const std::size_t n = std::min(glyph_set_->glyph_frames.size(), rects_.size());
  auto ink_on = [&](std::uint32_t i, const QuadRect& quad) -> ScissorRect {
    return renderer::ink_scissor(glyph_set_->glyph_frames[i].texture.ink, quad, area.target_width,
                                 area.target_height);
  };
  if (fade_start_ && fade_) {
    // The Fade shader places each glyph at its rect of the fade uniform, read as pixels of the
    // target it draws into; the union of both glyphs' ink there holds all it draws.
    if (fade_from_ >= n || current_ >= n) return {};
    auto on_rect = [](const GlyphRect& rect) {
      return QuadRect{static_cast<float>(rect.x), static_cast<float>(rect.y),
                      static_cast<float>(rect.width), static_cast<float>(rect.height)};
    };
    return union_of(ink_on(fade_from_, on_rect(rects_[fade_from_])),
                    ink_on(current_, on_rect(rects_[current_])));
  }
  // The quad drawn, where it lands in this target: after a resize without a new prepare it
  // follows the window, and so does its scissor.
  if (current_ >= n || current_ >= quads_.size()) return {};
  // The quad is re-mapped into this target's size, not the window size from prepare.
  return ink_on(current_, quad_in_target(quads_[current_], area.target_width, area.target_height));
}

}  // namespace pendravel::renderer::svg::element
