/*
 * Fills the option table declared in the header: one boolean, four colours and one number, each
 * row a kind with its default followed by its id.
 */
#include "option_table.h"

namespace pendravel::windows {
namespace {

constexpr Rgb kGold{192, 162, 66};  // #c0a242, the gold the bands are drawn in

}  // namespace

// constinit fixes the table at compile time, so it is already filled before any dynamic
// initialization reads it.
constinit const std::array<OptionSpec, 6> kOptionTable = {{
    {OptionKind{OptionKind::Boolean{true}}, "seconds", "Seconds"},
    {OptionKind{OptionKind::Color{kGold}}, "hourcolor", "Hour ring color"},
    {OptionKind{OptionKind::Color{kGold}}, "minutecolor", "Minute ring color"},
    {OptionKind{OptionKind::Color{kGold}}, "secondcolor", "Second ring color"},
    {OptionKind{OptionKind::Color{Rgb{0, 0, 0}}}, "backgroundcolor", "Background color"},
    {OptionKind{OptionKind::Number{90, 50, 100}}, "size", "Size, %"},
}};

}  // namespace pendravel::windows
