// The ring a turning picture's ink sweeps, and the rects that cover it: every pixel a fragment
// with ink can land on is in exactly one rect, no rect leaves the single scissor box, and the
// hole inside a band is left out. Checked pixel by pixel over whole targets.

#include "renderer/ring_cover.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/gpu_fixture.h"
#include "renderer/pipelines.h"

namespace pendravel::renderer {
namespace {

std::string text(const ScissorRect& rect) {
  return fmt::format("{}x{} at {},{}", rect.width, rect.height, rect.x, rect.y);
}

std::string text(const std::vector<ScissorRect>& rects) {
  std::string out;
  for (const ScissorRect& r : rects) out += (out.empty() ? "" : ", ") + text(r);
  return out;
}

std::uint64_t area(const std::vector<ScissorRect>& rects) {
  std::uint64_t total = 0;
  for (const ScissorRect& r : rects) total += std::uint64_t{r.width} * r.height;
  return total;
}

// The single scissor of a draw today: the box of the ring's outer edge, as ink_scissor makes it
// (a quad of one pixel makes the fractions pixels).
ScissorRect single_box(const TargetRing& ring, std::uint32_t width, std::uint32_t height) {
  const InkRect outer{static_cast<float>(ring.pivot_x - ring.outer_x),
                      static_cast<float>(ring.pivot_y - ring.outer_y),
                      static_cast<float>(ring.pivot_x + ring.outer_x),
                      static_cast<float>(ring.pivot_y + ring.outer_y)};
  return ink_scissor(outer, QuadRect{0, 0, 1, 1}, width, height);
}

bool inside(const ScissorRect& r, const ScissorRect& box) {
  return r.x >= box.x && r.y >= box.y && r.x + r.width <= box.x + box.width &&
         r.y + r.height <= box.y + box.height;
}

// How many rects hold each pixel of the target, row by row.
std::vector<int> coverage(const std::vector<ScissorRect>& rects, std::uint32_t width,
                          std::uint32_t height) {
  std::vector<int> count(std::size_t{width} * height, 0);
  for (const ScissorRect& r : rects) {
    for (std::uint32_t y = r.y; y < r.y + r.height && y < height; ++y) {
      for (std::uint32_t x = r.x; x < r.x + r.width && x < width; ++x) {
        ++count[std::size_t{y} * width + x];
      }
    }
  }
  return count;
}

// Whether a point lies in the ring grown by `growth` pixels each way (the outer semi-axes
// longer, the inner ones shorter).
bool in_grown_ring(const TargetRing& ring, double x, double y, double growth) {
  auto within = [&](double a, double b) {
    if (!(a > 0 && b > 0)) return false;
    const double nx = (x - ring.pivot_x) / a;
    const double ny = (y - ring.pivot_y) / b;
    return nx * nx + ny * ny < 1;
  };
  const bool outer = within(ring.outer_x + growth, ring.outer_y + growth) ||
                     (x == ring.pivot_x && y == ring.pivot_y);
  return outer && !within(ring.inner_x - growth, ring.inner_y - growth);
}

// Whether some point of the pixel's square (a 5 x 5 grid over it, edges included) lies in the
// ring grown by a shade under a pixel: the pixels a cover must hold.
bool must_cover(const TargetRing& ring, std::uint32_t px, std::uint32_t py) {
  constexpr double kGrowth = 1 - 1e-6;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      if (in_grown_ring(ring, px + i / 4.0, py + j / 4.0, kGrowth)) return true;
    }
  }
  return false;
}

