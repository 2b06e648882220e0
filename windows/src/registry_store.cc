/*
 * Loads and saves the table's option values under a per-product key of the current user.
 * load_options opens the key read-only and asks read_option_value for each row; it keeps only
 * values of an accepted type and content, so a missing or odd entry leaves that option out.
 * read_option_value reads DWORDs for booleans and numbers and reads other kinds as text via
 * query_registry_value and registry_text. save_options creates the key if needed, writes each held
 * value in the form stored_form picks, deletes the values of absent options, and stops at the
 * first failure. KeyCloser closes the opened key on every return path.
 */
#include "registry_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/registry/utf16.h"

namespace pendravel::windows {

namespace reg = registry;

namespace {

// This is only the starting buffer of query_registry_value; longer values grow it through
// ERROR_MORE_DATA, so this size just decides when a read needs more than one call.
constexpr std::size_t kFirstBufferSize = 2048;

// "Not found" answers of a delete, which a save passes over.
bool is_not_found(reg::ErrorCode code) {
  return code == reg::ERROR_FILE_NOT_FOUND || code == reg::ERROR_PATH_NOT_FOUND ||
         code == reg::ERROR_INVALID_DRIVE || code == reg::ERROR_BAD_NETPATH ||
         code == reg::ERROR_BAD_NET_NAME;
}

// Text that is not valid UTF-8 yields an empty name rather than an error.
std::u16string wide(std::string_view text) {
  // Ids and the location are ASCII; anything else would not name an option.
  return reg::utf8_to_utf16(text).value_or(std::u16string());
}

// Closes an opened key when it goes.
class KeyCloser {
 public:
  explicit KeyCloser(reg::HKEY key) : key_(key) {}
  ~KeyCloser() { reg::reg_close_key(key_); }
  // Copying is deleted so each opened key is closed exactly once.
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  reg::HKEY key_;
};

// Accepts only four-byte data of the two DWORD types; another size or type, or a failed query,
// gives none. Example: bytes 01 00 00 00 read 1 as REG_DWORD and 16777216 as REG_DWORD_BIG_ENDIAN.
std::optional<std::uint32_t> read_dword(reg::HKEY key, std::u16string_view name) {
  auto value = query_registry_value(key, name);
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  if (value->type == reg::REG_DWORD) {
    // The top byte is widened first so its shift by 24 happens in an unsigned 32-bit value, not in
    // the int a uint8_t promotes to.
    return d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24);
  }
  if (value->type == reg::REG_DWORD_BIG_ENDIAN) {
    return (std::uint32_t(d[0]) << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
  }
  return std::nullopt;
}

// Little-endian, as REG_DWORD expects: 1 becomes 01 00 00 00.
std::vector<std::uint8_t> dword_bytes(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

// REG_SZ data carries its closing NUL, so one unit is appended before the text becomes
// little-endian bytes.
std::vector<std::uint8_t> string_bytes(std::string_view text) {
  std::u16string units = wide(text);
  units += u'\0';
  return reg::utf16le_bytes(units);
}

// The type and data a value is stored with, by its variant.
std::pair<reg::ValueType, std::vector<std::uint8_t>> stored_form(const SettingValue& value) {
  // true is stored as 1 and false as 0; reading takes any nonzero DWORD as true.
  if (const bool* b = value.as_bool()) return {reg::REG_DWORD, dword_bytes(*b ? 1 : 0)};
  if (const std::int32_t* n = value.as_number()) {
    // A negative number keeps its bits: -1 is stored as 0xFFFFFFFF and comes back through the
    // signed cast in read_option_value.
    return {reg::REG_DWORD, dword_bytes(static_cast<std::uint32_t>(*n))};
  }
  if (const Rgb* c = value.as_color()) return {reg::REG_SZ, string_bytes(format_color(*c))};
  // A value that is not a bool, number or colour is taken to be a choice text here.
  return {reg::REG_SZ, string_bytes(*value.as_choice())};
}

}  // namespace

std::string registry_location(std::string_view product) {
  return fmt::format("{}\\{}", "Software\\Pendravel", product);
}

SettingsMap load_options(std::string_view product, std::span<const OptionSpec> table) {
  SettingsMap map;
  reg::HKEY key = nullptr;
  if (!reg::reg_open_key_ex(reg::HKEY_CURRENT_USER, wide(registry_location(product)), 0,
                            reg::KEY_READ, &key)
           .ok()) {
    return map;
  }
  // Made only after the open succeeded, so the close runs on an opened key and on every return
  // below.
  KeyCloser closer(key);
  for (const OptionSpec& spec : table) {
    // A row whose value is absent or rejected stays out of the map instead of failing the load.
    if (auto entry = read_option_value(key, spec)) {
      insert_setting(map, entry->first, std::move(entry->second));
    }
  }
  return map;
}

Result<void> save_options(std::string_view product, std::span<const OptionSpec> table,
                          const SettingsMap& values) {
  reg::HKEY key = nullptr;
  // Creating rather than opening lets the first save work when the key does not exist yet;
  // KEY_ALL_ACCESS covers both setting and deleting values.
  reg::Status status = reg::reg_create_key_ex(
      reg::HKEY_CURRENT_USER, wide(registry_location(product)), u"", reg::REG_OPTION_NON_VOLATILE,
      reg::KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (!status.ok()) return fail(status.text());
  KeyCloser closer(key);
  for (const OptionSpec& spec : table) {
    std::u16string name = wide(spec.id);
    auto value = find_setting(values, spec.id);
    if (!value) {
      // Removing the stored value makes the next load leave this option out of the map.
      status = reg::reg_delete_value(key, name);
      if (!status.ok() && !is_not_found(status.code())) return fail(status.text());
      continue;
    }
    auto [type, data] = stored_form(*value);
    status = reg::reg_set_value_ex(key, name, type, data);
    if (!status.ok()) return fail(status.text());
  }
  return {};
}

std::optional<std::pair<std::string, SettingValue>> read_option_value(reg::HKEY key,
                                                                      const OptionSpec& spec) {
  std::u16string name = wide(spec.id);
  std::optional<SettingValue> value;
  if (std::holds_alternative<OptionKind::Boolean>(spec.kind.kind)) {
    if (auto n = read_dword(key, name)) value = SettingValue::boolean(*n != 0);
  } else if (const auto* number = std::get_if<OptionKind::Number>(&spec.kind.kind)) {
    if (auto n = read_dword(key, name)) {
      // The DWORD is read as signed so negatives written by stored_form come back; a value outside
      // the option's range, such as 120 when max is 100, is dropped.
      auto signed_n = static_cast<std::int32_t>(*n);
      if (signed_n >= number->min && signed_n <= number->max) {
        value = SettingValue::number(signed_n);
      }
    }
  } else {
    // Other kinds are read as text of any string type and parsed as a colour; text parse_color
    // rejects leaves the option unset.
    auto stored = query_registry_value(key, name);
    if (stored) {
      if (auto text = registry_text(stored->data, stored->type)) {
        if (auto color = parse_color(*text)) value = SettingValue::color(*color);
      }
    }
  }
  if (!value) return std::nullopt;
  return std::pair{std::string(spec.id), std::move(*value)};
}

std::expected<RegistryValue, reg::Status> query_registry_value(reg::HKEY key,
                                                               std::u16string_view name) {
  RegistryValue value;
  value.data.resize(kFirstBufferSize);
  for (;;) {
    auto size = static_cast<std::uint32_t>(value.data.size());
    // size goes in as the buffer's capacity and comes back as the bytes written or, with
    // ERROR_MORE_DATA, the bytes needed.
    reg::Status status = reg::reg_query_value_ex(key, name, &value.type, value.data.data(), &size);
    if (status == reg::ERROR_MORE_DATA) {
      // A size that is no larger cannot come from a registry that answers ERROR_MORE_DATA;
      // doubling keeps the loop finite all the same.
      value.data.resize(size > value.data.size() ? size : value.data.size() * 2);
      continue;
    }
    if (!status.ok()) return std::unexpected(std::move(status));
    // Trims to the bytes returned, for example from 2048 down to 16 for a seven-character REG_SZ
    // with its NUL.
    value.data.resize(size);
    break;
  }
  if (value.type > reg::REG_QWORD) return std::unexpected(reg::Status(reg::ERROR_BAD_FILE_TYPE));
  return value;
}

std::expected<std::string, reg::Status> registry_text(std::span<const std::uint8_t> data,
                                                      reg::ValueType type) {
  if (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ && type != reg::REG_MULTI_SZ) {
    return std::unexpected(reg::Status(reg::ERROR_BAD_FILE_TYPE));
  }
  // The bytes are taken as UTF-16LE units, and units that do not decode become U+FFFD.
  std::string text = reg::utf16_to_utf8_lossy(reg::utf16le_units(data));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Only inner NULs remain after the trim above, so "a\0b\0\0" becomes "a\nb".
  if (type == reg::REG_MULTI_SZ) std::ranges::replace(text, '\0', '\n');
  return text;
}

}  // namespace pendravel::windows
