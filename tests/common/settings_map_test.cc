/*
 * Tests how the settings for a run are built: command-line switches parsed against the option
 * table into overrides, merged over saved settings, then completed with the table's defaults. The
 * main table lists only the entries of the final map that differ from the defaults, together with
 * the warnings logged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_table.h"
#include "settings.h"
#include "support/log_capture.h"

namespace pendravel {
namespace {

using windows::option_table;

// Joins id=diagnostic pairs with single spaces, in the map's own id order.
std::string map_text(const SettingsMap& map) {
  std::string text;
  for (const auto& [id, value] : map) {
    if (!text.empty()) text += " ";
    text += id + "=" + diagnostic_text(value);
  }
  return text;
}

constexpr std::string_view kDefaults =
    "backgroundcolor=Color((0, 0, 0)) hourcolor=Color((192, 162, 66)) "
    "minutecolor=Color((192, 162, 66)) secondcolor=Color((192, 162, 66)) seconds=Boolean(true) "
    "size=Number(90)";

// The road of a run: registry map, overrides, merge, defaults.
TEST(SettingsMap, CommandLineBeatsRegistryBeatsDefaults) {
  SettingsMap saved;
  insert_setting(saved, "size", SettingValue::number(60));
  insert_setting(saved, "seconds", SettingValue::boolean(false));
  // A value of another kind stays as it is: whoever reads it checks its kind.
  insert_setting(saved, "hourcolor", SettingValue::number(1));

  struct Case {
    std::vector<std::string> args;
    bool with_registry;
    std::string_view changed;  // the entries that differ from the defaults, or the whole map
    std::vector<std::string> warnings;
  };
  const std::string size_warning =
      "warning pendravel_core::settings: --size needs a whole number from 50 to 100";
  const std::string seconds_warning =
      "warning pendravel_core::settings: --seconds needs true or false";
  const std::string color_warning =
      "warning pendravel_core::settings: --hourcolor needs a color like #rrggbb";
  // A switch with a bad or missing value only warns, and the saved or default value stays. A
  // switch always takes the next argument as its value, so in --size --seconds false, --seconds is
  // spent on size and false is left unread. Unknown or wrongly cased switches, /p, /s, -- and
  // loose words are ignored without a warning. Of repeated switches, the last valid value wins.
  const Case cases[] = {
      {{}, false, "", {}},
      {{}, true, "hourcolor=Number(1) seconds=Boolean(false) size=Number(60)", {}},
      {{"--size", "80"}, true, "hourcolor=Number(1) seconds=Boolean(false) size=Number(80)", {}},
      {{"--size", "80"}, false, "size=Number(80)", {}},
      {{"--size", "120"},
       true,
       "hourcolor=Number(1) seconds=Boolean(false) size=Number(60)",
       {size_warning}},
      {{"--size", "120"}, false, "", {size_warning}},
      {{"--size", " 75 "}, false, "size=Number(75)", {}},
      {{"--seconds", "false"}, false, "seconds=Boolean(false)", {}},
      {{"--seconds", "no"}, false, "", {seconds_warning}},
      {{"--seconds", "False"}, false, "", {seconds_warning}},
      {{"--seconds", "true"}, true, "hourcolor=Number(1) size=Number(60)", {}},
      {{"--hourcolor", "ff0000"}, false, "hourcolor=Color((255, 0, 0))", {}},
      {{"--hourcolor", "#FF0000"},
       true,
       "hourcolor=Color((255, 0, 0)) seconds=Boolean(false) size=Number(60)",
       {}},
      {{"--hourcolor", "red"}, false, "", {color_warning}},
      {{"--size"}, false, "", {size_warning}},
      {{"--size", "--seconds", "false"}, false, "", {size_warning}},
      {{"--size", "--seconds", "false"},
       true,
       "hourcolor=Number(1) seconds=Boolean(false) size=Number(60)",
       {size_warning}},
      {{"--Size", "80"}, false, "", {}},
      {{"--nosuch", "80"}, false, "", {}},
      {{"--size", "60", "--size", "70"}, false, "size=Number(70)", {}},
      {{"--size", "60", "--size", "700"}, false, "size=Number(60)", {size_warning}},
      {{"/p", "12345", "--seconds", "false"}, false, "seconds=Boolean(false)", {}},
      {{"/s", "--", "--size", "55"}, false, "size=Number(55)", {}},
      {{"clock.svg", "--backgroundcolor", "#102030", "--size", "100"},
       false,
       "backgroundcolor=Color((16, 32, 48)) size=Number(100)",
       {}},
      {{"--seconds", "false", "--size", "49", "--hourcolor"},
       false,
       "seconds=Boolean(false)",
       {size_warning, color_warning}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::LogCapture capture;
    SettingsMap overrides = apply_command_line_overrides(c.args, option_table());
    // The saved hourcolor is a Number of the wrong kind, and fill_defaults leaves it in place
    // rather than replacing it with the default colour.
    SettingsMap map =
        fill_defaults(merge_settings(c.with_registry ? saved : SettingsMap{}, std::move(overrides)),
                      option_table());
    // Only the entries that differ from the defaults are listed in the table.
    SettingsMap changed;
    // The defaults alone are the reference that each final entry is compared with.
    SettingsMap defaults = fill_defaults({}, option_table());
    for (const auto& [id, value] : map) {
      if (defaults.at(id) != value) insert_setting(changed, id, value);
    }
    // Whatever the arguments, the filled map holds the table's six ids.
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map_text(changed), c.changed);
    EXPECT_EQ(capture.lines(), c.warnings);
  }
}

TEST(SettingsMap, DefaultsAreTheTablesSix) {
  EXPECT_EQ(map_text(fill_defaults({}, option_table())), kDefaults);
}

TEST(SettingsMap, OverridesHoldOnlyTheSwitchesGiven) {
  std::vector<std::string> args = {"--size", "70", "--seconds", "nope", "--nosuch", "1"};
  testing::LogCapture capture;
  // Overrides hold only switches whose values parse: the bad seconds value and the unknown switch
  // are left out. The seconds warning goes into the capture.
  EXPECT_EQ(map_text(apply_command_line_overrides(args, option_table())), "size=Number(70)");
  EXPECT_TRUE(apply_command_line_overrides({}, option_table()).empty());
}

TEST(SettingsMap, MergeLetsOverridesWin) {
  SettingsMap saved;
  insert_setting(saved, "size", SettingValue::number(60));
  insert_setting(saved, "seconds", SettingValue::boolean(false));
  SettingsMap overrides;
  insert_setting(overrides, "size", SettingValue::number(80));
  insert_setting(overrides, "extra", SettingValue::choice("big"));
  // Ids unknown to the table survive a merge, and an id present in both maps takes the override's
  // value.
  EXPECT_EQ(map_text(merge_settings(saved, overrides)),
            "extra=Choice(\"big\") seconds=Boolean(false) size=Number(80)");
}

}  // namespace
}  // namespace pendravel
