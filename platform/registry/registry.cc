/*
 * Implements the Win32-style key and value calls over the one hive file. A handle is a heap
 * KeyObject holding a key's full path and granted access, and every call looks that path up in the
 * hive anew. Reads go through read_hive without a lock; writes run a lambda inside modify_hive,
 * which changes a freshly read hive under the writers' lock and reports whether the file must be
 * rewritten. A path without a backslash is a root and counts as existing even when the hive stores
 * no key for it.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "platform/registry/hive_file.h"

namespace pendravel::registry {

// The state behind an HKEY: path is what each call looks up, access is tested against the right
// each call needs, and predefined marks the static root that reg_close_key must not delete.
struct KeyObject {
  std::u16string path;  // from the root, as spelled when the key was first stored
  Access access = 0;
  bool predefined = false;
};

namespace {

KeyObject current_user{u"HKEY_CURRENT_USER", KEY_ALL_ACCESS, true};

// The full path of sub_key below key; none when sub_key holds an empty or invalid name. A
// single backslash at the end is allowed, as in Windows.
std::optional<std::u16string> join(const KeyObject& key, std::u16string_view sub_key) {
  std::u16string path = key.path;
  // Only one trailing backslash is dropped: "a\\" joins as "a", while "a\\\\" leaves an empty last
  // name and fails.
  if (sub_key.ends_with(u'\\')) sub_key.remove_suffix(1);
  if (sub_key.empty()) return path;
  for (;;) {
    std::size_t slash = sub_key.find(u'\\');
    std::u16string_view name = sub_key.substr(0, slash);
    // Each piece between backslashes must be a valid key name, so a doubled or leading backslash
    // gives an empty name and no path; "Software\\Pendravel" under the root gives
    // "HKEY_CURRENT_USER\\Software\\Pendravel".
    if (!is_valid_key_name(name)) return std::nullopt;
    path += u'\\';
    path += name;
    if (slash == std::u16string_view::npos) break;
    sub_key.remove_prefix(slash + 1);
  }
  return path;
}

bool is_root(std::u16string_view path) { return path.find(u'\\') == std::u16string_view::npos; }

// predefined is false, so reg_close_key deletes these handles.
HKEY new_handle(std::u16string path, Access access) {
  return new KeyObject{std::move(path), access, false};
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &current_user;

Status reg_open_key_ex(HKEY key, std::u16string_view sub_key, Options options, Access access,
                       HKEY* result) {
  if (!key) return ERROR_INVALID_HANDLE;
  // Of the option bits only REG_OPTION_OPEN_LINK is accepted, and it changes nothing here.
  if (!result || (options & ~REG_OPTION_OPEN_LINK) != 0) return ERROR_INVALID_PARAMETER;
  auto path = join(*key, sub_key);
  // An unusable sub_key reads as a missing key rather than a bad parameter.
  if (!path) return ERROR_FILE_NOT_FOUND;
  auto hive = read_hive();
  if (!hive) return hive.error();
  // A root is opened without a lookup; a deeper path is found with either case and the handle
  // takes the spelling it was stored with.
  if (!is_root(*path)) {
    const HiveKey* found = (*hive)->find_key(*path);
    if (!found) return ERROR_FILE_NOT_FOUND;
    *path = found->path;
  }
  *result = new_handle(std::move(*path), access);
  return ERROR_SUCCESS;
}

Status reg_create_key_ex(HKEY key, std::u16string_view sub_key, std::u16string_view,
                         Options options, Access access, const void*, HKEY* result,
                         Disposition* disposition) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!result) return ERROR_INVALID_PARAMETER;
  // Tested before the other bits, so options 0x3 give ERROR_NOT_SUPPORTED rather than
  // ERROR_INVALID_PARAMETER.
  if (options & REG_OPTION_VOLATILE) return ERROR_NOT_SUPPORTED;
  if ((options & ~REG_OPTION_OPEN_LINK) != 0) return ERROR_INVALID_PARAMETER;
  // Creating needs KEY_CREATE_SUB_KEY on the parent handle; opening tests no right of the parent.
  if (!(key->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  if (sub_key.starts_with(u'\\')) return ERROR_BAD_PATHNAME;
  auto path = join(*key, sub_key);
  if (!path) return ERROR_BAD_PATHNAME;

  bool created = false;
  // The lookup and the add run under the writers' lock on one freshly read hive, so no other
  // writer gets between them; created and the stored spelling in path are read only after
  // modify_hive returns.
  Status status = modify_hive([&](Hive& hive) -> std::expected<Change, Status> {
    // A root needs no stored key, so nothing is written and the disposition says opened existing.
    if (is_root(*path)) return Change::kNone;
    if (const HiveKey* found = hive.find_key(*path)) {
      *path = found->path;
      return Change::kNone;
    }
    created = true;
    hive.add_key(*path);
    return Change::kChanged;
  });
  // On failure no handle is made and *result is left untouched.
  if (!status.ok()) return status;
  *result = new_handle(std::move(*path), access);
  if (disposition) {
    *disposition =
        created ? Disposition::REG_CREATED_NEW_KEY : Disposition::REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

Status reg_close_key(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

Status reg_query_value_ex(HKEY key, std::u16string_view value_name, ValueType* type,
                          std::uint8_t* data, std::uint32_t* data_size) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (data && !data_size) return ERROR_INVALID_PARAMETER;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto hive = read_hive();
  if (!hive) return hive.error();
  const HiveKey* found = (*hive)->find_key(key->path);
  // A missing root just has no values yet; a deeper key the handle was opened on that is gone from
  // the hive gives ERROR_KEY_DELETED.
  if (!found) return is_root(key->path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  const HiveValue* value = found->find_value(value_name);
  if (!value) return ERROR_FILE_NOT_FOUND;
  auto size = static_cast<std::uint32_t>(value->data.size());
  if (type) *type = value->type;
  if (data) {
    // With 8 bytes stored and *data_size 4, *data_size becomes 8, *type is already set, nothing is
    // copied and ERROR_MORE_DATA is returned.
    if (*data_size < size) {
      *data_size = size;
      return ERROR_MORE_DATA;
    }
    std::copy(value->data.begin(), value->data.end(), data);
  }
  // With data null, only the size is reported, so a caller can ask for it first.
  if (data_size) *data_size = size;
  return ERROR_SUCCESS;
}

Status reg_set_value_ex(HKEY key, std::u16string_view value_name, ValueType type,
                        std::span<const std::uint8_t> data) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!is_valid_value_name(value_name) || data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return ERROR_INVALID_PARAMETER;
  }
  return modify_hive([&](Hive& hive) -> std::expected<Change, Status> {
    HiveKey* found = hive.find_key(key->path);
    // A root without a stored key gets one here so the value has a place; a deeper key that is
    // gone is not brought back.
    if (!found) {
      if (!is_root(key->path)) return std::unexpected(Status(ERROR_KEY_DELETED));
      found = &hive.add_key(key->path);
    }
    HiveValue value{std::u16string(value_name), type, {data.begin(), data.end()}};
    if (HiveValue* old = found->find_value(value_name)) {
      // Same type and bytes report kNone, so setting an unchanged value leaves the file unwritten.
      if (old->type == type && std::ranges::equal(old->data, data)) return Change::kNone;
      // The stored spelling of the name wins: setting "Seconds" over "seconds" keeps "seconds".
      value.name = old->name;
      *old = std::move(value);
    } else {
      found->values.push_back(std::move(value));
    }
    return Change::kChanged;
  });
}

Status reg_delete_value(HKEY key, std::u16string_view value_name) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return modify_hive([&](Hive& hive) -> std::expected<Change, Status> {
    HiveKey* found = hive.find_key(key->path);
    if (!found) {
      return std::unexpected(Status(is_root(key->path) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED));
    }
    auto it = std::ranges::find_if(
        found->values, [&](const HiveValue& v) { return names_equal(v.name, value_name); });
    // A missing value fails the change, so the file is not rewritten.
    if (it == found->values.end()) return std::unexpected(Status(ERROR_FILE_NOT_FOUND));
    found->values.erase(it);
    return Change::kChanged;
  });
}

}  // namespace pendravel::registry
