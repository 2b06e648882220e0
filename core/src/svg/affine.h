#pragma once

// 2D affine transforms as SVG writes them, and the `transform` attribute grammar.

#include <optional>
#include <string_view>

namespace pendravel::svg {

// The matrix [a c e; b d f; 0 0 1]: a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f),
// the order of SVG's matrix(a b c d e f).
struct Transform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }

  bool is_identity() const { return *this == Transform{}; }
  // The inverse, or nothing when the determinant is zero or not finite.
  std::optional<Transform> inverse() const;

  friend bool operator==(const Transform&, const Transform&) = default;
};

// lhs · rhs: rhs is applied first, then lhs (an ancestor's transform on the left).
Transform operator*(const Transform& lhs, const Transform& rhs);

// An axis-aligned box: left, top, right, bottom.
struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  friend bool operator==(const Box&, const Box&) = default;
};

// The smallest box that holds both.
Box unite(const Box& a, const Box& b);

// The axis-aligned bounds of the box's four corners under the transform.
Box map_box(const Transform& transform, const Box& box);

// A transform list (SVG 1.1 §7.6): matrix, translate, scale, rotate, skewX and skewY
// separated by white space and commas, composed left to right. White space is CSS white space
// (the attribute's grammar in CSS Transforms 1 adds form feed to SVG 1.1's). Nothing for a list
// that does not follow the grammar: the whole attribute is then ignored, as the rasteriser does.
std::optional<Transform> parse_transform_list(std::string_view text);

}  // namespace pendravel::svg
