// The ink box of a picture and the scissor rects made from it: found texel by texel, widened
// for filtering, turned about a pivot, mapped onto quads and held to the target.

#include "renderer/ink_box.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pendravel::renderer {
namespace {

std::string text(const InkRect& box) {
  return fmt::format("{} {} {} {}", box.left, box.top, box.right, box.bottom);
}

std::string text(const ScissorRect& rect) {
  return fmt::format("{}x{} at {},{}", rect.width, rect.height, rect.x, rect.y);
}

// A picture drawn as rows of '.' (all four bytes zero) and other characters: '#' opaque white,
// 'a' alpha 0 with some red (premultiplied light, still ink), 'g' only a green byte.
std::vector<std::uint8_t> picture(const std::vector<std::string_view>& rows) {
  std::vector<std::uint8_t> out;
  for (std::string_view row : rows) {
    for (char c : row) {
      switch (c) {
        case '#':
          out.insert(out.end(), {255, 255, 255, 255});
          break;
        case 'a':
          out.insert(out.end(), {9, 0, 0, 0});
          break;
        case 'g':
          out.insert(out.end(), {0, 1, 0, 0});
          break;
        default:
          out.insert(out.end(), {0, 0, 0, 0});
          break;
      }
    }
  }
  return out;
}

TEST(FindInkBox, TheBoxOfTexelsWithAnyByteWidenedByOneTexel) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> rows;
    std::string_view expected;  // left top right bottom as fractions
  };
  const std::vector<Case> cases = {
      {"nothing", {"....", "....", "...."}, "0 0 0 0"},
      {"one texel", {"..........", "....#.....", ".........."}, "0.3 0 0.6 1"},
      {"two far apart",
       {"..........", ".#........", "..........", "..........", "........#."},
       "0 0 1 1"},
      {"alpha 0 with colour is ink", {"..........", ".......a..", ".........."}, "0.6 0 0.9 1"},
      {"a single colour byte",
       {"g.........", "..........", "..........", ".........."},
       "0 0 0.2 0.5"},
      {"later rows widen the box",
       {"..........", "....#.....", "..#.......", "......#...", "..........", "..........",
        "..........", "..........", "..........", ".........."},
       "0.1 0 0.8 0.5"},
      {"a row without ink inside the box",
       {"..........", "...#......", "..........", "...#......", "..........", "..........",
        "..........", "..........", "..........", ".........."},
       "0.2 0 0.5 0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto width = static_cast<std::uint32_t>(c.rows[0].size());
    const auto height = static_cast<std::uint32_t>(c.rows.size());
    EXPECT_EQ(text(find_ink_box(width, height, picture(c.rows))), c.expected);
  }
}

TEST(FindInkBox, APictureWithoutTexelsHasNoneAndOneTooShortIsAllInk) {
  EXPECT_TRUE(find_ink_box(0, 4, {}).empty());
  EXPECT_TRUE(find_ink_box(4, 0, {}).empty());
  const std::vector<std::uint8_t> short_rows = picture({"....", "...."});
  EXPECT_EQ(text(find_ink_box(4, 3, short_rows)), "0 0 1 1");
}

TEST(SweptInkBox, TheCircleOfTheFarthestCornerAboutThePivot) {
  // A bar from the pivot to the right in a picture twice as wide as high: its far corner is
  // (0.5 x 2, 0.1) from the pivot in the turn's units, 1.005 away.
  const InkBox bar{{0.5f, 0.4f, 1.0f, 0.6f}, {}};
  const InkRect swept = swept_ink_box(bar, 0.5f, 0.5f, 2.0f);
  const float radius = std::hypot(1.0f, 0.1f);
  EXPECT_FLOAT_EQ(swept.left, 0.5f - radius / 2);
  EXPECT_FLOAT_EQ(swept.right, 0.5f + radius / 2);
  EXPECT_FLOAT_EQ(swept.top, 0.5f - radius);
  EXPECT_FLOAT_EQ(swept.bottom, 0.5f + radius);
  // Off the middle: the pivot is where the box turns about.
  EXPECT_EQ(text(swept_ink_box({{0.5f, 0.5f, 0.75f, 0.75f}, {}}, 0.5f, 0.5f, 1.0f)),
            text(InkRect{0.5f - std::hypot(0.25f, 0.25f), 0.5f - std::hypot(0.25f, 0.25f),
                         0.5f + std::hypot(0.25f, 0.25f), 0.5f + std::hypot(0.25f, 0.25f)}));
  EXPECT_TRUE(swept_ink_box(InkBox::none(), 0.5f, 0.5f, 1.0f).empty());
}

