/*
 * Parses SVG transform-list text into a 2-D affine matrix and provides the matrix arithmetic used
 * with it. ListReader walks the text once, handing out names, numbers and separators;
 * parse_transform_list asks it for one "name(args)" group at a time, builds that group's matrix
 * and multiplies it onto the result from the right. The fields a to f form the matrix [a c e; b d
 * f; 0 0 1] acting on column points, which operator*, inverse and map_box all assume.
 */
#include "svg/affine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "svg/css_syntax.h"

namespace pendravel::svg {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A cursor over the text; each method moves pos_ only over what it accepts, so a failed take or
// number leaves the position unchanged.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_css_white_space(text_[pos_])) ++pos_;
  }
  // At most one comma, with white space on either side, is skipped; ",," leaves the second comma,
  // which the caller then fails on.
  void skip_comma_space() {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      skip_space();
    }
  }
  bool at_end() const { return pos_ >= text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Reads letters only, so "skewX" is read whole and "rotate(" stops at the bracket; an empty
  // result means no name starts here.
  std::string_view name() {
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return text_.substr(begin, pos_ - begin);
  }
  // An SVG number: sign, digits, optional fraction and exponent.
  std::optional<double> number() {
    // Example: "-1.5e3," takes the sign, "1", ".5" and then "e3", because the exponent has digits,
    // stopping before the comma; "2e" stops before the 'e' and reads 2, and "." alone has no
    // digits and fails.
    std::size_t i = pos_;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i]))) ++i, ++digits;
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      while (i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
      std::size_t exponent = 0;
      while (j < text_.size() && std::isdigit(static_cast<unsigned char>(text_[j])))
        ++j, ++exponent;
      if (exponent > 0) i = j;
    }
    std::size_t begin = pos_;
    if (text_[begin] == '+') ++begin;  // from_chars takes no plus sign
    double value = 0;
    auto [end, ec] = std::from_chars(text_.data() + begin, text_.data() + i, value);
    if (ec == std::errc::result_out_of_range) {
      value = HUGE_VAL;  // only huge magnitudes matter; the transform then has no inverse
    } else if (ec != std::errc() || end != text_.data() + i) {
      return std::nullopt;
    }
    pos_ = i;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Transform> Transform::inverse() const {
  // Computed in double from the float fields and narrowed at the end; a zero or non-finite
  // determinant gives none. Example: scale(2, 4) has det 8 and inverts to a = 0.5, d = 0.25.
  const double det = static_cast<double>(a) * d - static_cast<double>(b) * c;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  Transform out;
  out.a = static_cast<float>(d / det);
  out.b = static_cast<float>(-b / det);
  out.c = static_cast<float>(-c / det);
  out.d = static_cast<float>(a / det);
  out.e = static_cast<float>((static_cast<double>(c) * f - static_cast<double>(d) * e) / det);
  out.f = static_cast<float>((static_cast<double>(b) * e - static_cast<double>(a) * f) / det);
  return out;
}

// The product applies r first, then l: translate(10, 0) * scale(2) has a = 2 and e = 10, sending
// (1, 0) to (2, 0) and then to (12, 0).
Transform operator*(const Transform& l, const Transform& r) {
  Transform out;
  out.a = l.a * r.a + l.c * r.b;
  out.b = l.b * r.a + l.d * r.b;
  out.c = l.a * r.c + l.c * r.d;
  out.d = l.b * r.c + l.d * r.d;
  out.e = l.a * r.e + l.c * r.f + l.e;
  out.f = l.b * r.e + l.d * r.f + l.f;
  return out;
}

Box unite(const Box& a, const Box& b) {
  return Box{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
             std::max(a.bottom, b.bottom)};
}

// The four corners are mapped and an axis-aligned box is grown around them, starting from an
// inverted infinite box so the first corner sets every edge; under rotation the box can exceed the
// shape inside it.
Box map_box(const Transform& t, const Box& box) {
  const float xs[] = {box.left, box.right};
  const float ys[] = {box.top, box.bottom};
  Box out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (float x : xs) {
    for (float y : ys) {
      const float px = t.a * x + t.c * y + t.e;
      const float py = t.b * x + t.d * y + t.f;
      out = unite(out, Box{px, py, px, py});
    }
  }
  return out;
}

std::optional<Transform> parse_transform_list(std::string_view text) {
  ListReader reader(text);
  // Empty or all-space text returns this default Transform unchanged.
  Transform out;
  reader.skip_space();
  while (!reader.at_end()) {
    const std::string_view name = reader.name();
    reader.skip_space();
    if (name.empty() || !reader.take('(')) return std::nullopt;
    std::vector<double> args;
    reader.skip_space();
    // Arguments run up to the closing bracket, separated by white space or one comma; a seventh
    // argument fails, and a missing ')' fails once number reaches the end of the text.
    while (!reader.take(')')) {
      if (!args.empty()) reader.skip_comma_space();
      std::optional<double> value = reader.number();
      if (!value || args.size() == 6) return std::nullopt;
      args.push_back(*value);
      reader.skip_space();
    }
    // A count the name does not allow, such as "translate()" or "rotate(30, 5)", fails like an
    // unknown name; names must match exactly, case included.
    const std::size_t n = args.size();
    Transform step;
    if (name == "matrix" && n == 6) {
      step = Transform{static_cast<float>(args[0]), static_cast<float>(args[1]),
                       static_cast<float>(args[2]), static_cast<float>(args[3]),
                       static_cast<float>(args[4]), static_cast<float>(args[5])};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      step = Transform::translate(static_cast<float>(args[0]),
                                  n == 2 ? static_cast<float>(args[1]) : 0.0f);
    } else if (name == "scale" && (n == 1 || n == 2)) {
      step = Transform::scale(static_cast<float>(args[0]),
                              static_cast<float>(n == 2 ? args[1] : args[0]));
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      // Degrees become radians; rotate(90) gives a = 0, b = 1, c = -1, d = 0 up to float rounding,
      // sending (1, 0) to (0, 1).
      const double angle = args[0] * kPi / 180.0;
      const float cos = static_cast<float>(std::cos(angle));
      const float sin = static_cast<float>(std::sin(angle));
      step = Transform{cos, sin, -sin, cos, 0, 0};
      if (n == 3) {
        const float cx = static_cast<float>(args[1]);
        const float cy = static_cast<float>(args[2]);
        // Read right to left: move the centre to the origin, rotate, then move it back.
        step = Transform::translate(cx, cy) * step * Transform::translate(-cx, -cy);
      }
    } else if (name == "skewX" && n == 1) {
      // Only c differs from the default Transform, so x gains tan(angle) times y.
      step.c = static_cast<float>(std::tan(args[0] * kPi / 180.0));
    } else if (name == "skewY" && n == 1) {
      step.b = static_cast<float>(std::tan(args[0] * kPi / 180.0));
    } else {
      return std::nullopt;
    }
    // Multiplying on the right makes the first group in the text the outermost: "translate(10)
    // scale(2)" scales a point before translating it.
    out = out * step;
    // Groups may be separated by white space, one comma or nothing at all.
    reader.skip_comma_space();
  }
  return out;
}

}  // namespace pendravel::svg
