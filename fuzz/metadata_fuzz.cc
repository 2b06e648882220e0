// Reads arbitrary bytes as a face: the whole metadata reader (XML, options and their merge with
// settings, size, bounds and its crop, every entry kind, digital read-outs, markers through the
// render tree, drawing order), then prints every element and evaluates every formula of the
// record once. Any crash, sanitizer report, leak or hang is a fault: face files are written by
// anyone. Seed it with small faces; the settings give each kind of value under the built-in
// face's ids, so merges and their warnings run too.
//
// An input that starts with '=' is a formula instead: compiled against a map of oddly named
// options both as the reader compiles it (against the options it names) and against the whole
// map, the two must give the same message or the same values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/parser.h"

namespace {

const pendravel::SettingsMap& fuzz_settings() {
  static const pendravel::SettingsMap settings = [] {
    pendravel::SettingsMap map;
    pendravel::insert_setting(map, "seconds", pendravel::SettingValue::boolean(false));
    pendravel::insert_setting(map, "hourcolor", pendravel::SettingValue::color({255, 0, 0}));
    pendravel::insert_setting(map, "backgroundcolor", pendravel::SettingValue::color({0, 0, 0}));
    pendravel::insert_setting(map, "size", pendravel::SettingValue::number(75));
    pendravel::insert_setting(map, "format", pendravel::SettingValue::number(12));
    return map;
  }();
  return settings;
}

const pendravel::formula::OptionMap& fuzz_options() {
  static const pendravel::formula::OptionMap options = [] {
    pendravel::formula::OptionMap map;
    int n = 0;
    for (const char* name : {"", "a", "a::b", "hour", "size", "_", "__", "x.y", "1", "caf\u00e9",
                             "a b", "\xff", "#c0a242", "$"}) {
      map.emplace(name, pendravel::SettingValue::number(++n));
    }
    map.emplace("c", pendravel::SettingValue::color({1, 2, 3}));
    map.emplace("w", pendravel::SettingValue::choice("word"));
    map.emplace("b", pendravel::SettingValue::boolean(true));
    return map;
  }();
  return options;
}

std::string outcome(const pendravel::Result<pendravel::formula::ValueExpression>& expression) {
  if (!expression) return "error " + expression.error();
  std::string out;
  for (const std::optional<pendravel::ClockTime> time :
       {std::optional<pendravel::ClockTime>(), std::optional(pendravel::ClockTime{13, 5, 7, 9})}) {
    auto value = pendravel::formula::value_at(*expression, time);
    out += (value ? pendravel::formula::debug_text(*value) : value.error()) + "\n";
  }
  return out;
}

void compare_compilations(std::string_view formula) {
  const auto& options = fuzz_options();
  const std::string narrowed = outcome(pendravel::metadata::compile_face_value(formula, options));
  const std::string whole = outcome(pendravel::formula::compile_value(formula, options));
  if (narrowed != whole) {
    std::fprintf(stderr, "compile_face_value differs from compile_value:\n%s\n---\n%s\n",
                 narrowed.c_str(), whole.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with('=')) {
    compare_compilations(text.substr(1));
    return 0;
  }
  auto metadata = pendravel::metadata::parse_metadata(text, fuzz_settings());
  if (!metadata) return 0;
  const pendravel::ClockTime noon{12, 30, 15, 500};
  for (const auto& element : metadata->elements) {
    (void)pendravel::metadata::debug_text(element.transform);
    if (const auto* rotate = element.transform.as_rotate()) {
      (void)pendravel::formula::value_number(rotate->angle_expr, noon);
    } else {
      (void)pendravel::formula::value_number(element.transform.as_sprite()->value_expr, noon);
    }
  }
  for (const auto& directive : metadata->directives) {
    (void)pendravel::formula::value_at(directive.value, noon);
    (void)pendravel::formula::value_at(directive.value, std::nullopt);
  }
  if (metadata->size) (void)pendravel::formula::value_at(*metadata->size, noon);
  return 0;
}