// A disc turned about its middle sweeps no more than itself: the bands follow its outline, where
// the corners of its box lie 1.4 times as far out.
TEST(SweptInkBox, TheBandsOfADiscKeepItsSweepCloseToItsRadius) {
  constexpr int kSide = 256;
  constexpr double kRadius = 80;
  std::vector<std::uint8_t> pixels(kSide * kSide * 4, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (std::hypot(x + 0.5 - 128, y + 0.5 - 128) <= kRadius)
        pixels[(y * kSide + x) * 4 + 3] = 255;
    }
  }
  const InkBox disc = find_ink_box(kSide, kSide, pixels);
  EXPECT_EQ(disc.bands.size(), 40u);  // the 160 rows of the disc, 4 a band
  const InkRect swept = swept_ink_box(disc, 0.5f, 0.5f, 1.0f);
  const float reach = (swept.right - 0.5f) * kSide;  // in texels
  EXPECT_GT(reach, kRadius);
  EXPECT_LT(reach, kRadius + 6);
  // Every band lies within the box.
  for (const InkRect& band : disc.bands) {
    EXPECT_GE(band.left, disc.left);
    EXPECT_LE(band.right, disc.right);
    EXPECT_GE(band.top, disc.top);
    EXPECT_LE(band.bottom, disc.bottom);
  }
}

TEST(InkScissor, TheBoxOnTheQuadWidenedByAPixelAndHeldToTheTarget) {
  struct Case {
    std::string_view name;
    InkRect box;
    QuadRect quad;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"whole quad", {0, 0, 1, 1}, {100, 50, 200, 100}, "202x102 at 99,49"},
      {"a quarter", {0.25f, 0.5f, 0.5f, 1}, {100, 50, 200, 100}, "52x52 at 149,99"},
      {"fractional quad", {0, 0, 1, 1}, {10.5f, 20.25f, 5, 5}, "8x8 at 9,19"},
      {"past the target", {0, 0, 1, 1}, {-50, -50, 900, 700}, "640x480 at 0,0"},
      {"swept past the picture", {-1, -1, 2, 2}, {100, 100, 100, 100}, "301x301 at 0,0"},
      {"wholly outside", {0, 0, 1, 1}, {700, 10, 50, 50}, "0x0 at 0,0"},
      {"no ink", {0, 0, 0, 0}, {0, 0, 640, 480}, "0x0 at 0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(ink_scissor(c.box, c.quad, 640, 480)), c.expected);
  }
}

TEST(InkScissor, TheUnionOfTwoRectsLeavesOutOnesOfNoArea) {
  EXPECT_EQ(text(union_of({10, 20, 5, 5}, {30, 2, 10, 4})), "30x23 at 10,2");
  EXPECT_EQ(text(union_of({}, {30, 2, 10, 4})), "10x4 at 30,2");
  EXPECT_EQ(text(union_of({10, 20, 5, 5}, {30, 2, 0, 4})), "5x5 at 10,20");
  EXPECT_EQ(text(union_of({}, {})), "0x0 at 0,0");
  EXPECT_EQ(text(whole_target(640, 480)), "640x480 at 0,0");
}

}  // namespace
}  // namespace pendravel::renderer