// Every pixel of the target: held at most once; inside the single box; held when it must be.
// Reports the first failure of each kind.
void expect_covers(const TargetRing& ring, std::uint32_t width, std::uint32_t height,
                   const ScissorRect& box, const std::vector<ScissorRect>& rects) {
  for (const ScissorRect& r : rects) {
    EXPECT_FALSE(r.empty()) << text(r);
    EXPECT_TRUE(inside(r, box)) << text(r) << " leaves " << text(box);
  }
  const std::vector<int> count = coverage(rects, width, height);
  bool twice = false, missed = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const int n = count[std::size_t{y} * width + x];
      if (n > 1 && !twice) {
        ADD_FAILURE() << "pixel " << x << "," << y << " in " << n << " rects: " << text(rects);
        twice = true;
      }
      const bool in_box =
          x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      if (n == 0 && in_box && !missed && must_cover(ring, x, y)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " left out: " << text(rects);
        missed = true;
      }
    }
  }
}

TEST(RingCover, HoldsEveryPixelTheGrownRingReachesOnceAndNoneOutsideTheBox) {
  struct Case {
    std::string_view name;
    TargetRing ring;
    std::uint32_t width;
    std::uint32_t height;
  };
  const std::vector<Case> cases = {
      {"a band about the middle", {100, 100, 80, 80, 95, 95}, 200, 200},
      {"fractional pivot and radii", {100.37, 99.81, 71.43, 71.43, 90.66, 90.66}, 201, 203},
      {"inner radius of a half pixel more", {64.5, 64.5, 40.5, 40.5, 60.5, 60.5}, 129, 129},
      {"a thin band", {150.2, 120.7, 110.25, 110.25, 113.75, 113.75}, 300, 240},
      {"slightly elliptic", {90.1, 80.9, 60.3, 60.1, 70.6, 70.2}, 180, 160},
      {"wider than the target", {120.5, 60.25, 70.2, 70.2, 100.8, 100.8}, 241, 121},
      {"pivot near the top-left corner", {3.3, 2.6, 30.4, 30.4, 55.1, 55.1}, 90, 70},
      {"pivot off the target", {-20.4, 50.5, 45.9, 45.9, 80.2, 80.2}, 100, 100},
      {"pivot below the target", {60, 130.75, 40.5, 40.5, 70.5, 70.5}, 120, 100},
      {"a small hole", {40.5, 40.5, 2.6, 2.6, 30.2, 30.2}, 81, 81},
      {"a hole of a pixel and a half", {40.5, 40.5, 1.6, 1.6, 30.2, 30.2}, 81, 81},
      {"a hole of a pixel", {40.5, 40.5, 1.0, 1.0, 30.2, 30.2}, 81, 81},
      {"a disc", {40.5, 40.5, 0, 0, 30.2, 30.2}, 81, 81},
      {"a ring of no width", {50.5, 50.5, 30.3, 30.3, 30.3, 30.3}, 101, 101},
      {"a ring smaller than a pixel", {10.5, 10.5, 0.2, 0.2, 0.4, 0.4}, 20, 20},
      {"a wide face turning off its middle", {300.5, 80.3, 55.5, 55.5, 70.4, 70.4}, 640, 160},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t strips : {1u, 2u, 3u, 4u, 7u, 8u, 16u, 32u, 1000u}) {
      SCOPED_TRACE(fmt::format("{}, {} strips", c.name, strips));
      const ScissorRect box = single_box(c.ring, c.width, c.height);
      for (const std::uint64_t draw_cost : {std::uint64_t{0}, kDrawCostPixels}) {
        expect_covers(c.ring, c.width, c.height, box, ring_cover(c.ring, box, strips, draw_cost));
      }
    }
  }
}

TEST(RingCover, ABandLeavesOutMostOfItsHole) {
  // The outer band of the built-in face at 1080 rows: about 945,000 pixels in its box of which
  // about 170,000 carry ink.
  const TargetRing band{540.3, 540.3, 427.2, 427.2, 486.4, 486.4};
  const ScissorRect box = single_box(band, 1080, 1080);
  const double ink = M_PI * (486.4 * 486.4 - 427.2 * 427.2);
  struct Case {
    std::uint32_t strips;
    std::size_t rects;
    double most;  // covered pixels per pixel of ink, at most
  };
  const std::vector<Case> cases = {
      {4, 6, 3.3}, {8, 14, 2.2}, {kRingStrips, 28, 1.8}, {32, 58, 1.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strips);
    const std::vector<ScissorRect> rects = ring_cover(band, box, c.strips);
    EXPECT_EQ(rects.size(), c.rects) << text(rects);
    EXPECT_LT(static_cast<double>(area(rects)), c.most * ink) << text(rects);
  }
}

