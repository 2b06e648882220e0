// Picture sizes against the device's largest texture side: the rules alone, and pictures larger
// than the device takes, on a device made with a largest texture side of 64, each made at the
// largest size that fits, with its aspect, and drawn where it belongs.

#include "renderer/svg/picture_size.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "renderer/svg/element/badge.h"
#include "renderer/svg/element/element_fixture.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/element/rotate.h"
#include "renderer/svg/element/sprite.h"

namespace pendravel::renderer::svg::element {
namespace {

constexpr std::uint32_t kSide = 64;

// A drawing of 200 x 20 units: a white hand, sprite frames s_0 to s_2, and glyph frames g_0 to
// g_9 (each 6 x 10 units).
std::string wide_drawing() {
  std::string body = R"(<g id="hand"><rect x="95" y="2" width="10" height="8" fill="#fff"/></g>)";
  for (int i = 0; i < 3; ++i) {
    body += fmt::format(
        R"(<g id="s_{}"><rect x="{}" y="10" width="10" height="10" fill="#fff"/></g>)", i, 20 * i);
  }
  for (int i = 0; i < 10; ++i) {
    body +=
        fmt::format(R"(<g id="g_{}"><rect x="{}" y="5" width="6" height="10" fill="#fff"/></g>)", i,
                    100 + 8 * i);
  }
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="20">{}</svg>)",
                     body);
}

std::string text(PixelSize size) { return fmt::format("{}x{}", size.width, size.height); }

// A picture stretched over its rect keeps the rect's aspect within the limit, exactly.
TEST(ShrinkToSide, KeepsTheAspectWithinTheLimit) {
  struct Case {
    PixelSize size;
    std::uint32_t max_side;
    PixelSize expected;
  };
  const Case cases[] = {
      {{1920, 1080}, 8192, {1920, 1080}},   // within: the size itself
      {{8192, 8192}, 8192, {8192, 8192}},   // at the limit
      {{16384, 1000}, 8192, {8192, 500}},   // wide
      {{9000, 12000}, 8192, {6144, 8192}},  // tall
      {{100000, 10}, 8192, {8192, 1}},      // a side never below 1
      {{0, 0}, 8192, {0, 0}},               // no area stays no area (the rasteriser refuses it)
      {{546, 76}, 64, {64, 8}},             // the badge at 10000 x 4000 on a small device
      {{4294967295u, 3}, 4294967294u, {4294967294u, 2}},  // no rounding lets a side through
      {{40000, 40000}, 0, {0, 0}},                        // a limit of 0 lets nothing through
      {{1, 1}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.size) + " within " + std::to_string(c.max_side));
    EXPECT_EQ(text(shrink_to_side(c.size, c.max_side)), text(c.expected));
  }
}

// The box of a picture of the whole drawing: each side at most the limit, so the drawing fitted
// into it keeps its aspect; a side that fits is not shrunk for the other.
TEST(PictureBox, EachSideAtMostTheLimit) {
  struct Case {
    PixelSize box;
    std::uint32_t max_side;
    PixelSize expected;
  };
  const Case cases[] = {
      {{1728, 972}, 8192, {1728, 972}},
      {{9000, 900}, 8192, {8192, 900}},
      {{9000, 9000}, 8192, {8192, 8192}},
      {{2000, 200}, 64, {64, 64}},
      {{720, 540}, 0, {0, 0}},  // a limit of 0 lets nothing through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.box) + " within " + std::to_string(c.max_side));
    EXPECT_EQ(text(picture_box(c.box, c.max_side)), text(c.expected));
  }
}

// A cropped picture (each side ceil(units x scale)) made within the limit: the scale it is made
// at, and the picture always fits, without a search, whatever the rounding of the quotient.
TEST(ScaleWithinSide, TheCroppedPictureAlwaysFits) {
  struct Case {
    float width, height, scale;
    std::uint32_t max_side;
    float expected;
  };
  const Case cases[] = {
      {6, 10, 2, 64, 2},       // fits: the scale itself
      {6, 10, 20, 64, 6.4f},   // 10 x 6.4f rounds to 64 exactly
      {10, 20, 90, 1000, 50},  // the taller side limits
      {0, 20, 90, 1000, 50},   // a side of no length fits at any scale
      {6, 10, 20, 0, 0},       // a limit of 0 lets nothing through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} x {} at {} within {}", c.width, c.height, c.scale, c.max_side));
    EXPECT_EQ(scale_within_side(c.width, c.height, c.scale, c.max_side), c.expected);
  }
  // Sides whose quotients round up (max_side / side as a float above the exact one): the
  // product rounds above the limit there, so the scale must step below it.
  std::size_t stepped = 0;
  for (std::uint32_t max_side : {64u, 1000u, 4096u, 8192u, 16384u}) {
    for (int i = 1; i <= 2000; ++i) {
      const float side = 0.37f * static_cast<float>(i) + 0.011f;
      const float scale = scale_within_side(side, side * 0.5f, 1e6f, max_side);
      SCOPED_TRACE(fmt::format("{} within {}", side, max_side));
      ASSERT_LE(std::ceil(side * scale), static_cast<float>(max_side));
      ASSERT_LE(std::ceil(side * 0.5f * scale), static_cast<float>(max_side));
      // The picture is as large as the limit allows, but for a pixel of rounding.
      ASSERT_GE(std::ceil(side * scale), static_cast<float>(max_side) - 1);
      stepped += static_cast<float>(static_cast<double>(max_side) / side) != scale;
    }
  }
  EXPECT_GT(stepped, 0u);  // the table reaches the step below the rounded quotient
}

class PictureLimitTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    gpu::DeviceDescriptor desc;
    desc.required_limits.max_texture_dimension_2d = kSide;
    auto dq = adapter_->request_device(desc);
    ASSERT_TRUE(dq) << dq.error();
    pipelines_.reset();
    device_ = dq->device;
    queue_ = dq->queue;
    pipelines_ = create_pipelines(*device_, gpu::TextureFormat::Rgba8Unorm).value();
  }

  metadata::ClockElement rotate() {
    return {"hand", {metadata::Transform::Rotate{formula("0"), std::nullopt, std::nullopt}}};
  }
  metadata::ClockElement sprite() {
    return {"digits", {metadata::Transform::Sprite{formula("1"), "s", std::nullopt}}};
  }
  metadata::ClockElement glyph(std::string id) {
    metadata::GlyphPlacement placement{"g", "m_" + id, metadata::Point{100, 10}, std::nullopt};
    return {std::move(id), {metadata::Transform::Sprite{formula("3"), "g", placement}}};
  }

  const std::string svg_ = wide_drawing();
};

// A window of 2000 x 200: the drawing fits 2000 x 200 pixels, 64 x 6 at most on this device.
TEST_F(PictureLimitTest, RotateAndSpritePicturesKeepTheirAspectWithinTheLimit) {
  ASSERT_EQ(max_picture_side(*device_), kSide);
  PreparationContext pass = context(svg_, 2000, 200);
  EXPECT_EQ(pass.picture_box(), (PixelSize{kSide, kSide}));
  RotateRenderer hand(rotate());
  ASSERT_TRUE(hand.prepare(pass));
  ASSERT_TRUE(hand.texture());
  EXPECT_EQ(hand.texture()->texture->size().width, 64u);
  EXPECT_EQ(hand.texture()->texture->size().height, 6u);
  SpriteRenderer digits(sprite());
  ASSERT_TRUE(digits.prepare(pass));
  ASSERT_EQ(digits.textures().size(), 3u);
  EXPECT_EQ(digits.textures()[2].texture->size().width, 64u);

  // Over the shared quad (here the whole 64 x 8 target) the hand stands in the middle, frame 1
  // (drawing x 20 to 30) at a tenth to a sixth of the width, low down.
  hand.update(*queue_, {});
  digits.update(*queue_, {});
  const std::vector<std::uint8_t> shown = render({&hand, &digits}, 64, 8);
  ASSERT_EQ(shown.size(), 64u * 8 * 4);
  EXPECT_EQ(alpha(shown, 64, 32, 2), 255);
  EXPECT_EQ(alpha(shown, 64, 8, 6), 255);
  EXPECT_EQ(alpha(shown, 64, 8, 1), 0);
  EXPECT_EQ(alpha(shown, 64, 50, 6), 0);
}

// Glyphs at 20 pixels a unit would be 120 x 200: their pictures are made 39 x 64 and drawn over
// rects of the full size, the same as without a limit.
TEST_F(PictureLimitTest, AGlyphFrameKeepsItsRectAndShrinksItsPicture) {
  PreparationContext pass = context(svg_, 4000, 400);
  auto made = GlyphRenderer::create(glyph("p0"));
  ASSERT_TRUE(made) << made.error();
  GlyphRenderer& place = **made;
  ASSERT_TRUE(place.prepare(pass));
  ASSERT_TRUE(place.glyph_set());
  const GlyphFrame& frame = place.glyph_set()->glyph_frames.at(3);
  EXPECT_EQ(frame.width, 120u);
  EXPECT_EQ(frame.height, 200u);
  EXPECT_EQ(frame.texture.texture->size().width, 39u);
  EXPECT_EQ(frame.texture.texture->size().height, 64u);
  EXPECT_EQ(place.rects().at(3).width, 120u);
  EXPECT_EQ(place.rects().at(3).height, 200u);
  EXPECT_EQ(glyph_picture_scale({0, 0, 6, 10}, 20, 64), 6.4f);
  EXPECT_EQ(glyph_picture_scale({0, 0, 6, 10}, 2, 64), 2.0f);
}

// A window of 10000 x 4000: the badge is 546 x 76 pixels, its picture 64 x 8.
TEST_F(PictureLimitTest, TheBadgeShrinksItsPictureNotItsPlace) {
  PreparationContext pass = context(svg_, 10000, 4000, 10000, 1000, 10000, 1000);
  BadgeRenderer badge;
  ASSERT_TRUE(badge.prepare(pass));
  ASSERT_TRUE(badge.rect());
  EXPECT_EQ(badge.rect()->width, 546u);
  EXPECT_EQ(badge.rect()->height, 76u);
  ASSERT_TRUE(badge.texture());
  EXPECT_EQ(badge.texture()->texture->size().width, 64u);
  EXPECT_EQ(badge.texture()->texture->size().height, 8u);
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
