/*
 * Converts between 8-bit sRGB and OKLCh. srgb_to_oklch linearises each channel, applies the OKLab
 * forward matrices and cube roots, then takes the polar form. oklch_to_srgb runs the inverse
 * through oklab_to_linear; when a channel leaves the gamut, it bisects chroma at fixed lightness
 * and hue, then re-encodes each channel. No state is kept between calls.
 */
#include "svg/oklch.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pendravel::svg {
namespace {

using Linear = std::array<double, 3>;

// Inverse of the sRGB transfer curve, with a linear segment near black. For example, channel 10
// gives 10/255 ≈ 0.0392, which is at most 0.04045, so the result is 0.0392 / 12.92 ≈ 0.00304.
double to_linear(std::uint8_t channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::uint8_t from_linear(double x) {
  // std::max/min would pass NaN through; the comparisons below turn it into 0.
  if (!(x > 0.0)) x = 0.0;
  if (x > 1.0) x = 1.0;
  // Forward sRGB transfer curve, which is linear below 0.0031308 and matches to_linear's
  // threshold.
  const double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  const double scaled = std::round(v * 255.0);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// OKLab (L, a, b) to linear sRGB through the inverse matrices of the OKLab definition.
Linear oklab_to_linear(double lightness, double a, double b) {
  const double l_ = lightness + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = lightness - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = lightness - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_;
  const double m = m_ * m_ * m_;
  const double s = s_ * s_ * s_;
  return {
      +4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
      -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
      -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
  };
}

Linear oklch_to_linear(double lightness, double chroma, double hue) {
  return oklab_to_linear(lightness, chroma * std::cos(hue), chroma * std::sin(hue));
}

bool in_gamut(const Linear& rgb) {
  // A margin of 1e-6 on each side lets channels that rounding puts just outside [0, 1] count as
  // inside; from_linear clamps them afterwards.
  constexpr double kLow = -0.000001;
  constexpr double kHigh = 1.000001;
  // Written so that NaN fails every comparison and counts as out of gamut.
  return std::all_of(rgb.begin(), rgb.end(), [](double x) { return x >= kLow && x <= kHigh; });
}

}  // namespace

Oklch srgb_to_oklch(Rgb color) {
  const double r = to_linear(color.r);
  const double g = to_linear(color.g);
  const double b = to_linear(color.b);

  const double l = 0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b;
  const double m = 0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b;
  const double s = 0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b;

  const double l_ = std::cbrt(l);
  const double m_ = std::cbrt(m);
  const double s_ = std::cbrt(s);

  const double lightness = 0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_;
  const double a = 1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_;
  const double bb = 0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_;

  // For a grey, a and bb are near 0, so the hue atan2 returns carries no meaning while the chroma
  // stays near 0.
  return Oklch{lightness, std::hypot(a, bb), std::atan2(bb, a)};
}

Rgb oklch_to_srgb(Oklch color) {
  const double lightness = std::clamp(color.lightness, 0.0, 1.0);
  const double chroma = color.chroma > 0.0 ? color.chroma : 0.0;  // NaN counts as 0
  const double hue = color.hue;

  Linear rgb = oklch_to_linear(lightness, chroma, hue);
  if (!in_gamut(rgb)) {
    double low = 0.0;
    double high = chroma;
    // low starts at 0, a grey, and only ever moves to a chroma tested in gamut. After 24 halvings
    // the interval is chroma / 2^24 wide.
    for (int step = 0; step < 24; ++step) {
      const double mid = (low + high) / 2.0;
      if (in_gamut(oklch_to_linear(lightness, mid, hue))) {
        low = mid;
      } else {
        high = mid;
      }
    }
    rgb = oklch_to_linear(lightness, low, hue);
  }
  return Rgb{from_linear(rgb[0]), from_linear(rgb[1]), from_linear(rgb[2])};
}

}  // namespace pendravel::svg
