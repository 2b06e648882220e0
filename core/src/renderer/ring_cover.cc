#include "renderer/ring_cover.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pendravel::renderer {
namespace {

// How far past the ring a pixel can still be drawn with ink: the rasteriser's and the turn's
// rounding, which a whole pixel holds with room to spare.
constexpr double kGrowth = 1;
// Slack for the rounding of the chords' arithmetic, so an edge computed a hair inside a
// pixel's border never leaves that pixel out.
constexpr double kSlack = 1e-6;

// The half-width of an ellipse of semi-axes a, b at a distance dy from its centre along y;
// negative when the row misses it.
double half_chord(double a, double b, double dy) {
  if (dy >= b) return -1;
  return a * std::sqrt(1 - (dy / b) * (dy / b));
}

// The largest float not above `value`, and the smallest not below.
float float_down(double value) {
  float f = static_cast<float>(value);
  if (static_cast<double>(f) > value) f = std::nextafter(f, -std::numeric_limits<float>::max());
  return f;
}
float float_up(double value) {
  float f = static_cast<float>(value);
  if (static_cast<double>(f) < value) f = std::nextafter(f, std::numeric_limits<float>::max());
  return f;
}

// The row where strip k of n begins, for the rows [top, bottom) of the box: strips of even
// height. (Strips spaced evenly in the angle about the pivot, or cut at the hole's top and
// bottom, cover no fewer pixels for the rings of faces; the best cut found by search covers
// about a tenth fewer than even strips.)
std::uint32_t strip_top(std::uint32_t k, std::uint32_t n, std::uint32_t top, std::uint32_t bottom) {
  return top + static_cast<std::uint32_t>(std::uint64_t{bottom - top} * k / n);
}

}  // namespace

InkRing ink_ring(const InkBox& box, float pivot_u, float pivot_v, float aspect) {
  if (box.empty()) return InkRing{0, 0};
  const double u = pivot_u;
  const double v = pivot_v;
  const double a = aspect;
  // Distances in the turn's units: u times the aspect, v as it is.
  auto nearest = [&](const InkRect& r) {
    const double du = std::max({r.left - u, 0.0, u - r.right}) * a;
    const double dv = std::max({r.top - v, 0.0, v - r.bottom});
    return std::hypot(du, dv);
  };
  auto farthest = [&](const InkRect& r) { return farthest_corner(r, u, v, a); };
  double near = std::numeric_limits<double>::infinity();
  double far = 0;
  for (const InkRect& band : box.bands) {
    if (band.empty()) continue;
    near = std::min(near, nearest(band));
    far = std::max(far, farthest(band));
  }
  // No band with ink: the box alone tells.
  if (near == std::numeric_limits<double>::infinity()) {
    near = nearest(box);
    far = farthest(box);
  }
  if (!std::isfinite(near) || !std::isfinite(far) || !(aspect > 0)) {
    return InkRing{0, std::numeric_limits<float>::infinity()};
  }
  return InkRing{float_down(near), float_up(far)};
}

