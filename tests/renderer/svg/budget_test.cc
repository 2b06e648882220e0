// The picture budget: the count of a style's pictures in its drawing (on the real driver, which
// a preparation context needs), the bytes they take at a size, and the refusal above the budget.

#include "renderer/svg/budget.h"

#include <fmt/format.h>

#include <limits>

#include "renderer/svg/element/element_fixture.h"

namespace pendravel::renderer::svg {
namespace {

using element::ElementTest;
using element::PreparationContext;

// A drawing of 200 x 20 units: a hand, sprite frames lamp_0 to lamp_2, glyph frames d_0 to d_9
// (each 6 x 10 units), and frames gap_0 and gap_2 without gap_1 between them.
std::string counted_drawing() {
  std::string body = R"(<g id="hand"><rect x="95" y="2" width="10" height="8" fill="#fff"/></g>)";
  for (int i = 0; i < 3; ++i) {
    body += fmt::format(
        R"(<g id="lamp_{}"><rect x="{}" y="10" width="10" height="10" fill="#f00"/></g>)", i,
        20 * i);
  }
  for (int i = 0; i < 10; ++i) {
    body +=
        fmt::format(R"(<g id="d_{}"><rect x="{}" y="5" width="6" height="10" fill="#0f0"/></g>)", i,
                    100 + 8 * i);
  }
  body +=
      R"(<g id="gap_0"><rect width="5" height="5"/></g><g id="gap_2"><rect width="5" height="5"/></g>)";
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="20">{}</svg>)",
                     body);
}

class BudgetTest : public ElementTest {
 protected:
  metadata::ClockElement rotate() {
    return {"hand", {metadata::Transform::Rotate{formula("0"), std::nullopt, std::nullopt}}};
  }
  metadata::ClockElement sprite(std::string frames) {
    return {frames + "s", {metadata::Transform::Sprite{formula("1"), frames, std::nullopt}}};
  }
  metadata::ClockElement glyph(std::string id) {
    metadata::GlyphPlacement placement{"d", "m_" + id, metadata::Point{100, 10}, std::nullopt};
    return {std::move(id), {metadata::Transform::Sprite{formula("3"), "d", placement}}};
  }
};

// The count the budget reads: two layers, a rotate element, three sprite frames, and the ten
// glyph frames of one prefix that two places share. A sprite whose frames have a gap counts
// none: its renderer refuses it ("frame gap_1 is missing: ...") before it makes a picture.
TEST_F(BudgetTest, CountsTheStylesPictures) {
  const std::string svg = counted_drawing();
  PreparationContext pass = context(svg, 400, 40);
  const LayerList layers = {svg, std::nullopt, svg};
  const std::vector<metadata::ClockElement> elements = {rotate(), sprite("lamp"), glyph("p0"),
                                                        glyph("p1"), sprite("gap")};
  const PictureDemand demand = count_pictures(pass, layers, elements);
  EXPECT_EQ(demand.drawing_width, 200.0f);
  EXPECT_EQ(demand.drawing_height, 20.0f);
  EXPECT_EQ(demand.fitted_pictures, 2u + 1u + 3u);
  ASSERT_EQ(demand.glyph_frames.size(), 10u);
  EXPECT_EQ(demand.glyph_frames[9], (::pendravel::svg::Box{172, 5, 178, 15}));
  // At 400 x 40 (2 pixels a unit): six pictures of 400 x 40 and ten glyphs of 12 x 20.
  EXPECT_EQ(picture_bytes(demand, {400, 40}, 8192), (6u * 400 * 40 + 10u * 12 * 20) * 4);
}

// What a style's pictures take at a size: each picture of the fitted drawing, and each glyph
// frame at the glyphs' scale, no side above the device's largest.
TEST(PictureBudget, BytesAtATargetSize) {
  PictureDemand square;
  square.drawing_width = 100;
  square.drawing_height = 100;
  square.fitted_pictures = 4;
  PictureDemand wide = square;
  wide.drawing_width = 1000;
  PictureDemand glyphs = square;
  glyphs.fitted_pictures = 0;
  glyphs.glyph_frames = {{0, 0, 10, 20}, {50, 50, 60, 60}};
  struct Case {
    const char* name;
    const PictureDemand& demand;
    PixelSize target;
    std::uint32_t max_side;
    std::uint64_t bytes;
  };
  for (const Case& c : {
           Case{"four of 540 x 540", square, {720, 540}, 8192, 4ull * 540 * 540 * 4},
           Case{"wide, not limited", wide, {9000, 900}, 9000, 4ull * 9000 * 900 * 4},
           Case{"wide, 8192 a side", wide, {9000, 900}, 8192, 4ull * 8192 * 819 * 4},
           Case{"glyphs at 5.4 a unit", glyphs, {720, 540}, 8192, (54 * 108 + 54 * 54) * 4},
           Case{"glyphs at 90 a unit, 1000 a side",
                glyphs,
                {9000, 9000},
                1000,
                (500 * 1000 + 900 * 900) * 4},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_bytes(c.demand, c.target, c.max_side), c.bytes);
  }
  EXPECT_TRUE(check_picture_budget(square, {800, 600}, {720, 540}, 8192, 4ull * 540 * 540 * 4));
  Result<void> above =
      check_picture_budget(square, {800, 600}, {720, 540}, 8192, 4ull * 540 * 540 * 4 - 1);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error(), "The face needs 5 MB of pictures at 800x600, above the budget of 4 MB");
}

// Needs beyond 2^64 bytes do not wrap around to a small need: a product of pictures and their
// size, and a sum of the fitted pictures and the glyphs, each saturate, and the refusal names
// the largest need.
TEST(PictureBudget, TheSumsSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  PictureDemand many;  // 2^40 pictures of 8192 x 8192: 2^68 bytes
  many.drawing_width = 100;
  many.drawing_height = 100;
  many.fitted_pictures = std::uint64_t{1} << 40;
  PictureDemand edge = many;  // 2^62 - 1 pictures of one pixel: 2^64 - 4 bytes
  edge.fitted_pictures = (std::uint64_t{1} << 62) - 1;
  PictureDemand over = edge;  // and a glyph of one pixel: 2^64 bytes
  over.glyph_frames = {{0, 0, 100, 100}};
  PictureDemand images = edge;  // and 4 bytes of images decoded: 2^64 bytes
  images.image_bytes = 4;
  struct Case {
    const char* name;
    const PictureDemand& demand;
    PixelSize target;
    std::uint64_t bytes;
  };
  for (const Case& c : {
           Case{"the product", many, {8192, 8192}, kMax},
           Case{"at the edge", edge, {1, 1}, kMax - 3},
           Case{"the sum", over, {1, 1}, kMax},
           Case{"the sum with the images", images, {1, 1}, kMax},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_bytes(c.demand, c.target, 8192), c.bytes);
  }
  Result<void> refused = check_picture_budget(many, {9000, 9000}, {8192, 8192}, 8192);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The face needs 17592186044416 MB of pictures at 9000x9000, above the budget of 1024 "
            "MB");
}

}  // namespace
}  // namespace pendravel::renderer::svg
