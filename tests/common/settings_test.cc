/*
 * Tests the text forms of settings: colour parsing and formatting, parsing of values by kind with
 * their range rules, the descriptions used in warnings, word parsing, and the getters and ordering
 * of the settings map.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace pendravel {
namespace {

std::string color_text(std::optional<Rgb> c) { return c ? format_color(*c) : "none"; }

TEST(ParseColor, AcceptsTheColourTextForms) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Surrounding Unicode white space is trimmed and a doubled leading # is accepted. A space after
  // # or among the digits, a wrong digit count or a non-hex letter gives none. A + sign with five
  // digits reads as 0c0a24.
  const Case cases[] = {
      {"  #C0A242 ", "#c0a242"}, {"c0a242", "#c0a242"}, {"##c0a242", "#c0a242"},
      {"# c0a242", "none"},      {"#c0a24", "none"},    {"#c0a2420", "none"},
      {"+c0a24", "#0c0a24"},     {"#-c0a24", "none"},   {"", "none"},
      {"\u3000#000aff\u2029", "#000aff"}, {"#00 0aff", "none"}, {"#gggggg", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(color_text(parse_color(c.input)), c.expected);
  }
}

TEST(FormatColor, WritesLowerCaseWithLeadingZeros) {
  EXPECT_EQ(format_color({192, 162, 66}), "#c0a242");
  EXPECT_EQ(format_color({0, 10, 255}), "#000aff");
}

TEST(ParseSettingValue, ReadsEachKind) {
  const OptionKind boolean{OptionKind::Boolean{true}};
  const OptionKind color{OptionKind::Color{{1, 2, 3}}};
  const OptionKind number{OptionKind::Number{90, 50, 100}};
  const OptionKind wide{OptionKind::Number{0, INT32_MIN, INT32_MAX}};
  struct Case {
    const OptionKind* kind;
    std::string_view input;
    std::string_view expected;
  };
  // Booleans must be exactly lower-case true or false, with no spaces. Numbers may carry spaces
  // and a + sign but no fraction or exponent, and must lie within the kind's inclusive bounds: 50
  // to 100 here, so 49 and 101 fail. The wide kind accepts INT32_MIN but refuses one past
  // INT32_MAX.
  const Case cases[] = {
      {&boolean, "true", "Boolean(true)"},   {&boolean, "false", "Boolean(false)"},
      {&boolean, " true", "none"},           {&boolean, "True", "none"},
      {&color, "#FF0000", "Color((255, 0, 0))"}, {&color, "red", "none"},
      {&number, " 75 ", "Number(75)"},       {&number, "+75", "Number(75)"},
      {&number, "49", "none"},               {&number, "101", "none"},
      {&number, "75.0", "none"},             {&number, "+", "none"},
      {&number, "", "none"},                 {&number, "1e2", "none"},
      {&wide, "-2147483648", "Number(-2147483648)"}, {&wide, "2147483648", "none"},
      {&wide, "-5", "Number(-5)"},           {&wide, "--5", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto value = parse_setting_value(*c.kind, c.input);
    EXPECT_EQ(value ? diagnostic_text(*value) : "none", c.expected);
  }
}

TEST(ExpectedText, DescribesEachKind) {
  EXPECT_EQ(expected_text({OptionKind::Boolean{}}), "true or false");
  EXPECT_EQ(expected_text({OptionKind::Color{}}), "a color like #rrggbb");
  EXPECT_EQ(expected_text({OptionKind::Number{90, 50, 100}}), "a whole number from 50 to 100");
  EXPECT_EQ(expected_text({OptionKind::Number{0, -10, -1}}), "a whole number from -10 to -1");
}

TEST(ParseWord, AcceptsLowerCaseWordsOnly) {
  EXPECT_EQ(parse_word("  ab_9 "), "ab_9");
  // After trimming, only lower-case ASCII letters, digits and underscores make a word. Blank input
  // and non-ASCII letters give nullopt.
  for (std::string_view bad : {"Ab", "a-b", "a b", "   ", "", "é"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_word(bad), std::nullopt);
  }
}

TEST(DiagnosticText, NamesTheVariantAndPayload) {
  EXPECT_EQ(diagnostic_text(SettingValue::boolean(true)), "Boolean(true)");
  EXPECT_EQ(diagnostic_text(SettingValue::color({192, 162, 66})), "Color((192, 162, 66))");
  EXPECT_EQ(diagnostic_text(SettingValue::number(-5)), "Number(-5)");
  EXPECT_EQ(diagnostic_text(SettingValue::choice("big")), "Choice(\"big\")");
}

TEST(SettingsMap, GettersCheckTheKindAndInsertReplaces) {
  SettingsMap map;
  insert_setting(map, "size", SettingValue::number(1));
  insert_setting(map, "seconds", SettingValue::boolean(true));
  EXPECT_EQ(get_number(map, "size"), 1);
  // A getter returns nullopt for an id holding another kind, just as it does for an absent id.
  EXPECT_EQ(get_bool(map, "size"), std::nullopt);
  EXPECT_EQ(get_color(map, "size"), std::nullopt);
  EXPECT_EQ(get_bool(map, "absent"), std::nullopt);
  // Inserting an existing id replaces its value, so the map keeps two entries. Iteration starts at
  // seconds because ids sort ascending.
  insert_setting(map, "size", SettingValue::number(2));
  EXPECT_EQ(find_setting(map, "size"), SettingValue::number(2));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "seconds");
}

TEST(SettingsMap, OrdersIdsByTheirBytes) {
  SettingsMap map;
  for (std::string_view id : {"b", "\xc3\xa9", "B", "a"}) insert_setting(map, id, SettingValue::boolean(false));
  std::string order;
  for (const auto& [id, value] : map) order += id + ",";
  // Ids sort by byte value: upper-case B comes before a and b, and the two-byte id that starts
  // with 0xC3 comes after every ASCII id.
  EXPECT_EQ(order, "B,a,b,\xc3\xa9,");
}

}  // namespace
}  // namespace pendravel
