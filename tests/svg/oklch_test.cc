/*
 * Checks the conversion between 8-bit sRGB and OKLCh in both directions. Every sampled colour must
 * come back to the same bytes, and black, white and red must land on known coordinates.
 * Out-of-range input to oklch_to_srgb must be clamped or brought to the gamut edge. The round-trip
 * tests collect the first ten failing colours as hex text, so a failure shows which ones drift.
 */
#include "svg/oklch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace pendravel::svg {
namespace {

// Lower-case #rrggbb, used both in failure messages and as expected values.
std::string hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

TEST(Oklch, LatticeRoundTripsToTheSameBytes) {
  std::string failures;
  int failed = 0;
  auto check = [&](int r, int g, int b) {
    const Rgb in{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                 static_cast<std::uint8_t>(b)};
    const Rgb out = oklch_to_srgb(srgb_to_oklch(in));
    // Every failure is counted, but only the first ten are written out, keeping the message short.
    if (out != in && ++failed <= 10) failures += hex(in) + " -> " + hex(out) + "\n";
  };
  // Every fourth value of each channel, and 255 so the top face of the cube is covered.
  for (int r = 0; r <= 256; r += 4) {
    for (int g = 0; g <= 256; g += 4) {
      for (int b = 0; b <= 256; b += 4) check(std::min(r, 255), std::min(g, 255), std::min(b, 255));
    }
  }
  EXPECT_EQ(failed, 0) << failures;
}

TEST(Oklch, RandomColoursRoundTripToTheSameBytes) {
  // A fixed seed makes the 300,000 colours the same on every run, so a failure can be reproduced.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> channel(0, 255);
  std::string failures;
  int failed = 0;
  for (int i = 0; i < 300000; ++i) {
    const Rgb in{static_cast<std::uint8_t>(channel(random)),
                 static_cast<std::uint8_t>(channel(random)),
                 static_cast<std::uint8_t>(channel(random))};
    const Rgb out = oklch_to_srgb(srgb_to_oklch(in));
    if (out != in && ++failed <= 10) failures += hex(in) + " -> " + hex(out) + "\n";
  }
  EXPECT_EQ(failed, 0) << failures;
}

TEST(Oklch, BlackWhiteAndAKnownColour) {
  const Oklch black = srgb_to_oklch({0, 0, 0});
  // Black is compared exactly, with no tolerance: lightness, chroma and hue are all zero.
  EXPECT_EQ(black.lightness, 0.0);
  EXPECT_EQ(black.chroma, 0.0);
  EXPECT_EQ(black.hue, 0.0);

  const Oklch white = srgb_to_oklch({255, 255, 255});
  EXPECT_NEAR(white.lightness, 1.0, 1e-6);
  // White's chroma only has to be tiny, not zero, and its hue is not checked.
  EXPECT_LT(white.chroma, 0.0001);

  // Published OKLCh of sRGB red: oklch(0.62796 0.25768 29.2339deg).
  const Oklch red = srgb_to_oklch({255, 0, 0});
  EXPECT_NEAR(red.lightness, 0.62796, 1e-5);
  EXPECT_NEAR(red.chroma, 0.25768, 1e-5);
  // Hue is held in radians, so it is turned into degrees for the comparison.
  EXPECT_NEAR(red.hue * 180 / std::numbers::pi, 29.2339, 1e-3);
}

TEST(Oklch, LightnessOutsideTheRangeIsClamped) {
  struct Case {
    Oklch in;
    std::string expected;
  };
  // Lightness above 1 gives white and below 0 gives black; with chroma 0 the hue of 1.0 in the
  // fourth case has no effect.
  const Case cases[] = {
      {{1.5, 0.0, 0.0}, "#ffffff"},
      {{-0.5, 0.0, 0.0}, "#000000"},
      {{0.0, 0.0, 0.0}, "#000000"},
      {{1.0, 0.0, 1.0}, "#ffffff"},
      // A negative or NaN chroma counts as none: a grey of that lightness.
      {{0.5, -1.0, 2.0}, hex(oklch_to_srgb({0.5, 0.0, 0.0}))},
      {{0.5, std::nan(""), 2.0}, hex(oklch_to_srgb({0.5, 0.0, 0.0}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("L={} C={} h={}", c.in.lightness, c.in.chroma, c.in.hue));
    EXPECT_EQ(hex(oklch_to_srgb(c.in)), c.expected);
  }
}

// A chroma that sRGB cannot show comes back on the edge of the gamut: one channel at 0 or 255,
// with lightness and hue kept.
TEST(Oklch, OutOfGamutKeepsLightnessAndHueAndReachesTheGamutEdge) {
  struct Case {
    double lightness;
    double hue_degrees;
  };
  const Case cases[] = {{0.5, 30}, {0.7, 140}, {0.4, 265}, {0.9, 200}, {0.3, -40}, {0.6, 330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("L={} h={}", c.lightness, c.hue_degrees));
    // Degrees to radians; -40 becomes about -0.698.
    const double hue = c.hue_degrees * std::numbers::pi / 180;
    // Chroma 0.6 goes in; the colour that comes out must convert back to nearly the same lightness
    // and hue.
    const Rgb out = oklch_to_srgb({c.lightness, 0.6, hue});
    const Oklch back = srgb_to_oklch(out);
    EXPECT_NEAR(back.lightness, c.lightness, 0.01) << hex(out);
    // std::remainder brings the difference into -π..π, so a hue of -40° matches one reported as
    // 320°.
    EXPECT_NEAR(std::remainder(back.hue - hue, 2 * std::numbers::pi), 0.0, 0.05) << hex(out);
    const bool on_edge =
        out.r == 0 || out.r == 255 || out.g == 0 || out.g == 255 || out.b == 0 || out.b == 255;
    EXPECT_TRUE(on_edge) << hex(out);
  }
}

}  // namespace
}  // namespace pendravel::svg
