#pragma once

// A registry shaped like the Win32 one: the current user's root key, keys opened and created
// with access and option flags, and typed values queried, set and deleted. Names are UTF-16 and
// compare with ASCII letters of either case alike; value data are stored byte for byte with
// their type number, whatever it is. The hive is one file (hive_file.h), so the values persist
// across runs and are shared by every process of the user.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/registry/error.h"

namespace pendravel::registry {

// A key handle. Handles that reg_open_key_ex and reg_create_key_ex give are released with
// reg_close_key; the predefined root key is never released.
struct KeyObject;
using HKEY = KeyObject*;
extern const HKEY HKEY_CURRENT_USER;

// Value types.
using ValueType = std::uint32_t;
inline constexpr ValueType REG_NONE = 0;
inline constexpr ValueType REG_SZ = 1;
inline constexpr ValueType REG_EXPAND_SZ = 2;
inline constexpr ValueType REG_BINARY = 3;
inline constexpr ValueType REG_DWORD = 4;
inline constexpr ValueType REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr ValueType REG_DWORD_BIG_ENDIAN = 5;
inline constexpr ValueType REG_LINK = 6;
inline constexpr ValueType REG_MULTI_SZ = 7;
inline constexpr ValueType REG_RESOURCE_LIST = 8;
inline constexpr ValueType REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr ValueType REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr ValueType REG_QWORD = 11;

// Access rights of a handle.
using Access = std::uint32_t;
inline constexpr Access KEY_QUERY_VALUE = 0x0001;
inline constexpr Access KEY_SET_VALUE = 0x0002;
inline constexpr Access KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr Access KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr Access KEY_NOTIFY = 0x0010;
inline constexpr Access KEY_CREATE_LINK = 0x0020;
inline constexpr Access KEY_WOW64_64KEY = 0x0100;
inline constexpr Access KEY_WOW64_32KEY = 0x0200;
inline constexpr Access KEY_READ = 0x20019;
inline constexpr Access KEY_WRITE = 0x20006;
inline constexpr Access KEY_EXECUTE = KEY_READ;
inline constexpr Access KEY_ALL_ACCESS = 0xF003F;

// Options of opening and creating a key.
using Options = std::uint32_t;
inline constexpr Options REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr Options REG_OPTION_VOLATILE = 0x1;  // not supported: every key persists
inline constexpr Options REG_OPTION_OPEN_LINK = 0x8;

// What reg_create_key_ex did.
enum class Disposition : std::uint32_t {
  REG_CREATED_NEW_KEY = 1,
  REG_OPENED_EXISTING_KEY = 2,
};

// Opens the existing subkey sub_key of key (its names separated by backslashes; empty for key
// itself) with the access rights access. ERROR_FILE_NOT_FOUND when it does not exist.
Status reg_open_key_ex(HKEY key, std::u16string_view sub_key, Options options, Access access,
                       HKEY* result);

// Opens sub_key, creating it and the keys above it when missing (the hive file is written at
// once). The class and the security attributes are accepted and not kept. A volatile key gives
// ERROR_NOT_SUPPORTED. disposition may be null.
Status reg_create_key_ex(HKEY key, std::u16string_view sub_key, std::u16string_view class_name,
                         Options options, Access access, const void* security, HKEY* result,
                         Disposition* disposition);

Status reg_close_key(HKEY key);

// Reads a value (needs KEY_QUERY_VALUE). type and data may be null; data_size must be given
// with data. With data, *data_size is the room there on entry; when the data do not fit the
// answer is ERROR_MORE_DATA with the size needed in *data_size and the type in *type. On
// success *data_size is the number of bytes. ERROR_FILE_NOT_FOUND when the value is missing.
Status reg_query_value_ex(HKEY key, std::u16string_view value_name, ValueType* type,
                          std::uint8_t* data, std::uint32_t* data_size);

// Stores a value of any type number with these bytes, replacing one of the same name (needs
// KEY_SET_VALUE). An empty name is the key's default value.
Status reg_set_value_ex(HKEY key, std::u16string_view value_name, ValueType type,
                        std::span<const std::uint8_t> data);

// Removes a value (needs KEY_SET_VALUE); ERROR_FILE_NOT_FOUND when there is none.
Status reg_delete_value(HKEY key, std::u16string_view value_name);

}  // namespace pendravel::registry
