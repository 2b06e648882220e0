#pragma once

// Conversions between 8-bit sRGB colours and the perceptual OKLCh space (the polar form of
// Björn Ottosson's OKLab), used to tint a group so that its shading keeps its look. All
// arithmetic is in 64-bit floats. Both functions are pure and safe from any thread.

#include "base/rgb.h"

namespace pendravel::svg {

struct Oklch {
  double lightness = 0;  // L: about 0 for black, 1 for white
  double chroma = 0;     // C: 0, or very close to it, for greys
  double hue = 0;        // h: radians in [-pi, pi], as atan2(b, a) gives it
};

// sRGB (IEC 61966-2-1 transfer) to OKLab, then to polar form.
Oklch srgb_to_oklch(Rgb color);

// OKLCh back to sRGB. L is clamped to [0, 1] and C to at least 0 (NaN counts as 0). A colour
// outside the sRGB gamut keeps its lightness and hue and takes the largest chroma that 24 steps
// of bisection find inside it.
Rgb oklch_to_srgb(Oklch color);

}  // namespace pendravel::svg
