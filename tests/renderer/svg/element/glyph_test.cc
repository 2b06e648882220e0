// The glyph renderer: one glyph set per prefix and pass, glyphs centred on their markers, and
// the fade between two digits, on the real driver with a clock the test moves.

#include "renderer/svg/element/glyph.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "element_fixture.h"

namespace pendravel::renderer::svg::element {
namespace {

using std::chrono::milliseconds;

// Ten digits in a drawing of 100 x 50 units, each a white rectangle 6 units wide from y = 20
// to 30, apart from the narrow 1 (2 wide) and the short 7 (from y = 22), each at a place of its
// own so that nothing but its own box counts.
std::string digits_drawing() {
  std::string body;
  for (int i = 0; i < 10; ++i) {
    const int width = i == 1 ? 2 : 6;
    const int top = i == 7 ? 22 : 20;
    body += fmt::format(
        R"(<g id="digit_{}"><rect x="{}" y="{}" width="{}" height="{}" fill="#fff"/></g>)", i,
        i * 8, top, width, 30 - top);
  }
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" width="100" height="50">{}</svg>)",
      body);
}

std::vector<float> floats(std::span<const std::byte> bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(GlyphQuadVertices, MapsWindowPixelsToClipSpaceInTheSharedQuadsOrder) {
  EXPECT_EQ(floats(glyph_quad_vertices({50, 25, 100, 50}, 200, 100)),
            (std::vector<float>{-0.5f, -0.5f, 0, 0, 1, 0.5f,  -0.5f, 0, 1, 1,
                                0.5f,  0.5f,  0, 1, 0, -0.5f, 0.5f,  0, 0, 0}));
  EXPECT_EQ(floats(glyph_fade_uniform({1, 2, 3, 4}, {-5, 6, 7, 8}, 0.25f)),
            (std::vector<float>{1, 2, 3, 4, -5, 6, 7, 8, 0.25f, 0, 0, 0}));
}

class GlyphTest : public ElementTest {
 protected:
  metadata::ClockElement place(std::string id, float x, std::optional<milliseconds> fade,
                               std::string_view value = "$second") {
    metadata::GlyphPlacement placement{"digit", "m_" + id, metadata::Point{x, 10}, std::nullopt};
    if (fade) placement.fade = metadata::FadeDuration(fade->count());
    return {std::move(id), {metadata::Transform::Sprite{formula(value), "digit", placement}}};
  }

  std::unique_ptr<GlyphRenderer> renderer(metadata::ClockElement element) {
    auto made = GlyphRenderer::create(std::move(element), [this] { return now_; });
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  std::chrono::steady_clock::time_point now_{std::chrono::seconds(1000)};
  const std::string svg_ = digits_drawing();
};

TEST_F(GlyphTest, CreationNeedsGlyphsAndAResolvedMarker) {
  metadata::ClockElement rotate{
      "hand", {metadata::Transform::Rotate{formula("0"), std::nullopt, std::nullopt}}};
  auto made = GlyphRenderer::create(rotate);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "GlyphRenderer requires Sprite transform with glyphs, got Rotate { angle_expr: "
            "ValueExpression(\"0\"), center: None, pivot: None }");
  metadata::ClockElement unresolved = place("h1", 20, std::nullopt);
  unresolved.transform.as_sprite()->glyphs->position.reset();
  made = GlyphRenderer::create(unresolved);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Marker 'm_h1' of element 'h1' was not resolved");
  // The factory passes the texts on.
  auto through_factory = create_element_renderer(unresolved);
  ASSERT_FALSE(through_factory);
  EXPECT_EQ(through_factory.error(), "Marker 'm_h1' of element 'h1' was not resolved");
}

TEST_F(GlyphTest, FourPlacesShareOneGlyphSetPerPass) {
  std::vector<std::unique_ptr<GlyphRenderer>> places;
  for (int i = 0; i < 4; ++i)
    places.push_back(renderer(place(fmt::format("p{}", i), 20 + 20 * i, milliseconds(500))));
  PreparationContext pass = context(svg_, 200, 100);
  for (auto& p : places) ASSERT_TRUE(p->prepare(pass));
  EXPECT_EQ(pass.glyph_sets.size(), 1u);
  const std::shared_ptr<const GlyphSet> first = places[0]->glyph_set();
  ASSERT_TRUE(first);
  for (auto& p : places) EXPECT_EQ(p->glyph_set(), first);
  ASSERT_EQ(first->glyph_frames.size(), 10u);
  ASSERT_EQ(first->fade_bind_groups.size(), 100u);
  EXPECT_EQ(first->fade_bind_groups[3 * 10 + 4]->label(), "digit Fade 3 to 4");
  EXPECT_EQ(first->fade_bind_groups[99]->label(), "digit Fade 9 to 9");
  EXPECT_EQ(first->glyph_frames[7].texture.texture->label(), "Glyph digit 7 Texture");
  EXPECT_EQ(first->scale, 2.0f);
  EXPECT_EQ(first->middle_y, 25.0f);

  // A new window size: a new pass renders the set once again, at the new scale.
  PreparationContext resized = context(svg_, 400, 200);
  for (auto& p : places) ASSERT_TRUE(p->prepare(resized));
  EXPECT_EQ(resized.glyph_sets.size(), 1u);
  const std::shared_ptr<const GlyphSet> second = places[0]->glyph_set();
  EXPECT_NE(second, first);
  for (auto& p : places) EXPECT_EQ(p->glyph_set(), second);
  EXPECT_EQ(second->scale, 4.0f);
  EXPECT_EQ(second->glyph_frames[0].width, 24u);
}

TEST_F(GlyphTest, EachGlyphsVisiblePartIsCentredOnItsMarkerInTheCommonBand) {
  // The drawing (100 x 50) fitted to 200 x 100 in the middle of a 240 x 120 window: scale 2,
  // offset (20, 10). The marker (30, 10) lies at window pixel (80, 30).
  auto glyph = renderer(place("h", 30, std::nullopt));
  PreparationContext ctx = context(svg_, 240, 120, 200, 100, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  ASSERT_EQ(glyph->rects().size(), 10u);
  // A wide digit: 12 x 20 pixels, centred on x = 80; the band 20..30 centred on y = 30.
  EXPECT_EQ(glyph->rects()[0], (GlyphRect{74, 20, 12, 20}));
  // The narrow 1 is centred on the marker as well.
  EXPECT_EQ(glyph->rects()[1], (GlyphRect{78, 20, 4, 20}));
  // The short 7 keeps its top where it lies within the band.
  EXPECT_EQ(glyph->rects()[7], (GlyphRect{74, 24, 12, 16}));

  for (std::uint32_t second : {1u, 7u}) {
    SCOPED_TRACE(second);
    glyph->update(*queue_, {0, 0, second, 0});
    const std::vector<std::uint8_t> pixels = render({glyph.get()}, 240, 120);
    const GlyphRect& rect = glyph->rects()[second];
    std::uint32_t left = 240, right = 0, top = 120, bottom = 0;
    for (std::uint32_t y = 0; y < 120; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        if (alpha(pixels, 240, x, y) < 128) continue;
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
    }
    EXPECT_EQ(left, static_cast<std::uint32_t>(rect.x));
    EXPECT_EQ(right, rect.x + rect.width);
    EXPECT_EQ(top, static_cast<std::uint32_t>(rect.y));
    EXPECT_EQ(bottom, rect.y + rect.height);
    EXPECT_EQ((left + right) / 2, 80u);
  }
}

TEST_F(GlyphTest, AChangeFadesOverItsDurationAndEnds) {
  // Digits 3 and 4 of a 500 ms fade, drawn in a 200 x 100 window.
  auto glyph = renderer(place("h", 50, milliseconds(500)));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  EXPECT_FALSE(glyph->has_current());
  EXPECT_EQ(render({glyph.get()}, 200, 100), std::vector<std::uint8_t>(200 * 100 * 4, 0));

  // The first update shows its digit without a fade.
  glyph->update(*queue_, {0, 0, 3, 0});
  EXPECT_EQ(glyph->current(), 3u);
  EXPECT_FALSE(glyph->is_animating());

  glyph->update(*queue_, {0, 0, 4, 0});
  EXPECT_TRUE(glyph->is_animating());
  EXPECT_EQ(glyph->fade_from(), 3u);
  EXPECT_EQ(glyph->fade_progress(), 0.0f);

  now_ += milliseconds(250);
  glyph->update(*queue_, {0, 0, 4, 0});
  EXPECT_TRUE(glyph->is_animating());
  EXPECT_EQ(glyph->fade_progress(), 0.5f);
  // Both digits are the same white rectangle: at half progress the pixels both cover stay
  // white.
  std::vector<std::uint8_t> pixels = render({glyph.get()}, 200, 100);
  EXPECT_EQ(testing::texel(pixels, 200, 100, 20), "255,255,255,255");
  EXPECT_EQ(testing::texel(pixels, 200, 120, 20), "0,0,0,0");

  now_ += milliseconds(249);
  glyph->update(*queue_, {0, 0, 4, 0});
  EXPECT_TRUE(glyph->is_animating());
  now_ += milliseconds(1);
  glyph->update(*queue_, {0, 0, 4, 0});
  EXPECT_FALSE(glyph->is_animating());
  EXPECT_EQ(glyph->current(), 4u);
  pixels = render({glyph.get()}, 200, 100);
  EXPECT_EQ(testing::texel(pixels, 200, 100, 20), "255,255,255,255");
}

TEST_F(GlyphTest, TheFadeMixesTwoDifferentGlyphsOverBothRects) {
  // From the wide 0 to the short 7 at half progress: the rows only the 0 covers are half
  // transparent, the rows both cover stay white.
  auto glyph = renderer(place("h", 50, milliseconds(500)));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  glyph->update(*queue_, {0, 0, 0, 0});
  glyph->update(*queue_, {0, 0, 7, 0});
  now_ += milliseconds(250);
  glyph->update(*queue_, {0, 0, 7, 0});
  const std::vector<std::uint8_t> pixels = render({glyph.get()}, 200, 100);
  // Rect of 0: (94, 10, 12, 20); of 7: (94, 14, 12, 16).
  for (std::size_t channel = 0; channel < 4; ++channel) {
    const int value = pixels[(std::size_t{11} * 200 + 100) * 4 + channel];
    EXPECT_NEAR(value, 128, 1) << "channel " << channel;
  }
  EXPECT_EQ(testing::texel(pixels, 200, 100, 20), "255,255,255,255");
  EXPECT_EQ(testing::texel(pixels, 200, 100, 31), "0,0,0,0");
}

// A red 0, 6 units wide, and a blue 1, 2 units wide, from y = 20 to 30 in 100 x 50 units.
constexpr std::string_view kTwoColouredDigits =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50" width="100" height="50">)"
    R"(<g id="digit_0"><rect x="0" y="20" width="6" height="10" fill="#f00"/></g>)"
    R"(<g id="digit_1"><rect x="10" y="20" width="2" height="10" fill="#00f"/></g></svg>)";

// The fade runs forwards: a quarter of the way from the red 0 to the blue 1 the mix is three
// quarters red, three quarters of the way it is three quarters blue; where only the 0 lies,
// the red fades out. (Half way, the mix would read the same either way.)
TEST_F(GlyphTest, AFadeRunsFromTheOldDigitToTheNewOne) {
  auto glyph = renderer(place("h", 50, milliseconds(1000)));
  PreparationContext ctx = context(kTwoColouredDigits, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  // The 0 covers 94..105 across, the 1 98..101; both rows 10..29.
  ASSERT_EQ(glyph->rects()[0], (GlyphRect{94, 10, 12, 20}));
  ASSERT_EQ(glyph->rects()[1], (GlyphRect{98, 10, 4, 20}));
  glyph->update(*queue_, {0, 0, 0, 0});
  glyph->update(*queue_, {0, 0, 1, 0});
  const auto changed = now_;
  struct Case {
    milliseconds since_change;
    float progress;
  };
  for (const Case& c : {Case{milliseconds(250), 0.25f}, Case{milliseconds(750), 0.75f}}) {
    SCOPED_TRACE(c.progress);
    now_ = changed + c.since_change;
    glyph->update(*queue_, {0, 0, 1, 0});
    ASSERT_FLOAT_EQ(glyph->fade_progress(), c.progress);
    const std::vector<std::uint8_t> pixels = render({glyph.get()}, 200, 100);
    auto channel = [&](std::uint32_t x, std::uint32_t y, int c) {
      return int{pixels[(std::size_t{y} * 200 + x) * 4 + c]};
    };
    const float old_share = 1 - c.progress;
    // Both digits: old red and new blue mixed, opaque.
    EXPECT_NEAR(channel(100, 20, 0), 255 * old_share, 2);
    EXPECT_NEAR(channel(100, 20, 2), 255 * c.progress, 2);
    EXPECT_NEAR(channel(100, 20, 3), 255, 1);
    // The 0 alone: its red (premultiplied) fading out, nothing of the blue.
    EXPECT_NEAR(channel(95, 20, 0), 255 * old_share, 2);
    EXPECT_NEAR(channel(95, 20, 2), 0, 1);
    EXPECT_NEAR(channel(95, 20, 3), 255 * old_share, 2);
  }
}

TEST_F(GlyphTest, AChangeDuringAFadeRestartsItFromTheDigitItWasHeadingFor) {
  auto glyph = renderer(place("h", 50, milliseconds(500)));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  glyph->update(*queue_, {0, 0, 3, 0});
  glyph->update(*queue_, {0, 0, 4, 0});
  now_ += milliseconds(300);
  glyph->update(*queue_, {0, 0, 5, 0});
  EXPECT_EQ(glyph->fade_from(), 4u);
  EXPECT_EQ(glyph->current(), 5u);
  EXPECT_EQ(glyph->fade_progress(), 0.0f);
  EXPECT_TRUE(glyph->is_animating());
}

TEST_F(GlyphTest, AZeroFadeDrawsOneFrameAtFullProgress) {
  auto glyph = renderer(place("h", 50, milliseconds(0)));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  glyph->update(*queue_, {0, 0, 3, 0});
  glyph->update(*queue_, {0, 0, 4, 0});
  EXPECT_TRUE(glyph->is_animating());
  EXPECT_EQ(glyph->fade_progress(), 1.0f);
  EXPECT_EQ(testing::texel(render({glyph.get()}, 200, 100), 200, 100, 20), "255,255,255,255");
  glyph->update(*queue_, {0, 0, 4, 0});
  EXPECT_FALSE(glyph->is_animating());
}

TEST_F(GlyphTest, WithoutAFadeDigitsSwitchAtOnce) {
  auto glyph = renderer(place("h", 50, std::nullopt));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  for (std::uint32_t second : {3u, 4u, 5u}) {
    glyph->update(*queue_, {0, 0, second, 0});
    EXPECT_EQ(glyph->current(), second);
    EXPECT_FALSE(glyph->is_animating());
  }
}

TEST_F(GlyphTest, ValuesBeyondTheDigitsAreLimited) {
  struct Case {
    std::string_view value;
    std::uint32_t digit;
  };
  for (const Case& c : {Case{"12", 9}, Case{"-3", 0}, Case{"true", 1}}) {
    SCOPED_TRACE(c.value);
    auto glyph = renderer(place("h", 50, std::nullopt, c.value));
    PreparationContext ctx = context(svg_, 200, 100);
    ASSERT_TRUE(glyph->prepare(ctx));
    glyph->update(*queue_, {});
    EXPECT_EQ(glyph->current(), c.digit);
  }
}

TEST_F(GlyphTest, APrepareDuringAFadeStopsIt) {
  auto glyph = renderer(place("h", 50, milliseconds(500)));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  glyph->update(*queue_, {0, 0, 3, 0});
  glyph->update(*queue_, {0, 0, 4, 0});
  ASSERT_TRUE(glyph->is_animating());
  PreparationContext resized = context(svg_, 400, 200);
  ASSERT_TRUE(glyph->prepare(resized));
  EXPECT_FALSE(glyph->is_animating());
  EXPECT_EQ(glyph->current(), 4u);
  // Digit 4 alone at its new place: (200 - 6) x 2 .. (200 + 6) x 2 across.
  const std::vector<std::uint8_t> pixels = render({glyph.get()}, 400, 200);
  EXPECT_EQ(testing::texel(pixels, 400, 200, 40), "255,255,255,255");
  EXPECT_EQ(testing::texel(pixels, 400, 187, 40), "0,0,0,0");
}

TEST_F(GlyphTest, AMissingFrameFailsAndKeepsTheFormerSet) {
  auto glyph = renderer(place("h", 50, std::nullopt));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  const auto set = glyph->glyph_set();
  std::string broken = svg_;
  broken.replace(broken.find("digit_5"), 7, "digit_x");
  PreparationContext bad = context(broken, 200, 100);
  auto prepared = glyph->prepare(bad);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "frame digit_5 is missing: frames are numbered from 0 without gaps");
  EXPECT_EQ(glyph->glyph_set(), set);
  EXPECT_EQ(bad.glyph_sets.size(), 0u);
}

TEST_F(GlyphTest, AFadesPairIsMadeAtTheDrawThatStartsItAndKept) {
  auto glyph = renderer(place("h", 50, milliseconds(500)));
  PreparationContext ctx = context(svg_, 200, 100);
  ASSERT_TRUE(glyph->prepare(ctx));
  const FadeBindGroups& pairs = glyph->glyph_set()->fade_bind_groups;
  EXPECT_EQ(pairs.size(), 100u);
  EXPECT_EQ(pairs.kept(), 0u);
  glyph->update(*queue_, {0, 0, 3, 0});
  glyph->update(*queue_, {0, 0, 4, 0});
  ASSERT_TRUE(glyph->is_animating());
  EXPECT_EQ(pairs.kept(), 0u);
  // The first draw of the fade makes the pair; later draws take the same one.
  EXPECT_EQ(testing::texel(render({glyph.get()}, 200, 100), 200, 100, 20), "255,255,255,255");
  EXPECT_EQ(pairs.kept(), 1u);
  const std::shared_ptr<gpu::BindGroup> made = pairs[3 * 10 + 4];
  now_ += milliseconds(250);
  glyph->update(*queue_, {0, 0, 4, 0});
  render({glyph.get()}, 200, 100);
  EXPECT_EQ(pairs.kept(), 1u);
  EXPECT_EQ(pairs[3 * 10 + 4], made);
  EXPECT_EQ(made->label(), "digit Fade 3 to 4");
  // Another change, another pair.
  glyph->update(*queue_, {0, 0, 5, 0});
  render({glyph.get()}, 200, 100);
  EXPECT_EQ(pairs.kept(), 2u);
  EXPECT_EQ(pairs[4 * 10 + 5]->label(), "digit Fade 4 to 5");
  EXPECT_EQ(pairs[100], nullptr);
}

// A set of 33 frames has 1,089 pairs: 1,024 are kept, and the next one made lets them all go,
// so that a digit that changes every frame cannot grow them without bound.
TEST_F(GlyphTest, AtMost1024FadePairsAreKept) {
  gpu::TextureDescriptor desc;
  desc.label = "Frame";
  desc.size = {1, 1, 1};
  desc.format = gpu::TextureFormat::Rgba8Unorm;
  desc.usage = gpu::TextureUsage::TextureBinding;
  auto texture = device_->create_texture(desc);
  ASSERT_TRUE(texture) << texture.error();
  auto view = (*texture)->create_view();
  ASSERT_TRUE(view) << view.error();
  const FadeBindGroups pairs(device_, "x", std::vector(33, *view),
                             pipelines_->fade_pipeline.digits_layout,
                             pipelines_->fade_pipeline.sampler);
  ASSERT_EQ(pairs.size(), 1089u);
  ASSERT_EQ(FadeBindGroups::kKept, 1024u);
  const std::shared_ptr<gpu::BindGroup> first = pairs[0];
  for (std::size_t i = 1; i < 1024; ++i) ASSERT_TRUE(pairs[i]) << i;
  EXPECT_EQ(pairs.kept(), 1024u);
  EXPECT_EQ(pairs[0], first);
  EXPECT_EQ(pairs.kept(), 1024u);
  // The 1,025th.
  ASSERT_TRUE(pairs[1024]);
  EXPECT_EQ(pairs.kept(), 1u);
  EXPECT_NE(pairs[0], first);
  EXPECT_EQ(pairs.kept(), 2u);
}

// Frames under two parents, each with an opacity, a clip and a transform of its own that must
// leave the frame only the transform: the digits drawn one after another from shared parses
// come out as each drawn alone.
TEST_F(GlyphTest, FramesUnderOneParentShareAParseAndDrawAsIfAlone) {
  constexpr std::string_view kTwoParents =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 50' width='100' height='50'>"
      "<clipPath id='none'><rect width='1' height='1'/></clipPath>"
      "<g id='a' opacity='0.5' clip-path='url(#none)' transform='translate(2 3)'>"
      "<g id='digit_0'><rect x='0' y='20' width='6' height='10' fill='#f00'/></g>"
      "<g id='digit_1'><circle cx='20' cy='25' r='4' fill='#0f0'/></g></g>"
      "<g id='b' style='opacity:0.25' transform='scale(1.5)'>"
      "<g id='digit_2'><rect x='40' y='20' width='3' height='10' fill='#00f'/></g></g>"
      "<g id='digit_3' opacity='0.8'><rect x='60' y='20' width='6' height='6' fill='#ff0'/></g>"
      "</svg>";
  auto tree = raster::parse_svg(kTwoParents);
  ASSERT_TRUE(tree) << tree.error();
  raster::CroppedElements frames(*tree);
  // Runs of one parent in the order given: a a | b | root | a.
  const std::vector<std::string> ids = {"digit_0", "digit_1", "digit_2",
                                        "digit_3", "digit_0", "nothing"};
  EXPECT_EQ(frames.parses(ids), 4u);
  EXPECT_EQ(frames.parses(std::span(ids).first(2)), 1u);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    auto shared = frames.render(id, 3.0f);
    auto alone = raster::render_element_cropped(*tree, id, 3.0f);
    ASSERT_EQ(shared.has_value(), alone.has_value());
    if (!alone) {
      EXPECT_EQ(shared.error(), alone.error());
      continue;
    }
    EXPECT_EQ(shared->origin, alone->origin);
    EXPECT_EQ(shared->visible.left, alone->visible.left);
    EXPECT_EQ(shared->visible.bottom, alone->visible.bottom);
    ASSERT_EQ(shared->pixmap.width(), alone->pixmap.width());
    ASSERT_EQ(shared->pixmap.height(), alone->pixmap.height());
    EXPECT_TRUE(std::ranges::equal(shared->pixmap.data(), alone->pixmap.data()));
  }
}

// A drawing of `frames` frames "g_{i}", one small rect each, side by side in one group or each
// in a group of its own.
std::string many_frames(std::uint32_t frames, bool apart) {
  std::string body = R"(<rect id="slot" x="480" y="480" width="40" height="40" fill="none"/><g>)";
  for (std::uint32_t i = 0; i < frames; ++i) {
    body +=
        fmt::format(R"({}<g id="g_{}"><rect x="{}" y="{}" width="6" height="8"/></g>{})",
                    apart ? "<g>" : "", i, i % 100 * 10, i / 100 * 12 % 1000, apart ? "</g>" : "");
  }
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000" width="1000" )"
      R"(height="1000">{}</g></svg>)",
      body);
}

TEST_F(GlyphTest, LargeSetsPrepareOrAreRefusedBeforeAnyFrameIsDrawn) {
  struct Case {
    std::uint32_t frames;
    bool apart;
    std::string error;  // empty: it prepares
  };
  const std::string apart_svg = many_frames(2000, true);
  const std::vector<Case> cases = {
      {5000, false, ""},
      {5001, false, "Glyph set 'g' has 5001 frames, above the limit of 5000"},
      {40, true, ""},
      {2000, true,
       fmt::format("Glyph frames of 'g' take 2000 parses of the {}-byte drawing, above the limit "
                   "of 16 MB of parsing: put them side by side in one group",
                   raster::CroppedElements(*raster::parse_svg(apart_svg)).text_bytes())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} frames{}", c.frames, c.apart ? " apart" : ""));
    metadata::GlyphPlacement placement{"g", "slot", metadata::Point{500, 500},
                                       metadata::FadeDuration(200)};
    auto glyph = renderer({"s", {metadata::Transform::Sprite{formula("$second"), "g", placement}}});
    PreparationContext ctx = context(many_frames(c.frames, c.apart), 200, 200);
    Result<void> prepared = glyph->prepare(ctx);
    if (!c.error.empty()) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), c.error);
      EXPECT_EQ(ctx.glyph_sets.size(), 0u);
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error();
    const GlyphSet& set = *glyph->glyph_set();
    ASSERT_EQ(set.glyph_frames.size(), c.frames);
    EXPECT_EQ(set.fade_bind_groups.size(), std::size_t{c.frames} * c.frames);
    EXPECT_EQ(set.fade_bind_groups.kept(), 0u);
    // The first fade draws, with the one pair it needs.
    glyph->update(*queue_, {0, 0, 1, 0});
    glyph->update(*queue_, {0, 0, 2, 0});
    const std::vector<std::uint8_t> pixels = render({glyph.get()}, 200, 200);
    EXPECT_TRUE(std::ranges::any_of(pixels, [](std::uint8_t v) { return v != 0; }));
    EXPECT_EQ(set.fade_bind_groups.kept(), 1u);
  }
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
