/*
 * Checks the text forms and conversions of face records: the log-style text of rotate and sprite
 * transforms, the text of fade durations, and how a fade in milliseconds becomes nanoseconds. Each
 * test walks a table of cases, and SCOPED_TRACE names the failing row.
 */
#include "metadata/metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pendravel::metadata {
namespace {

// Builds an expression from its source alone and leaves the second member empty; only the source
// shows up in the debug text.
ValueExpression expression(std::string source) { return ValueExpression{std::move(source), {}}; }

TEST(TransformDebugText, PrintsTheRecordAsTheLogShowsIt) {
  struct Case {
    Transform transform;
    std::string_view expected;
  };
  // Rows cover escaping of quotes, backslashes, newline and tab inside strings, and absent
  // optionals printed as None. They also cover float edge values: negative zero keeps its sign as
  // -0.0, NaN prints as NaN, and whole floats gain .0, so 200 prints as 200.0.
  const Case cases[] = {
      {Transform{Transform::Rotate{expression("$hour * 30"), Point{200, 12.5f}, "pin"}},
       "Rotate { angle_expr: ValueExpression(\"$hour * 30\"), center: Some((200.0, 12.5)), pivot: "
       "Some(\"pin\") }"},
      {Transform{Transform::Rotate{expression("a \"q\"\\"), std::nullopt, std::nullopt}},
       "Rotate { angle_expr: ValueExpression(\"a \\\"q\\\"\\\\\"), center: None, pivot: None }"},
      {Transform{Transform::Rotate{
           expression("0"), Point{-0.0f, std::numeric_limits<float>::quiet_NaN()}, std::nullopt}},
       "Rotate { angle_expr: ValueExpression(\"0\"), center: Some((-0.0, NaN)), pivot: None }"},
      {Transform{Transform::Sprite{expression("$second"), "d\n", std::nullopt}},
       "Sprite { value_expr: ValueExpression(\"$second\"), frames: \"d\\n\", glyphs: None }"},
      {Transform{
           Transform::Sprite{expression("$second % 10"), "digits",
                             GlyphPlacement{"digits", "m\t1", Point{1, 2}, FadeDuration(300)}}},
       "Sprite { value_expr: ValueExpression(\"$second % 10\"), frames: \"digits\", glyphs: "
       "Some(GlyphPlacement { prefix: \"digits\", marker: \"m\\t1\", position: Some((1.0, 2.0)), "
       "fade: Some(300ms) }) }"},
      {Transform{Transform::Sprite{expression("0"), "d",
                                   GlyphPlacement{"d", "m", std::nullopt, std::nullopt}}},
       "Sprite { value_expr: ValueExpression(\"0\"), frames: \"d\", glyphs: Some(GlyphPlacement "
       "{ prefix: \"d\", marker: \"m\", position: None, fade: None }) }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(debug_text(c.transform), c.expected);
  }
}

TEST(FadeDebugText, UsesTheLargestFittingUnit) {
  struct Case {
    std::uint64_t milliseconds;
    std::string_view expected;
  };
  // Below 1000 ms the unit is ms. From 1000 on it is seconds with trailing zeros dropped, so 1500
  // gives 1.5s and 1001 gives 1.001s. Zero alone prints as 0ns. The largest u64 still prints
  // exactly, as 18446744073709551615 ms splits into 18446744073709551 s and .615.
  const Case cases[] = {
      {0, "0ns"},         {1, "1ms"},
      {300, "300ms"},     {999, "999ms"},
      {1000, "1s"},       {1500, "1.5s"},
      {2000, "2s"},       {1001, "1.001s"},
      {61'250, "61.25s"}, {18'446'744'073'709'551'615u, "18446744073709551.615s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(debug_text(FadeDuration(c.milliseconds)), c.expected);
  }
}

TEST(FadeNanoseconds, SaturatesWhereNanosecondsEndInsteadOfWrapping) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint64_t milliseconds;
    std::int64_t expected;
  };
  // The int64 maximum is 9,223,372,036,854,775,807 ns, which is 9,223,372,036,854.775807 ms. The
  // limit falls inside that millisecond, so every row from 9,223,372,036,855 up must give the
  // maximum.
  const Case cases[] = {
      {0, 0},
      {2000, 2'000'000'000},
      // The last whole millisecond below the limit, and the first beyond it.
      {9'223'372'036'854, 9'223'372'036'854'000'000},
      {9'223'372'036'855, kMax},
      // Converted by wrapping, this would be 448,384 ns.
      {18'446'744'073'710, kMax},
      {18'446'744'073'709'551'615u, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(fade_nanoseconds(FadeDuration(c.milliseconds)), nanoseconds(c.expected));
  }
}

}  // namespace
}  // namespace pendravel::metadata
