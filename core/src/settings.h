#pragma once

// Option values: the typed values that configure a clock face, the declared options of an
// option table, the ordered map that carries a run's settings, and their text forms.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/rgb.h"

namespace pendravel {

// The value of an option. A Choice holds a word of the characters 0-9, _ and a-z.
struct SettingValue {
  struct Boolean {
    bool value = false;
    friend bool operator==(const Boolean&, const Boolean&) = default;
  };
  struct Color {
    Rgb value;
    friend bool operator==(const Color&, const Color&) = default;
  };
  struct Number {
    std::int32_t value = 0;
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Choice {
    std::string value;
    friend bool operator==(const Choice&, const Choice&) = default;
  };

  std::variant<Boolean, Color, Number, Choice> value;

  static SettingValue boolean(bool b) { return {Boolean{b}}; }
  static SettingValue color(Rgb c) { return {Color{c}}; }
  static SettingValue number(std::int32_t n) { return {Number{n}}; }
  static SettingValue choice(std::string w) { return {Choice{std::move(w)}}; }

  const bool* as_bool() const;
  const Rgb* as_color() const;
  const std::int32_t* as_number() const;
  const std::string* as_choice() const;

  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

// The declared kind of an option with its default; a Number also has its inclusive bounds,
// min <= default <= max.
struct OptionKind {
  struct Boolean {
    bool default_value = false;
  };
  struct Color {
    Rgb default_value;
  };
  struct Number {
    std::int32_t default_value = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;
  };

  std::variant<Boolean, Color, Number> kind;

  // The default as a value of the variant of the same name.
  SettingValue default_value() const;
};

// One row of an option table.
struct OptionSpec {
  OptionKind kind;
  std::string_view id;
  std::string_view label;
};

// Ordered by the bytes of the ids (std::string compares as unsigned bytes).
using SettingsMap = std::map<std::string, SettingValue, std::less<>>;

std::optional<SettingValue> find_setting(const SettingsMap& map, std::string_view id);
void insert_setting(SettingsMap& map, std::string_view id, SettingValue value);
std::optional<bool> get_bool(const SettingsMap& map, std::string_view id);
std::optional<Rgb> get_color(const SettingsMap& map, std::string_view id);
std::optional<std::int32_t> get_number(const SettingsMap& map, std::string_view id);

// "#rrggbb" (white space at both ends and any number of leading '#' ignored, digits of either
// case); none for anything else.
std::optional<Rgb> parse_color(std::string_view text);
// "#rrggbb" in lower case.
std::string format_color(Rgb color);

std::optional<SettingValue> parse_setting_value(const OptionKind& kind, std::string_view text);
// What a value of the kind looks like: "true or false", "a color like #rrggbb",
// "a whole number from 50 to 100".
std::string expected_text(const OptionKind& kind);
// The text without white space at both ends when it is a word of 0-9, _ and a-z.
std::optional<std::string> parse_word(std::string_view text);

// Boolean(true), Color((192, 162, 66)), Number(-5), Choice("big").
std::string diagnostic_text(const SettingValue& value);

// The settings of a run come from three sources: a command-line switch beats the registry's
// value, which beats the table's default.

// The values of the switches "--<id> <value>" among the program's arguments (its own path
// left out), for the ids of table. A switch whose value is missing or does not parse logs the
// warning "--size needs a whole number from 50 to 100" (target pendravel_core::settings) and
// gives nothing; a later switch for the same id wins; every other argument is passed over.
SettingsMap apply_command_line_overrides(std::span<const std::string> args,
                                         std::span<const OptionSpec> table);
// The registry's map with each override put in, replacing a saved value of the same id.
SettingsMap merge_settings(SettingsMap registry, SettingsMap overrides);
// The map with the table's default for each id of table it lacks; values present stay.
SettingsMap fill_defaults(SettingsMap map, std::span<const OptionSpec> table);

}  // namespace pendravel
