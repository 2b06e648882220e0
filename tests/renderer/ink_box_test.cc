// The ink box of a picture and the scissor rects made from it: found texel by texel, widened
// for filtering, turned about a pivot, mapped onto quads and held to the target.

#include "renderer/ink_box.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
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

// The bands of a picture taller than kInkBands rows, each of several rows, found by looking at
// every texel: shapes whose edges move both ways within a band (so that a later row of a band
// reaches further left or right than its first), against the box and bands of each band's rows
// counted one by one.
TEST(FindInkBox, EveryBandFollowsItsRowsWhicheverWayTheEdgesMove) {
  constexpr std::uint32_t kWidth = 90;
  constexpr std::uint32_t kHeight = 200;  // 64 bands of 3 or 4 rows
  struct Case {
    std::string_view name;
    // The ink columns [left, right] of row y, or left > right for none.
    std::pair<int, int> (*row)(int y);
  };
  const Case cases[] = {
      {"left edge leaning left",
       [](int y) {
         return std::pair{80 - y / 3 - y % 3, 85};
       }},
      {"right edge leaning right",
       [](int y) {
         return std::pair{4, 10 + y / 3 + y % 3};
       }},
      {"a chevron, both edges in and out",
       [](int y) {
         const int d = std::abs(y % 7 - 3);
         return std::pair{20 + 4 * d, 70 - 3 * d};
       }},
      {"rows alternately left and right",
       [](int y) {
         return y % 2 ? std::pair{2, 30} : std::pair{50, 88};
       }},
      {"gaps between short rows",
       [](int y) {
         return y % 5 == 2 ? std::pair{(y * 7) % 60, (y * 7) % 60 + 5} : std::pair{1, 0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4, 0);
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
      const auto [left, right] = c.row(y);
      for (int x = left; x <= right; ++x) pixels[(std::size_t(y) * kWidth + x) * 4 + 3] = 255;
    }
    // Each band's texels one by one, widened as find_ink_box widens them.
    auto widened = [](int left, int top, int right, int bottom) {
      const float w = kWidth, h = kHeight;
      auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
      return InkRect{clamp01((static_cast<float>(left) - 1) / w),
                     clamp01((static_cast<float>(top) - 1) / h),
                     clamp01((static_cast<float>(right) + 2) / w),
                     clamp01((static_cast<float>(bottom) + 2) / h)};
    };
    std::string expected;
    for (std::uint32_t band = 0; band < InkBox::kInkBands; ++band) {
      int left = kWidth, top = -1, right = -1, bottom = -1;
      for (int y = band * kHeight / InkBox::kInkBands;
           y < int((band + 1) * kHeight / InkBox::kInkBands); ++y) {
        const auto [l, r] = c.row(y);
        if (l > r) continue;
        left = std::min(left, l);
        right = std::max(right, r);
        if (top < 0) top = y;
        bottom = y;
      }
      if (top >= 0) expected += text(widened(left, top, right, bottom)) + "\n";
    }
    const InkBox box = find_ink_box(kWidth, kHeight, pixels);
    std::string found;
    for (const InkRect& band : box.bands) found += text(band) + "\n";
    EXPECT_EQ(found, expected);
  }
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
