#pragma once

// The face record: what the metadata block of a face declares (options, directives, clock
// elements with their transforms, size, background, bounds), as the renderer draws it. The record
// owns all its parts; its formulas share their compiled trees with every copy (ValueExpression).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "metadata/formula/formula.h"
#include "settings.h"
#include "svg/bounds.h"

namespace pendravel::metadata {

using formula::ValueExpression;

// A fade: a whole number of milliseconds, up to the range of an unsigned 64-bit number.
using FadeDuration = std::chrono::duration<std::uint64_t, std::milli>;

// The fade as nanoseconds, saturated at the largest signed 64-bit count (about 292 years): the
// monotonic clock's durations cannot hold more, and a longer fade never ends either way.
std::chrono::nanoseconds fade_nanoseconds(FadeDuration fade);

// A point in the coordinates of the drawn picture (or, before markers are resolved, in the
// drawing's user units).
struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where a glyph sprite draws: its frames centred on a marker of the drawing.
struct GlyphPlacement {
  std::string prefix;             // the frame prefix, equal to the sprite's frames
  std::string marker;             // the id given by `at`
  std::optional<Point> position;  // the marker's centre; present in every parsed record
  std::optional<FadeDuration> fade;
};

// How a clock element moves.
struct Transform {
  // Turns the group by angle_expr degrees about center. Without a center the group turns about
  // the middle of the drawing; with a pivot, center is the pivot marker's centre once parsed.
  struct Rotate {
    ValueExpression angle_expr;
    std::optional<Point> center;
    std::optional<std::string> pivot;
  };
  // Shows frame number value_expr of the groups frames_0, frames_1, ...; with glyphs, the frames
  // are drawn as glyphs centred on a marker.
  struct Sprite {
    ValueExpression value_expr;
    std::string frames;
    std::optional<GlyphPlacement> glyphs;
  };

  std::variant<Rotate, Sprite> value;

  const Rotate* as_rotate() const { return std::get_if<Rotate>(&value); }
  const Sprite* as_sprite() const { return std::get_if<Sprite>(&value); }
  Rotate* as_rotate() { return std::get_if<Rotate>(&value); }
  Sprite* as_sprite() { return std::get_if<Sprite>(&value); }
};

struct ClockElement {
  std::string id;  // the element's one id; for a Rotate the group that turns
  Transform transform;
};

// What a directive does to its groups: show or hide them, tint them from the colour they are
// drawn in towards the value, or fill them with the value.
struct DirectiveKind {
  struct Show {
    friend bool operator==(const Show&, const Show&) = default;
  };
  struct Tint {
    Rgb from;
    friend bool operator==(const Tint&, const Tint&) = default;
  };
  struct Fill {
    friend bool operator==(const Fill&, const Fill&) = default;
  };

  std::variant<Show, Tint, Fill> value;

  static DirectiveKind show() { return {Show{}}; }
  static DirectiveKind tint(Rgb from) { return {Tint{from}}; }
  static DirectiveKind fill() { return {Fill{}}; }

  bool is_show() const { return std::holds_alternative<Show>(value); }
  bool is_fill() const { return std::holds_alternative<Fill>(value); }
  // The colour the groups are drawn in, for a Tint; null otherwise.
  const Rgb* tint_from() const {
    const Tint* tint = std::get_if<Tint>(&value);
    return tint ? &tint->from : nullptr;
  }

  friend bool operator==(const DirectiveKind&, const DirectiveKind&) = default;
};

struct Directive {
  DirectiveKind kind;
  std::vector<std::string> ids;  // at least one
  ValueExpression value;
  std::optional<FadeDuration> fade;
};

// An `<option>` of the face: its name as written and its declared value.
struct FaceOption {
  std::string name;
  SettingValue value;
  friend bool operator==(const FaceOption&, const FaceOption&) = default;
};

struct ClockMetadata {
  std::vector<ClockElement> elements;   // in drawing order
  std::vector<Directive> directives;    // in document order
  std::optional<ValueExpression> size;  // percent, without the trailing '%'
  std::optional<Rgb> background;
  std::optional<svg::BoundsRect> bounds;
};

// The debug texts that log lines and messages print:
//   Rotate { angle_expr: ValueExpression("$hour * 30"), center: Some((200.0, 12.5)), pivot: None }
//   Sprite { value_expr: ValueExpression("$second"), frames: "d", glyphs: Some(GlyphPlacement {
//   prefix: "d", marker: "m", position: Some((1.0, 2.0)), fade: Some(300ms) }) }
std::string debug_text(const Transform& transform);
std::string debug_text(const GlyphPlacement& placement);
// "300ms", "1.5s", "2s", "0ns": the largest fitting unit, no trailing zeros.
std::string debug_text(FadeDuration fade);

}  // namespace pendravel::metadata