TEST(RingCover, TheOneBoxWhenTheInkReachesThePivotOrNoStripsAreCut) {
  const ScissorRect box{10, 10, 63, 63};
  struct Case {
    std::string_view name;
    TargetRing ring;
    std::uint32_t strips;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"a disc", {41.5, 41.5, 0, 0, 30, 30}, 8},
      {"a hole of a pixel and a half", {41.5, 41.5, 1.5, 1.5, 30, 30}, 8},
      {"one strip", {41.5, 41.5, 20, 20, 30, 30}, 1},
      {"no strips", {41.5, 41.5, 20, 20, 30, 30}, 0},
      {"two strips meet at the pivot", {41.5, 41.5, 20, 20, 30, 30}, 2},
      {"an endless ring", {41.5, 41.5, 20, 20, inf, inf}, 8},
      {"a hole that spares less than the draws cost", {41.5, 41.5, 12, 12, 30, 30}, 8},
      {"a ring not a number", {nan, 41.5, 20, 20, 30, 30}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(ring_cover(c.ring, box, c.strips)), text(box));
  }
  EXPECT_TRUE(ring_cover({41.5, 41.5, 20, 20, 30, 30}, ScissorRect{}, 8).empty());
  // Without the cost of draws, the hole is cut out.
  EXPECT_EQ(ring_cover({41.5, 41.5, 12, 12, 30, 30}, box, 8, 0).size(), 10u);
}

TEST(RingCover, StripsTopToBottomSplitWhereTheyLieInTheHole) {
  // A ring about (50.5, 50.5) from 30.3 to 40.3 pixels, grown to 29.3 and 41.3; its box is
  // [9, 92) each way. Four strips from rows 9, 29, 50 and 71: the middle two lie within the
  // hole's rows and split in two; the outer ones keep the chord of the grown outer edge on
  // their rows nearest the pivot (29 and 71).
  const TargetRing ring{50.5, 50.5, 30.3, 30.3, 40.3, 40.3};
  const ScissorRect box = single_box(ring, 200, 200);
  ASSERT_EQ(text(box), "83x83 at 9,9");
  EXPECT_EQ(text(ring_cover(ring, box, 4, 0)),
            "71x20 at 15,9, "
            "22x21 at 9,29, 22x21 at 70,29, "
            "21x21 at 9,50, 21x21 at 71,50, "
            "73x21 at 14,71");
}

// A picture of width x height texels with ink (opaque white) where the texel centre lies
// between two radii about a pivot, both in picture heights as the Dynamic pipeline turns.
std::vector<std::uint8_t> ring_picture(std::uint32_t width, std::uint32_t height, double pivot_u,
                                       double pivot_v, double inner, double outer) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0);
  const double aspect = static_cast<double>(width) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double du = ((x + 0.5) / width - pivot_u) * aspect;
      const double dv = (y + 0.5) / height - pivot_v;
      const double d = std::hypot(du, dv);
      if (d >= inner && d <= outer) {
        std::fill_n(pixels.begin() + (std::size_t{y} * width + x) * 4, 4, std::uint8_t{255});
      }
    }
  }
  return pixels;
}

