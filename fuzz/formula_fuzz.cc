// Compiles arbitrary bytes as a formula against a small option map with one option of each
// kind, and evaluates what compiles with and without a clock time. Any crash, sanitizer report,
// leak or hang is a fault: face files are written by anyone.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/formula/formula.h"

namespace {

const pendravel::formula::OptionMap& fuzz_options() {
  static const pendravel::formula::OptionMap options = [] {
    pendravel::formula::OptionMap map;
    map.emplace("seconds", pendravel::SettingValue::boolean(true));
    map.emplace("hourcolor", pendravel::SettingValue::color({0xC0, 0xA2, 0x42}));
    map.emplace("size", pendravel::SettingValue::number(90));
    map.emplace("style", pendravel::SettingValue::choice("classic"));
    map.emplace("hour", pendravel::SettingValue::number(-2147483647 - 1));
    return map;
  }();
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& options = fuzz_options();
  auto formula = pendravel::formula::compile_formula(text, options);
  if (formula) {
    const pendravel::formula::Formula& f = **formula;
    (void)f.evaluate(std::nullopt);
    (void)f.evaluate(pendravel::ClockTime{23, 59, 59, 999});
    (void)f.uses_variable("millisecond");
    const pendravel::formula::ValueExpression expression{std::string(text), *formula};
    (void)pendravel::formula::value_number(expression, pendravel::kMidnight);
    (void)pendravel::formula::debug_text(expression);
  }
  auto value = pendravel::formula::compile_value(text, options);
  if (value) (void)pendravel::formula::value_at(*value, pendravel::ClockTime{12, 30, 15, 500});
  return 0;
}
