// The badge: its place in the window, the embedded picture decoded, and the badge drawn on the
// real driver.

#include "renderer/svg/element/badge.h"

#include "element_fixture.h"
#include "renderer/assets/pictures.h"
#include "renderer/png.h"

namespace pendravel::renderer::svg::element {
namespace {

TEST(BadgeRect, FollowsTheWindowAndTheBandBelowTheDrawing) {
  struct Case {
    std::string_view name;
    std::uint32_t window_width, window_height, target_height;
    GlyphRect expected;  // x, y, w, g
  };
  const Case cases[] = {
      {"800 x 600 at 0.9", 800, 600, 540, {361, 580, 79, 11}},
      {"1920 x 1080 at 0.9", 1920, 1080, 972, {885, 1043, 151, 21}},
      {"1920 x 1080 at 1.0", 1920, 1080, 1080, {885, 1070, 151, 21}},
      {"10 x 10", 10, 10, 9, {2, 9, 7, 1}},
      {"narrower than tall", 600, 800, 720, {261, 775, 79, 11}},
      {"taller target", 800, 600, 700, {361, 595, 79, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(badge_rect(804, 112, c.window_width, c.window_height, c.target_height), c.expected);
  }
  // A picture so tall that the width rounds to 0 still gets a picture one pixel wide.
  EXPECT_EQ(badge_rect(1, 100, 800, 600, 540), (GlyphRect{400, 580, 1, 11}));
}

TEST(EmbeddedPictures, DecodeToTheirSizesWithPremultipliedAlpha) {
  Result<::pendravel::svg::Pixmap> badge = decode_png(assets::badge_png());
  ASSERT_TRUE(badge) << badge.error();
  EXPECT_EQ(badge->width(), 804u);
  EXPECT_EQ(badge->height(), 112u);
  Result<::pendravel::svg::Pixmap> logo = decode_png(assets::logo_png());
  ASSERT_TRUE(logo) << logo.error();
  EXPECT_EQ(logo->width(), 512u);
  EXPECT_EQ(logo->height(), 512u);
  // Transparent corners, an opaque band; no colour above its alpha anywhere.
  EXPECT_EQ(logo->pixel(0, 0)[3], 0);
  bool opaque = false, premultiplied = true;
  const auto& data = logo->data();
  for (std::size_t i = 0; i < data.size(); i += 4) {
    opaque = opaque || data[i + 3] == 255;
    premultiplied = premultiplied && data[i] <= data[i + 3] && data[i + 1] <= data[i + 3] &&
                    data[i + 2] <= data[i + 3];
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(premultiplied);
}

TEST(DecodePng, PremultipliesStraightAlpha) {
  // A 1 x 1 RGBA PNG of (255, 128, 0, 128).
  const std::uint8_t png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xdf, 0xc0, 0xd0, 0x00, 0x00, 0x06, 0x01, 0x02, 0x00, 0x0d, 0x3c,
      0x8f, 0x29, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  Result<::pendravel::svg::Pixmap> pixmap = decode_png(png);
  ASSERT_TRUE(pixmap) << pixmap.error();
  EXPECT_EQ(testing::texel(pixmap->data(), 1, 0, 0), "128,64,0,128");
}

TEST(DecodePng, RefusesWhatIsNoPng) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_FALSE(decode_png(junk));
  EXPECT_FALSE(decode_png({}));
  // The badge cut short.
  EXPECT_FALSE(decode_png(assets::badge_png().first(assets::badge_png().size() / 2)));
}

class BadgeTest : public ElementTest {};

TEST_F(BadgeTest, IsDrawnInItsRectangleOnly) {
  BadgeRenderer badge;
  EXPECT_FALSE(badge.is_animating());
  EXPECT_FALSE(badge.rotates());
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><g/></svg>)";
  PreparationContext ctx = context(svg, 800, 600, 720, 540, 720, 540);
  ASSERT_TRUE(badge.prepare(ctx));
  ASSERT_EQ(badge.rect(), (GlyphRect{361, 580, 79, 11}));
  ASSERT_TRUE(badge.texture());
  EXPECT_EQ(badge.texture()->texture->label(), "Badge Texture");
  EXPECT_EQ(badge.texture()->texture->width(), 79u);
  EXPECT_EQ(badge.texture()->texture->height(), 11u);
  const std::vector<std::uint8_t> pixels = render({&badge}, 800, 600);
  bool inside = false, outside = false;
  for (std::uint32_t y = 0; y < 600; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) {
      const bool drawn = alpha(pixels, 800, x, y) != 0;
      const bool in_rect = x >= 361 && x < 440 && y >= 580 && y < 591;
      (in_rect ? inside : outside) |= drawn;
    }
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

// A preparation for a window so large that the badge's picture cannot be made (23,187 x 3,230
// pixels, beyond what a picture may hold) fails after one that succeeded: the former picture
// and quad stay, and the badge is drawn where it was.
TEST_F(BadgeTest, AFailedPrepareKeepsTheFormerPictureAndPlace) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><g/></svg>)";
  BadgeRenderer badge;
  PreparationContext ctx = context(svg, 800, 600, 720, 540, 720, 540);
  ASSERT_TRUE(badge.prepare(ctx));
  const std::vector<std::uint8_t> before = render({&badge}, 800, 600);
  ASSERT_TRUE(badge.texture());
  const auto texture = badge.texture()->texture;

  // A window so large that the badge is wider than any picture can be: with the device's limit
  // lifted, the picture cannot be made, and that fails before any memory is taken.
  PreparationContext huge = context(svg, 300'000, 300'000);
  huge.max_picture_side = 1'000'000;
  auto prepared = badge.prepare(huge);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Badge has no size");
  ASSERT_TRUE(badge.texture());
  EXPECT_EQ(badge.texture()->texture, texture);
  EXPECT_EQ(badge.rect(), (GlyphRect{361, 580, 79, 11}));
  const std::vector<std::uint8_t> after = render({&badge}, 800, 600);
  EXPECT_EQ(after, before);
  EXPECT_NE(after, std::vector<std::uint8_t>(800 * 600 * 4, 0));
}

TEST_F(BadgeTest, ACorruptPictureDoesNotLoadAndNothingIsDrawn) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><g/></svg>)";
  PreparationContext ctx = context(svg, 800, 600);
  std::vector<std::uint8_t> corrupt(assets::badge_png().begin(), assets::badge_png().end());
  corrupt[50] ^= 0xff;  // inside the first data chunk: its checksum no longer matches
  BadgeRenderer broken(corrupt);
  auto prepared = broken.prepare(ctx);
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error(), ::testing::StartsWith("Badge does not load: "));
  EXPECT_FALSE(broken.texture());
  EXPECT_EQ(render({&broken}, 8, 8), std::vector<std::uint8_t>(8 * 8 * 4, 0));
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
