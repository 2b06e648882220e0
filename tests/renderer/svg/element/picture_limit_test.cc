// Pictures larger than the device takes, on a device made with a largest texture side of 64:
// each is made at the largest size that fits, with its aspect, and drawn where it belongs; and
// the count of a style's pictures that the memory budget reads.

#include <fmt/format.h>

#include "element_fixture.h"
#include "renderer/svg/budget.h"
#include "renderer/svg/element/badge.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/element/rotate.h"
#include "renderer/svg/element/sprite.h"
#include "renderer/svg/restyle.h"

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
    pipelines_ = create_pipelines(*device_, gpu::TextureFormat::Rgba8Unorm);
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
  EXPECT_EQ(pass.picture_width, kSide);
  EXPECT_EQ(pass.picture_height, kSide);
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

// The count the budget reads: two layers, a rotate element, three sprite frames, and the ten
// glyph frames of one prefix that two places share.
TEST_F(PictureLimitTest, CountsTheStylesPictures) {
  PreparationContext pass = context(svg_, 400, 40);
  const LayerList layers = {svg_, std::nullopt, svg_};
  const std::vector<metadata::ClockElement> elements = {rotate(), sprite(), glyph("p0"),
                                                        glyph("p1")};
  const PictureDemand demand = count_pictures(pass, layers, elements);
  EXPECT_EQ(demand.drawing_width, 200.0f);
  EXPECT_EQ(demand.drawing_height, 20.0f);
  EXPECT_EQ(demand.fitted_pictures, 2u + 1u + 3u);
  ASSERT_EQ(demand.glyph_frames.size(), 10u);
  EXPECT_EQ(demand.glyph_frames[9], (raster::Box{172, 5, 178, 15}));
  // At 400 x 40 (2 pixels a unit): six pictures of 400 x 40 and ten glyphs of 12 x 20.
  EXPECT_EQ(picture_bytes(demand, {400, 40}, 8192), (6u * 400 * 40 + 10u * 12 * 20) * 4);
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