// Whether linear filtering at (u, v) reads a texel with ink, as the Dynamic pipeline samples:
// nothing outside [0, 1], the four texels about the point with the edge clamped.
bool samples_ink(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                 double u, double v) {
  if (u < 0 || u > 1 || v < 0 || v > 1) return false;
  const double tx = u * width - 0.5;
  const double ty = v * height - 0.5;
  const auto x0 = static_cast<long>(std::floor(tx));
  const auto y0 = static_cast<long>(std::floor(ty));
  for (long y = y0; y <= y0 + 1; ++y) {
    for (long x = x0; x <= x0 + 1; ++x) {
      const long cx = std::clamp(x, 0L, static_cast<long>(width) - 1);
      const long cy = std::clamp(y, 0L, static_cast<long>(height) - 1);
      if (pixels[(std::size_t(cy) * width + std::size_t(cx)) * 4 + 3] != 0) return true;
    }
  }
  return false;
}

// A picture of a soft ring of ink about its pivot (fractions of the picture), drawn over `quad`
// (target pixels) in a target of the given size.
struct TurnedRingCase {
  std::string_view name;
  std::uint32_t width, height;  // the picture
  double pivot_u, pivot_v, inner, outer;
  QuadRect quad;
  std::uint32_t target_width, target_height;
};

TEST(RingCover, HoldsEveryPixelWhereATurnedPictureSamplesInk) {
  // The whole road from a picture to its rects: its ink box, the ring of its ink, the ring on
  // the quad, the single box. Then at many angles, each pixel centre turned as the Dynamic
  // pipeline turns it: wherever that samples ink, the pixel must be in a rect.
  const std::vector<TurnedRingCase> cases = {
      {"a band on a square face", 160, 160, 0.5, 0.5, 0.36, 0.44, {0, 0, 160, 160}, 160, 160},
      {"a band drawn larger than its picture",
       100,
       100,
       0.5,
       0.5,
       0.3,
       0.45,
       {0.5, 0.25, 173.3, 173.3},
       175,
       175},
      {"a wide face off its middle", 240, 80, 0.3, 0.55, 0.2, 0.4, {10.5, 5, 240, 80}, 260, 90},
      {"a band past the target's edge",
       120,
       120,
       0.5,
       0.5,
       0.3,
       0.5,
       {-30.7, -10.2, 120, 120},
       90,
       90},
  };
  for (const TurnedRingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> pixels =
        ring_picture(c.width, c.height, c.pivot_u, c.pivot_v, c.inner, c.outer);
    const InkBox ink = find_ink_box(c.width, c.height, pixels);
    const float u = static_cast<float>(c.pivot_u);
    const float v = static_cast<float>(c.pivot_v);
    const float aspect = static_cast<float>(c.width) / static_cast<float>(c.height);
    const InkRing radii = find_ink_ring(c.width, c.height, pixels, ink, u, v, aspect);
    EXPECT_GT(radii.nearest, 0.8 * c.inner);
    const TargetRing ring = ring_in_target(radii, u, v, aspect, c.quad);
    const ScissorRect box = renderer::ink_scissor(swept_ink_box(ink, u, v, aspect), c.quad,
                                                  c.target_width, c.target_height);
    const std::vector<ScissorRect> rects = ring_cover(ring, box, 8, 0);
    ASSERT_GT(rects.size(), 1u);
    expect_covers(ring, c.target_width, c.target_height, box, rects);

    const std::vector<int> count = coverage(rects, c.target_width, c.target_height);
    int missed = 0;
    for (double degrees = 0; degrees < 360; degrees += 3.7) {
      const double a = degrees * -0.017453292;
      for (std::uint32_t y = 0; y < c.target_height; ++y) {
        for (std::uint32_t x = 0; x < c.target_width; ++x) {
          const double qu = (x + 0.5 - c.quad.x) / c.quad.width;
          const double qv = (y + 0.5 - c.quad.y) / c.quad.height;
          if (qu < 0 || qu > 1 || qv < 0 || qv > 1) continue;  // off the quad: not drawn
          const double ox = (qu - c.pivot_u) * aspect;
          const double oy = qv - c.pivot_v;
          const double tu = (std::cos(a) * ox - std::sin(a) * oy) / aspect + c.pivot_u;
          const double tv = std::sin(a) * ox + std::cos(a) * oy + c.pivot_v;
          if (count[std::size_t{y} * c.target_width + x] == 0 &&
              samples_ink(pixels, c.width, c.height, tu, tv) && missed++ == 0) {
            ADD_FAILURE() << "ink at pixel " << x << "," << y << " turned " << degrees
                          << " degrees is left out: " << text(rects);
          }
        }
      }
    }
  }
}

