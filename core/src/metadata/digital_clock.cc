/*
 * Expands a digital read-out entry into one glyph sprite per child part. read_digital_clock
 * compiles the format text and checks its value at kMidnight, reads the clock-wide fade, then
 * hands each child to read_part. read_part matches the element's local name to a part, builds that
 * part's formula from the format text and appends a ClockElement; an ampm part also appends a show
 * directive on the 12-hour test. Part failures are collected instead of stopping the loop, so the
 * parts that read are still appended.
 */
#include "metadata/digital_clock.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "metadata/parser.h"

namespace pendravel::metadata {
namespace {

namespace xml = platform::xml;

enum class Part { Hour1, Hour2, Minute1, Minute2, Second1, Second2, Ampm };

struct PartName {
  std::string_view name;
  Part part;
};

constexpr std::array<PartName, 7> kParts = {{
    {"hour1", Part::Hour1},
    {"hour2", Part::Hour2},
    {"minute1", Part::Minute1},
    {"minute2", Part::Minute2},
    {"second1", Part::Second1},
    {"second2", Part::Second2},
    {"ampm", Part::Ampm},
}};

// The time variables are whole numbers, so `/` drops the remainder and `%` keeps it.
std::string part_formula(Part part, std::string_view format) {
  // With format "24" at hour 14, the test "(24) == 12" is false, so Hour1 gives 14 / 10 = 1 and
  // Hour2 gives 14 % 10 = 4.
  switch (part) {
    case Part::Hour1:
      return fmt::format("{} / 10", hour_formula(format));
    case Part::Hour2:
      return fmt::format("{} % 10", hour_formula(format));
    case Part::Minute1:
      return "$minute / 10";
    case Part::Minute2:
      return "$minute % 10";
    case Part::Second1:
      return "$second / 10";
    case Part::Second2:
      return "$second % 10";
    case Part::Ampm:
      // Hour 9 gives 0 and hour 15 gives 1, which selects the ampm frame.
      return "$hour / 12";
  }
  return {};
}

// Reads one part and appends what it declares. The error is the part's message.
Result<void> read_part(const xml::Element& element, std::string_view format,
                       std::optional<FadeDuration> clock_fade, const formula::OptionMap& options,
                       ClockMetadata& metadata) {
  std::optional<Part> part;
  // Names in kParts are distinct, so at most one candidate matches; no match leaves part empty.
  for (const PartName& candidate : kParts) {
    if (candidate.name == element.local_name) part = candidate.part;
  }
  if (!part) return fail("unknown part");
  std::vector<std::string> ids = PENDRAVEL_TRY(read_ids(element));
  // A part drives a single sprite, so only one id is accepted.
  if (ids.size() > 1) return fail("it is one group, id names several");
  const auto at = xml::Document::attribute_value(element, "at");
  if (xml::Document::attribute(element, "fade") && !at) return fail("fade needs at");
  std::string frames = PENDRAVEL_TRY(read_glyphs(element));
  std::optional<FadeDuration> fade = PENDRAVEL_TRY(read_fade(element));
  // A fade on the part itself takes precedence over the clock-wide one.
  if (!fade) fade = clock_fade;
  formula::ValueExpression value =
      PENDRAVEL_TRY(compile_face_value(part_formula(*part, format), options));
  std::optional<GlyphPlacement> glyphs;
  // A placement exists only when "at" is given; frames is copied here because it is moved into the
  // sprite next.
  if (at) glyphs = GlyphPlacement{frames, std::string(*at), std::nullopt, fade};
  ClockElement clock_element{
      ids.front(),
      Transform{Transform::Sprite{std::move(value), std::move(frames), std::move(glyphs)}}};
  if (*part != Part::Ampm) {
    metadata.elements.push_back(std::move(clock_element));
    return {};
  }
  // The test is compiled before anything is appended, so an ampm part whose test fails adds
  // neither its element nor its directive.
  formula::ValueExpression test =
      PENDRAVEL_TRY(compile_face_value(twelve_hour_test(format), options));
  metadata.elements.push_back(std::move(clock_element));
  metadata.directives.push_back(
      Directive{DirectiveKind::show(), std::move(ids), std::move(test), fade});
  return {};
}

}  // namespace

std::string twelve_hour_test(std::string_view format) { return fmt::format("({}) == 12", format); }

std::string hour_formula(std::string_view format) {
  return fmt::format("if({}, $hour12, $hour)", twelve_hour_test(format));
}

Result<void> read_digital_clock(const xml::Document& document, xml::ElementIndex entry,
                                const formula::OptionMap& options, ClockMetadata& metadata) {
  const xml::Element& clock = document.element(entry);
  // Without a format attribute the read-out is 24-hour.
  const std::string_view format =
      xml::Document::attribute_value(clock, "format").value_or(std::string_view("24"));

  const formula::ValueExpression format_expression =
      PENDRAVEL_TRY(compile_face_value(format, options));
  // The format is evaluated once, at midnight, and must give exactly 12 or 24 there.
  const formula::FormulaValue trial =
      PENDRAVEL_TRY(formula::value_at(format_expression, kMidnight));
  const std::optional<double> hours = as_number(trial);
  if (!hours || (*hours != 12 && *hours != 24)) {
    return fail(fmt::format("format '{}' must give 12 or 24", format));
  }
  const std::optional<FadeDuration> clock_fade = PENDRAVEL_TRY(read_fade(clock));

  std::vector<std::string> part_errors;
  for (const xml::ElementIndex child : clock.children) {
    const xml::Element& element = document.element(child);
    auto read = read_part(element, format, clock_fade, options, metadata);
    // A failing part does not stop the loop; its error is kept and the next child is read.
    if (read) continue;
    const auto id = xml::Document::attribute_value(element, "id");
    // For example, an unknown child <foo id="x"> yields `<foo id="x">: unknown part`.
    part_errors.push_back(fmt::format("<{}{}>: {}", element.local_name,
                                      id ? fmt::format(" id=\"{}\"", *id) : std::string(),
                                      read.error()));
  }
  if (!part_errors.empty()) {
    std::string message;
    for (std::size_t i = 0; i < part_errors.size(); ++i) {
      if (i > 0) message += ", ";
      message += part_errors[i];
    }
    return fail(std::move(message));
  }
  return {};
}

}  // namespace pendravel::metadata
