/*
 * Checks that option_table() holds exactly six rows in a fixed order by rendering each row as one
 * line and comparing the whole listing at once, so an added, dropped, reordered or changed row
 * fails the one comparison.
 */
#include "option_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace pendravel::windows {
namespace {

// The kind is tried as Boolean, then Color, and anything else is taken as Number, so a kind of any
// other alternative would make std::get throw here.
std::string row_text(const OptionSpec& spec) {
  std::string kind;
  if (const auto* b = std::get_if<OptionKind::Boolean>(&spec.kind.kind)) {
    kind = fmt::format("Boolean {}", b->default_value);
  } else if (const auto* c = std::get_if<OptionKind::Color>(&spec.kind.kind)) {
    kind = "Color " + format_color(c->default_value);
  } else {
    const auto& n = std::get<OptionKind::Number>(spec.kind.kind);
    kind = fmt::format("Number {} {}..{}", n.default_value, n.min, n.max);
  }
  return fmt::format("{} \"{}\" {}", spec.id, spec.label, kind);
}

TEST(OptionTable, HoldsTheSixRowsInOrder) {
  std::string rows;
  for (const OptionSpec& spec : option_table()) rows += row_text(spec) + "\n";
  EXPECT_EQ(rows,
            "seconds \"Seconds\" Boolean true\n"
            "hourcolor \"Hour ring color\" Color #c0a242\n"
            "minutecolor \"Minute ring color\" Color #c0a242\n"
            "secondcolor \"Second ring color\" Color #c0a242\n"
            "backgroundcolor \"Background color\" Color #000000\n"
            "size \"Size, %\" Number 90 50..100\n");
}

}  // namespace
}  // namespace pendravel::windows
