/*
 * Writes the debug texts of the face record and converts fades to the monotonic clock's
 * nanoseconds. Points print as Some((x, y)) or None through float_debug and texts through
 * quote_debug. The Transform text nests the GlyphPlacement text, which nests the fade text.
 */
#include "metadata/metadata.h"

#include <fmt/format.h>

#include <limits>

#include "base/debug_text.h"

namespace pendravel::metadata {
namespace {

std::string point_debug(const std::optional<Point>& point) {
  if (!point) return "None";
  return fmt::format("Some(({}, {}))", float_debug(point->x), float_debug(point->y));
}

std::string optional_text_debug(const std::optional<std::string>& text) {
  if (!text) return "None";
  return fmt::format("Some({})", quote_debug(*text));
}

}  // namespace

std::chrono::nanoseconds fade_nanoseconds(FadeDuration fade) {
  // 9223372036854 ms, the largest count whose product by 1,000,000 still fits a signed 64-bit
  // number; any longer fade saturates instead of overflowing.
  constexpr std::uint64_t kMaxMillis =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000;
  if (fade.count() > kMaxMillis) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(fade.count()) * 1'000'000);
}

std::string debug_text(FadeDuration fade) {
  const std::uint64_t ms = fade.count();
  if (ms == 0) return "0ns";
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Whole seconds with the milliseconds as a fraction without trailing zeros. Working on the
  // integer millisecond count keeps the text exact for every value up to 2^64 - 1 ms, which a
  // nanosecond count could not hold.
  std::string text = std::to_string(ms / 1000);
  std::uint64_t fraction = ms % 1000;
  if (fraction != 0) {
    // Example: 1050 ms gives "050", trimmed to "05", so "1.05s"; 1500 ms gives "1.5s"; 2000 ms has
    // no fraction and prints "2s".
    std::string digits = fmt::format("{:03}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

std::string debug_text(const GlyphPlacement& placement) {
  return fmt::format(
      "GlyphPlacement {{ prefix: {}, marker: {}, position: {}, fade: {} }}",
      quote_debug(placement.prefix), quote_debug(placement.marker), point_debug(placement.position),
      placement.fade ? fmt::format("Some({})", debug_text(*placement.fade)) : "None");
}

std::string debug_text(const Transform& transform) {
  if (const Transform::Rotate* rotate = transform.as_rotate()) {
    return fmt::format("Rotate {{ angle_expr: {}, center: {}, pivot: {} }}",
                       formula::debug_text(rotate->angle_expr), point_debug(rotate->center),
                       optional_text_debug(rotate->pivot));
  }
  // A Transform that is not a Rotate is a Sprite.
  const Transform::Sprite& sprite = *transform.as_sprite();
  return fmt::format("Sprite {{ value_expr: {}, frames: {}, glyphs: {} }}",
                     formula::debug_text(sprite.value_expr), quote_debug(sprite.frames),
                     sprite.glyphs ? fmt::format("Some({})", debug_text(*sprite.glyphs)) : "None");
}

}  // namespace pendravel::metadata