InkRing find_ink_ring(std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> pixels, const InkBox& box, float pivot_u,
                      float pivot_v, float aspect) {
  const InkRing bounds = ink_ring(box, pivot_u, pivot_v, aspect);
  const std::size_t stride = std::size_t{width} * 4;
  if (box.empty() || !std::isfinite(bounds.farthest) || width == 0 || height == 0 ||
      pixels.size() / stride < height) {
    return bounds;
  }
  const double w = width;
  const double h = height;
  const double u = pivot_u;
  const double v = pivot_v;
  const double a = aspect;
  auto ink_at = [&](std::uint32_t x, std::uint32_t y) {
    std::uint32_t texel;
    std::memcpy(&texel, pixels.data() + y * stride + std::size_t{x} * 4, 4);
    return texel != 0;
  };
  // Each texel widened to its reach, as find_ink_box widens (texel_reach). The distance along
  // one axis from the pivot to a widened texel, in the turn's units.
  auto gap = [](double i, double size, double pivot) {
    const TexelReach reach = texel_reach(i, size);
    return std::max({reach.low - pivot, 0.0, pivot - reach.high});
  };
  // The texel column and row of the pivot, or the nearest edge beyond the picture.
  auto clamped = [](double at, std::uint32_t size) {
    return static_cast<std::int64_t>(std::clamp(std::floor(at), -1.0, static_cast<double>(size)));
  };
  const std::int64_t column = clamped(u * w, width);
  const std::int64_t row = clamped(v * h, height);

  // Squared distances: a root per texel would cost more than the walk.
  double best = std::numeric_limits<double>::infinity();
  // Walks one row outwards from the pivot's column each way, up to the first ink or to where
  // nothing could be nearer than the best so far.
  auto walk_row = [&](std::uint32_t y, double dv) {
    const double dv2 = dv * dv;
    // Whether the walk goes on past texel x.
    auto go_on = [&](std::int64_t x) {
      const double du = gap(static_cast<double>(x), w, u) * a;
      const double d = du * du + dv2;
      if (d >= best) return false;
      if (!ink_at(static_cast<std::uint32_t>(x), y)) return true;
      best = d;
      return false;
    };
    for (std::int64_t x = std::min<std::int64_t>(column, width - 1); x >= 0 && go_on(x); --x) {
    }
    for (std::int64_t x = std::max<std::int64_t>(column + 1, 0); x < width && go_on(x); ++x) {
    }
  };
  // Rows from the pivot's outwards, up and then down, while they can hold nearer ink.
  for (std::int64_t y = std::min<std::int64_t>(row, height - 1); y >= 0; --y) {
    const double dv = gap(static_cast<double>(y), h, v);
    if (dv * dv >= best) break;
    walk_row(static_cast<std::uint32_t>(y), dv);
  }
  for (std::int64_t y = std::max<std::int64_t>(row + 1, 0); y < height; ++y) {
    const double dv = gap(static_cast<double>(y), h, v);
    if (dv * dv >= best) break;
    walk_row(static_cast<std::uint32_t>(y), dv);
  }
  if (!std::isfinite(best)) return InkRing{0, 0};

  // The farthest: each band's rows walked from its left and right ends inwards, up to the
  // first ink or to where nothing could be farther than the best so far. The bands farthest
  // out go first, so that the best is soon near the answer and most rows end at once.
  // The farthest point along one axis of a widened texel from the pivot.
  auto reach = [](double i, double size, double pivot) {
    const TexelReach texel = texel_reach(i, size);
    return std::max(std::abs(texel.low - pivot), std::abs(texel.high - pivot));
  };
  std::vector<const InkRect*> order;
  for (const InkRect& band : box.bands) order.push_back(&band);
  auto corner = [&](const InkRect& r) {
    const double d = farthest_corner(r, u, v, a);
    return d * d;
  };
  std::sort(order.begin(), order.end(),
            [&](const InkRect* x, const InkRect* y) { return corner(*x) > corner(*y); });
  double far = 0;
  for (const InkRect* band : order) {
    if (corner(*band) <= far) break;
    auto first = [](float at, std::uint32_t size) {
      return static_cast<std::int64_t>(
          std::clamp(std::floor(double{at} * size), 0.0, static_cast<double>(size - 1)));
    };
    auto last = [](float at, std::uint32_t size) {
      return static_cast<std::int64_t>(
          std::clamp(std::ceil(double{at} * size) - 1, 0.0, static_cast<double>(size - 1)));
    };
    const std::int64_t x0 = first(band->left, width), x1 = last(band->right, width);
    for (std::int64_t y = first(band->top, height); y <= last(band->bottom, height); ++y) {
      const double dv = reach(static_cast<double>(y), h, v);
      const double dv2 = dv * dv;
      auto at = [&](std::int64_t x) {
        const double du = reach(static_cast<double>(x), w, u) * a;
        return du * du + dv2;
      };
      if (std::max(at(x0), at(x1)) <= far) continue;
      // Towards the pivot's column from each end, the reach only shrinks.
      for (std::int64_t x = x0; x <= std::min(x1, column); ++x) {
        const double d = at(x);
        if (d <= far) break;
        if (ink_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) {
          far = d;
          break;
        }
      }
      for (std::int64_t x = x1; x >= std::max(x0, column + 1); --x) {
        const double d = at(x);
        if (d <= far) break;
        if (ink_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) {
          far = d;
          break;
        }
      }
    }
  }
  // Each pair is never on the wrong side of the truth; the tighter of each is kept.
  return InkRing{std::max(bounds.nearest, float_down(std::sqrt(best))),
                 std::min(bounds.farthest, float_up(std::sqrt(far)))};
}

