#pragma once

// Conversions between the UTF-8 texts of the program and the UTF-16 names and data of the
// registry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pendravel::registry {

// UTF-16 of a UTF-8 text; none when the text is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// UTF-8 of UTF-16 units; none when they hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// UTF-8 of UTF-16 units, each unpaired surrogate becoming U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The units as little-endian bytes, and back (a last odd byte is dropped).
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units);
std::u16string utf16le_units(std::span<const std::uint8_t> bytes);

}  // namespace pendravel::registry