TEST(InkRing, TheNearestAndFarthestPointOfTheBoxesAboutThePivot) {
  struct Case {
    std::string_view name;
    InkBox box;
    float pivot_u, pivot_v, aspect;
    float nearest, farthest;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"no ink", InkBox::none(), 0.5f, 0.5f, 1, 0, 0},
      {"a box holding the pivot",
       {{0.25f, 0.25f, 0.75f, 1}, {}},
       0.5f,
       0.5f,
       1,
       0,
       std::hypot(0.25f, 0.5f)},
      {"a box beside the pivot",
       {{0.8f, 0.5f, 0.9f, 0.6f}, {}},
       0.5f,
       0.5f,
       1,
       0.3f,
       std::hypot(0.4f, 0.1f)},
      {"bands of no area: as the box",
       {{0.8f, 0.5f, 0.9f, 0.6f}, {{0, 0, 0, 0}}},
       0.5f,
       0.5f,
       1,
       0.3f,
       std::hypot(0.4f, 0.1f)},
      {"a box to the side, across a wide picture",
       {{0.8f, 0.4f, 0.9f, 0.6f}, {}},
       0.5f,
       0.5f,
       2,
       0.6f,
       std::hypot(0.8f, 0.1f)},
      {"a ring's bands: the band at the pivot's rows is split by it",
       {{0.1f, 0.1f, 0.9f, 0.9f},
        {{0.2f, 0.1f, 0.8f, 0.3f}, {0.1f, 0.3f, 0.9f, 0.7f}, {0.2f, 0.7f, 0.8f, 0.9f}}},
       0.5f,
       0.5f,
       1,
       0,
       std::hypot(0.3f, 0.4f)},
      {"a ring's bands above and below the pivot",
       {{0.1f, 0.1f, 0.9f, 0.9f}, {{0.2f, 0.1f, 0.8f, 0.3f}, {0.2f, 0.7f, 0.8f, 0.9f}}},
       0.5f,
       0.5f,
       1,
       0.2f,
       std::hypot(0.3f, 0.4f)},
      {"an aspect of zero", {{0.8f, 0.4f, 0.9f, 0.6f}, {}}, 0.5f, 0.5f, 0, 0, inf},
      {"a pivot not a number", {{0.8f, 0.4f, 0.9f, 0.6f}, {}}, std::nanf(""), 0.5f, 1, 0, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InkRing ring = ink_ring(c.box, c.pivot_u, c.pivot_v, c.aspect);
    EXPECT_NEAR(ring.nearest, c.nearest, 1e-6);
    EXPECT_LE(ring.nearest, std::max(c.nearest, 0.0f) + 1e-7f);
    if (std::isinf(c.farthest)) {
      EXPECT_EQ(ring.farthest, c.farthest);
    } else {
      EXPECT_NEAR(ring.farthest, c.farthest, 1e-6);
    }
  }
}