TargetRing ring_in_target(const InkRing& ring, float pivot_u, float pivot_v, float aspect,
                          const QuadRect& quad) {
  const double across = double{quad.width} / aspect;
  const double down = quad.height;
  return TargetRing{
      .pivot_x = quad.x + double{pivot_u} * quad.width,
      .pivot_y = quad.y + double{pivot_v} * quad.height,
      .inner_x = ring.nearest * across,
      .inner_y = ring.nearest * down,
      .outer_x = ring.farthest * across,
      .outer_y = ring.farthest * down,
  };
}

std::vector<ScissorRect> ring_cover(const TargetRing& ring, const ScissorRect& box,
                                    std::uint32_t strips, std::uint64_t draw_cost_pixels) {
  if (box.empty()) return {};
  const double px = ring.pivot_x;
  const double py = ring.pivot_y;
  // The ring grown by kGrowth: a pixel is kept when its square reaches between these edges.
  const double in_x = ring.inner_x - kGrowth;
  const double in_y = ring.inner_y - kGrowth;
  const double out_x = ring.outer_x + kGrowth;
  const double out_y = ring.outer_y + kGrowth;
  const bool finite = std::isfinite(px) && std::isfinite(py) && std::isfinite(in_x) &&
                      std::isfinite(in_y) && std::isfinite(out_x) && std::isfinite(out_y);
  // A hole less than a pixel across holds no pixel's square; the one box is one draw.
  if (!finite || strips < 2 || !(in_x > 0.5 && in_y > 0.5) || !(out_x > 0 && out_y > 0)) {
    return {box};
  }

  const std::uint32_t top = box.y;
  const std::uint32_t bottom = box.y + box.height;
  const double left = box.x;
  const double right = static_cast<double>(box.x) + box.width;
  strips = std::min(strips, box.height);
  std::vector<ScissorRect> rects;
  rects.reserve(std::size_t{strips} * 2);
  for (std::uint32_t k = 0; k < strips; ++k) {
    const std::uint32_t y0 = strip_top(k, strips, top, bottom);
    const std::uint32_t y1 = strip_top(k + 1, strips, top, bottom);
    if (y1 <= y0) continue;
    // The strip's pixel squares span [y0, y1] down. The outer edge is widest on the row
    // nearest the pivot; the inner edge narrowest on the row farthest from it.
    const double nearest_dy = std::max({y0 - py, 0.0, py - y1});
    const double farthest_dy = std::max(std::abs(y0 - py), std::abs(y1 - py));
    const double outer = half_chord(out_x, out_y, nearest_dy);
    if (outer < 0) continue;
    // Columns whose squares reach into the outer edge's chord, held to the box.
    const double x0 = std::clamp(std::floor(px - outer - kSlack), left, right);
    const double x1 = std::clamp(std::ceil(px + outer + kSlack), left, right);
    if (!(x0 < x1)) continue;
    auto rect = [&](double from, double to) {
      const ScissorRect r{static_cast<std::uint32_t>(from), y0,
                          static_cast<std::uint32_t>(to - from), y1 - y0};
      // A strip as wide as the one above it and touching it is one draw with it.
      if (!rects.empty()) {
        ScissorRect& above = rects.back();
        if (above.x == r.x && above.width == r.width && above.y + above.height == r.y) {
          above.height += r.height;
          return;
        }
      }
      rects.push_back(r);
    };
    // Columns whose squares lie inside the inner edge's chord on every row of the strip: the
    // hole, which splits the strip in two.
    const double inner = half_chord(in_x, in_y, farthest_dy);
    const double hole0 = std::clamp(std::ceil(px - inner + kSlack), x0, x1);
    const double hole1 = std::clamp(std::floor(px + inner - kSlack), x0, x1);
    if (inner > 0 && hole0 < hole1) {
      if (x0 < hole0) rect(x0, hole0);
      if (hole1 < x1) rect(hole1, x1);
    } else {
      rect(x0, x1);
    }
  }
  // Each draw costs about as much as some pixels: a cover must spare more than its draws add.
  std::uint64_t covered = 0;
  for (const ScissorRect& r : rects) covered += std::uint64_t{r.width} * r.height;
  const std::uint64_t spared = std::uint64_t{box.width} * box.height - covered;
  if (rects.size() > 1 && spared < draw_cost_pixels * (rects.size() - 1)) return {box};
  return rects;
}

}  // namespace pendravel::renderer
