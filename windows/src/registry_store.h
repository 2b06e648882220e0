#pragma once

// The user's option values in the registry: one value per option id under the current user's
// key "Software\Pendravel\<product>". Booleans and numbers are REG_DWORDs, colours REG_SZ
// texts "#rrggbb". Only the options of the given table are read or written.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/registry/registry.h"
#include "settings.h"

namespace pendravel::windows {

// "Software\Pendravel\<product>", the key of a product's options under HKEY_CURRENT_USER.
std::string registry_location(std::string_view product);

// The values saved for the options of table that are present, of a type the option accepts
// and valid; an empty map when the key cannot be opened. Reading never fails as a whole.
SettingsMap load_options(std::string_view product, std::span<const OptionSpec> table);

// Writes each option of table that values holds and deletes the value of each one it does not.
// Stops at the first error and returns its text ("Access is denied. (os error 5)"); what was
// written before it stays.
Result<void> save_options(std::string_view product, std::span<const OptionSpec> table,
                          const SettingsMap& values);

// The option's value under key, when it is there with a type and content the option accepts.
std::optional<std::pair<std::string, SettingValue>> read_option_value(registry::HKEY key,
                                                                      const OptionSpec& spec);

struct RegistryValue {
  std::vector<std::uint8_t> data;
  registry::ValueType type = registry::REG_NONE;
};

// A value's bytes and type, read whole however long it is; types above REG_QWORD give
// ERROR_BAD_FILE_TYPE.
std::expected<RegistryValue, registry::Status> query_registry_value(registry::HKEY key,
                                                                    std::u16string_view name);

// The text of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ (UTF-16LE; invalid units become U+FFFD,
// closing NULs are dropped, and a REG_MULTI_SZ's inner NULs become line feeds); other types
// give ERROR_BAD_FILE_TYPE.
std::expected<std::string, registry::Status> registry_text(std::span<const std::uint8_t> data,
                                                           registry::ValueType type);

}  // namespace pendravel::windows