TEST(InkRing, NeverNearerOrFartherThanTheInkOfARing) {
  // Brute force over the texels of ring pictures: no texel of ink is nearer the pivot than the
  // nearest (nor farther than the farthest) by more than the reach of filtering.
  struct Case {
    std::string_view name;
    std::uint32_t width, height;
    double pivot_u, pivot_v, inner, outer;
  };
  const std::vector<Case> cases = {
      {"square", 128, 128, 0.5, 0.5, 0.3, 0.45},
      {"wide, off its middle", 300, 100, 0.3, 0.6, 0.25, 0.5},
      {"tall", 90, 200, 0.5, 0.4, 0.1, 0.2},
      {"a hole of a texel", 64, 64, 0.5, 0.5, 0.5 / 64, 0.4},
      {"the pivot left of the picture", 100, 100, -0.2, 0.5, 0.4, 0.9},
      {"the pivot below the picture", 100, 50, 0.5, 1.3, 0.4, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> pixels =
        ring_picture(c.width, c.height, c.pivot_u, c.pivot_v, c.inner, c.outer);
    const float aspect = static_cast<float>(c.width) / static_cast<float>(c.height);
    const InkBox box = find_ink_box(c.width, c.height, pixels);
    const float u = static_cast<float>(c.pivot_u);
    const float v = static_cast<float>(c.pivot_v);
    // With the pivot on the picture, the bands alone see no hole: the band at the pivot's rows
    // spans it.
    if (c.pivot_u > 0 && c.pivot_u < 1 && c.pivot_v > 0 && c.pivot_v < 1) {
      EXPECT_EQ(ink_ring(box, u, v, aspect).nearest, 0);
    }
    const InkRing ring = find_ink_ring(c.width, c.height, pixels, box, u, v, aspect);
    EXPECT_LE(ring.farthest, ink_ring(box, u, v, aspect).farthest);
    double nearest = std::numeric_limits<double>::infinity(), farthest = 0;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        if (pixels[(std::size_t{y} * c.width + x) * 4 + 3] == 0) continue;
        // The texel's square widened by a texel each way, in the turn's units about the pivot.
        const double left = ((x - 1.0) / c.width - u) * aspect;
        const double right = ((x + 2.0) / c.width - u) * aspect;
        const double top = (y - 1.0) / c.height - v;
        const double bottom = (y + 2.0) / c.height - v;
        nearest = std::min(
            nearest, std::hypot(std::max({left, 0.0, -right}), std::max({top, 0.0, -bottom})));
        farthest = std::max(farthest, std::hypot(std::max(-left, right), std::max(-top, bottom)));
      }
    }
    EXPECT_LE(ring.nearest, nearest);
    EXPECT_GE(ring.farthest, farthest);
    EXPECT_GT(ring.nearest, c.inner - 2.5 / c.height);
    EXPECT_LT(ring.farthest, farthest + 1e-6);
  }
}

TEST(InkRing, FoundTexelByTexelAsTheBandsSayWithoutAHoleOrInk) {
  const std::vector<std::uint8_t> blank(64 * 32 * 4, 0);
  EXPECT_EQ(find_ink_ring(64, 32, blank, find_ink_box(64, 32, blank), 0.5f, 0.5f, 2),
            (InkRing{0, 0}));
  // Ink beside the pivot's rows: the bands' own nearest.
  std::vector<std::uint8_t> corner = blank;
  std::fill_n(corner.begin() + (2 * 64 + 60) * 4, 4, std::uint8_t{255});
  const InkBox corner_box = find_ink_box(64, 32, corner);
  EXPECT_EQ(find_ink_ring(64, 32, corner, corner_box, 0.5f, 0.5f, 2),
            ink_ring(corner_box, 0.5f, 0.5f, 2));
  // Too few texels: the whole picture is ink, and it holds the pivot.
  EXPECT_EQ(find_ink_ring(64, 32, std::span(corner).first(100), InkBox{}, 0.5f, 0.5f, 2),
            (InkRing{0, std::hypot(1.0f, 0.5f)}));
  // Ink at the pivot.
  std::vector<std::uint8_t> middle = blank;
  std::fill_n(middle.begin() + (16 * 64 + 32) * 4, 4, std::uint8_t{255});
  EXPECT_EQ(find_ink_ring(64, 32, middle, find_ink_box(64, 32, middle), 0.5f, 0.5f, 2).nearest, 0);
}

