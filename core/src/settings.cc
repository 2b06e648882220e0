/*
 * Stores, looks up, parses and prints option values, and combines the sources of a run's settings.
 * A value is a variant of four kinds; the as_ accessors return a pointer into it or null for
 * another kind, and the typed getters build on them, so a stored value of the wrong kind reads as
 * absent. parse_setting_value turns text into a value of an option's declared kind. Precedence
 * follows from how maps are combined: merge_settings lets an override replace a registry value,
 * and fill_defaults only adds ids still missing.
 */
#include "settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/hex_digit.h"
#include "base/log.h"
#include "base/unicode.h"

namespace pendravel {

// The pointer points into this value and stays valid while the value lives and keeps its kind;
// null when another kind is held.
const bool* SettingValue::as_bool() const {
  const auto* v = std::get_if<Boolean>(&value);
  return v ? &v->value : nullptr;
}

const Rgb* SettingValue::as_color() const {
  const auto* v = std::get_if<Color>(&value);
  return v ? &v->value : nullptr;
}

const std::int32_t* SettingValue::as_number() const {
  const auto* v = std::get_if<Number>(&value);
  return v ? &v->value : nullptr;
}

const std::string* SettingValue::as_choice() const {
  const auto* v = std::get_if<Choice>(&value);
  return v ? &v->value : nullptr;
}

// OptionKind has no Choice case, so anything not Boolean or Color is read as Number.
SettingValue OptionKind::default_value() const {
  if (const auto* b = std::get_if<Boolean>(&kind)) return SettingValue::boolean(b->default_value);
  if (const auto* c = std::get_if<Color>(&kind)) return SettingValue::color(c->default_value);
  return SettingValue::number(std::get<Number>(kind).default_value);
}

// Returns a copy of the stored value, so later changes to the map do not reach it.
std::optional<SettingValue> find_setting(const SettingsMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// insert_or_assign replaces an existing id, so the last value inserted for an id wins.
void insert_setting(SettingsMap& map, std::string_view id, SettingValue value) {
  map.insert_or_assign(std::string(id), std::move(value));
}

// A missing id and an id holding another kind both give none; a Boolean stored under an id is
// never read as a number or colour.
std::optional<bool> get_bool(const SettingsMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end() || !it->second.as_bool()) return std::nullopt;
  return *it->second.as_bool();
}

std::optional<Rgb> get_color(const SettingsMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end() || !it->second.as_color()) return std::nullopt;
  return *it->second.as_color();
}

std::optional<std::int32_t> get_number(const SettingsMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end() || !it->second.as_number()) return std::nullopt;
  return *it->second.as_number();
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Rgb> parse_color(std::string_view text) {
  // Leading '#' characters are all stripped before the length check, so "##a0b1c2" passes while
  // three-digit shorthand such as "#abc" fails.
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  // Six bytes read as one hexadecimal number, where a leading '+' is the number's sign.
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t number = 0;
  for (char c : digits) {
    const int d = hex_digit_value(c);
    if (d < 0) return std::nullopt;
    number = number * 16 + static_cast<std::uint32_t>(d);
  }
  // The casts keep the low eight bits of each shift: 0xa0b1c2 >> 16 gives 160, >> 8 keeps 0xb1 =
  // 177, and the whole number keeps 0xc2 = 194.
  return Rgb{static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number)};
}

std::string format_color(Rgb color) {
  return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b);
}

std::optional<SettingValue> parse_setting_value(const OptionKind& kind, std::string_view text) {
  // Boolean text is compared exactly, without trimming or case folding, so " true" and "True" both
  // fail.
  if (std::holds_alternative<OptionKind::Boolean>(kind.kind)) {
    if (text == "true") return SettingValue::boolean(true);
    if (text == "false") return SettingValue::boolean(false);
    return std::nullopt;
  }
  if (std::holds_alternative<OptionKind::Color>(kind.kind)) {
    auto color = parse_color(text);
    if (!color) return std::nullopt;
    return SettingValue::color(*color);
  }
  const auto& number = std::get<OptionKind::Number>(kind.kind);
  // Example with bounds 50 to 100: " +75 " trims to "+75", the '+' is dropped, "75" passes the
  // digit scan and reads as 75; "-" alone or "7x" fails before from_chars.
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  // Read the digits with the sign in front so that the smallest 32-bit number fits.
  std::string signed_digits = (negative ? "-" : "") + std::string(text);
  std::int32_t value = 0;
  auto [end, ec] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  // A digit string too long for 32 bits, such as "99999999999", makes from_chars report out of
  // range and fails here instead of wrapping; the next line then applies the option's inclusive
  // bounds.
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  if (value < number.min || value > number.max) return std::nullopt;
  return SettingValue::number(value);
}

std::string expected_text(const OptionKind& kind) {
  if (std::holds_alternative<OptionKind::Boolean>(kind.kind)) return "true or false";
  if (std::holds_alternative<OptionKind::Color>(kind.kind)) return "a color like #rrggbb";
  const auto& number = std::get<OptionKind::Number>(kind.kind);
  return fmt::format("a whole number from {} to {}", number.min, number.max);
}

// Only lower-case ASCII letters, digits and underscore pass: "Big", "a-b" and "a b" all give none.
std::optional<std::string> parse_word(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!(is_ascii_digit(c) || c == '_' || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return std::string(text);
}

std::string diagnostic_text(const SettingValue& value) {
  if (const bool* b = value.as_bool()) return fmt::format("Boolean({})", *b);
  if (const Rgb* c = value.as_color()) return fmt::format("Color(({}, {}, {}))", c->r, c->g, c->b);
  if (const std::int32_t* n = value.as_number()) return fmt::format("Number({})", *n);
  // Choice is the only alternative left, so as_choice is not null here.
  return fmt::format("Choice(\"{}\")", *value.as_choice());
}

SettingsMap apply_command_line_overrides(std::span<const std::string> args,
                                         std::span<const OptionSpec> table) {
  SettingsMap overrides;
  // A matched switch always takes the next argument as its value and skips it, even when it fails
  // to parse or starts with "--": "--size --speed 5" warns about --size, then passes over "5". An
  // unmatched switch takes nothing.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("--")) continue;
    std::string_view id = arg.substr(2);
    auto spec = std::ranges::find_if(table, [&](const OptionSpec& s) { return s.id == id; });
    if (spec == table.end()) continue;
    std::optional<SettingValue> value;
    // A switch that is the last argument has no value and only logs the warning.
    if (i + 1 < args.size()) {
      ++i;
      value = parse_setting_value(spec->kind, args[i]);
    }
    if (value) {
      insert_setting(overrides, spec->id, std::move(*value));
    } else {
      log::target("pendravel_core::settings").warn("{} needs {}", arg, expected_text(spec->kind));
    }
  }
  return overrides;
}

SettingsMap merge_settings(SettingsMap registry, SettingsMap overrides) {
  for (auto& [id, value] : overrides) insert_setting(registry, id, std::move(value));
  return registry;
}

// Presence is checked by id alone, so a stored value of another kind than the table declares is
// kept as it is.
SettingsMap fill_defaults(SettingsMap map, std::span<const OptionSpec> table) {
  for (const OptionSpec& spec : table) {
    if (!map.contains(spec.id)) insert_setting(map, spec.id, spec.kind.default_value());
  }
  return map;
}

}  // namespace pendravel