TEST(RingInTarget, ThePivotOnTheQuadAndTheRadiiInItsPixels) {
  const TargetRing ring = ring_in_target({0.25f, 0.5f}, 0.5f, 0.25f, 2.0f, {10, 20, 400, 200});
  EXPECT_EQ(fmt::format("{} {} {} {} {} {}", ring.pivot_x, ring.pivot_y, ring.inner_x, ring.inner_y,
                        ring.outer_x, ring.outer_y),
            "210 70 50 50 100 100");
}

// A band with soft edges: alpha falls off over two texels at each edge, premultiplied, so
// that filtering and blending have work at the edges a rect could cut.
std::vector<std::uint8_t> soft_ring_picture(std::uint32_t width, std::uint32_t height,
                                            double pivot_u, double pivot_v, double inner,
                                            double outer) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0);
  const double aspect = static_cast<double>(width) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double du = ((x + 0.5) / width - pivot_u) * aspect;
      const double dv = (y + 0.5) / height - pivot_v;
      const double d = std::hypot(du, dv) * height;  // in texels
      const double cover =
          std::clamp(std::min(d - inner * height, outer * height - d) / 2 + 0.5, 0.0, 1.0);
      if (cover <= 0) continue;
      const double a = cover * 255;
      std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(std::lround(a * (x % 7) / 6));
      p[1] = static_cast<std::uint8_t>(std::lround(a * (y % 5) / 4));
      p[2] = static_cast<std::uint8_t>(std::lround(a * 0.5));
      p[3] = static_cast<std::uint8_t>(std::lround(a));
    }
  }
  return pixels;
}

class RingCoverOnTheDriver : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    pipelines_ = create_pipelines(*device_, gpu::TextureFormat::Rgba8Unorm).value();
  }
  void TearDown() override {
    pipelines_.reset();
    GpuTest::TearDown();
  }

  // The frame of one turning picture drawn over `quad` (in target pixels) once per rect, on a
  // target cleared to an opaque colour, read back.
  std::vector<std::uint8_t> frame(const TextureBinding& picture,
                                  const std::shared_ptr<gpu::BindGroup>& transform,
                                  const QuadRect& quad, std::uint32_t width, std::uint32_t height,
                                  const std::vector<ScissorRect>& rects) {
    // The quad in clip space, y up: (u, v) = (0, 0) at its top-left corner.
    const float x0 = 2 * quad.x / width - 1, x1 = 2 * (quad.x + quad.width) / width - 1;
    const float y0 = 1 - 2 * quad.y / height, y1 = 1 - 2 * (quad.y + quad.height) / height;
    const std::array<float, 20> vertices = {x0, y1, 0, 0, 1, x1, y1, 0, 1, 1,
                                            x1, y0, 0, 1, 0, x0, y0, 0, 0, 0};
    EXPECT_TRUE(
        queue_->write_buffer(*pipelines_->vertex_buffer, 0, std::as_bytes(std::span(vertices))));
    auto texture = target(width, height);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Test Encoder"});
    {
      auto pass = encoder->begin_render_pass(
          {"Test Pass", {{view, gpu::LoadOp::Clear, {0.2, 0.35, 0.5, 1}}}});
      pass.set_vertex_buffer(0, pipelines_->vertex_buffer);
      pass.set_index_buffer(pipelines_->index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(pipelines_->dynamic_pipeline);
      pass.set_bind_group(0, picture.bind_group);
      if (transform) pass.set_bind_group(1, transform, {0u});
      for (const ScissorRect& r : rects) {
        pass.set_scissor_rect(r.x, r.y, r.width, r.height);
        pass.draw_indexed(6);
      }
    }
    auto commands = encoder->finish();
    EXPECT_TRUE(commands) << commands.error();
    if (!commands) return {};
    EXPECT_TRUE(queue_->submit(*commands));
    return read(*texture);
  }

  std::shared_ptr<PipelineSet> pipelines_;
};

// The pixels where two frames differ, and the first of them.
std::string differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                        std::uint32_t width) {
  if (a.size() != b.size()) return "frames of different sizes";
  std::size_t count = 0, first = 0;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    if (std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i)) continue;
    if (count++ == 0) first = i / 4;
  }
  if (count == 0) return "";
  return fmt::format("{} pixels differ, the first at {},{}", count, first % width, first / width);
}

TEST_F(RingCoverOnTheDriver, DrawsOverTheRectsGiveThePixelsOfTheOneBox) {
  const std::vector<TurnedRingCase> cases = {
      {"a band on a square face", 240, 240, 0.5, 0.5, 0.3, 0.45, {20.25, 10.5, 240, 240}, 280, 260},
      {"drawn larger: the hole is no whole number of pixels",
       160,
       160,
       0.5,
       0.5,
       0.33,
       0.47,
       {3.7, 2.2, 219.3, 219.3},
       226,
       224},
      {"a wide face turning off its middle",
       320,
       160,
       0.35,
       0.55,
       0.21,
       0.36,
       {5.5, 3.25, 320, 160},
       331,
       167},
      {"the quad past the target's edges",
       240,
       240,
       0.5,
       0.5,
       0.3,
       0.48,
       {-60.3, 20.7, 240, 240},
       200,
       230},
  };
  for (const TurnedRingCase& c : cases) {
    const std::vector<std::uint8_t> pixels =
        soft_ring_picture(c.width, c.height, c.pivot_u, c.pivot_v, c.inner, c.outer);
    const TextureBinding picture =
        try_create_texture_bind_group(*device_, *queue_, {c.width, c.height, pixels}, "Ring",
                                      find_ink_box(c.width, c.height, pixels))
            .value();
    const float u = static_cast<float>(c.pivot_u);
    const float v = static_cast<float>(c.pivot_v);
    const float aspect = static_cast<float>(c.width) / static_cast<float>(c.height);
    const ScissorRect box = renderer::ink_scissor(swept_ink_box(picture.ink, u, v, aspect), c.quad,
                                                  c.target_width, c.target_height);
    const TargetRing ring = ring_in_target(
        find_ink_ring(c.width, c.height, pixels, picture.ink, u, v, aspect), u, v, aspect, c.quad);
    // Without the cost of draws, so that every strip is cut.
    const std::vector<ScissorRect> rects = ring_cover(ring, box, kRingStrips, 0);
    ASSERT_GT(rects.size(), std::size_t{kRingStrips}) << c.name;
    const std::vector<std::uint8_t> nothing =
        frame(picture, nullptr, c.quad, c.target_width, c.target_height, {});
    for (const float degrees : {0.0f, 37.5f, 90.0f, 200.3f, 311.9f}) {
      SCOPED_TRACE(fmt::format("{}, turned {} degrees", c.name, degrees));
      const std::array<float, 20> turn = [&] {
        const float a = degrees * -0.017453292f;
        const float cs = std::cos(a), sn = std::sin(a);
        return std::array<float, 20>{cs, -sn, 0, 0, sn, cs, 0, 0, 0,      0,
                                     1,  0,   0, 0, 0,  1,  u, v, aspect, 0};
      }();
      auto buffer = *device_->create_buffer_init(
          {"Transform", std::as_bytes(std::span(turn)), gpu::BufferUsage::Uniform});
      auto transform = *device_->create_bind_group(
          {"Transform Group", pipelines_->transform_layout, {{0, gpu::BufferBinding{buffer}}}});
      const std::vector<std::uint8_t> one =
          frame(picture, transform, c.quad, c.target_width, c.target_height, {box});
      const std::vector<std::uint8_t> covered =
          frame(picture, transform, c.quad, c.target_width, c.target_height, rects);
      EXPECT_NE(differences(one, nothing, c.target_width), "");
      EXPECT_EQ(differences(one, covered, c.target_width), "");
    }
  }
}

}  // namespace
}  // namespace pendravel::renderer
