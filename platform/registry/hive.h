#pragma once

// The registry's content in memory and its text form, a REGEDIT4 file:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Pendravel\Orlet]
//   "seconds"=dword:00000001
//   "hourcolor"="#c0a242"
//   "data"=hex(b):2a,00,00,00,00,00,00,00
//
// A REG_SZ that is plain text with one closing NUL is written as a quoted string and a 4-byte
// REG_DWORD as dword:; every other value is written byte for byte as hex: (REG_BINARY) or
// hex(N): with its type number N, so every type and every byte comes back as it was stored.
// The file is UTF-8. Names compare with ASCII letters of either case alike, as in Windows, and
// keep the spelling they were first stored with.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace pendravel::registry {

struct HiveValue {
  std::u16string name;  // empty for the key's default value, written as @
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;

  friend bool operator==(const HiveValue&, const HiveValue&) = default;
};

struct HiveKey {
  std::u16string path;  // from the root: HKEY_CURRENT_USER\Software\Pendravel
  std::vector<HiveValue> values;

  HiveValue* find_value(std::u16string_view name);
  const HiveValue* find_value(std::u16string_view name) const;

  friend bool operator==(const HiveKey&, const HiveKey&) = default;
};

// Whether two names are equal with ASCII letters of either case alike.
bool names_equal(std::u16string_view a, std::u16string_view b);

// Whether a key or value name can be stored: valid UTF-16 without control characters, and for
// a key name no backslash and not empty.
bool is_valid_value_name(std::u16string_view name);
bool is_valid_key_name(std::u16string_view name);

class Hive {
 public:
  // Reads the text form. An empty file is an empty hive. The error says which line does not
  // parse and why: "line 4: a value needs '=' after its name".
  static Result<Hive> parse(std::string_view text);
  std::string serialize() const;

  HiveKey* find_key(std::u16string_view path);
  const HiveKey* find_key(std::u16string_view path) const;
  // The key at path, created with every key above it that is missing; path is a root name
  // followed by key names, each after a backslash. Both take time in the length of path, not
  // in the number of keys.
  HiveKey& add_key(std::u16string_view path);

  const std::vector<HiveKey>& keys() const { return keys_; }

  // Equal keys in the same order.
  friend bool operator==(const Hive& a, const Hive& b) { return a.keys_ == b.keys_; }

 private:
  // A key name below the node numbered parent (kTop for a root), as looked up and as stored.
  // Names compare and hash with ASCII letters of either case alike.
  struct NodeName {
    std::uint32_t parent;
    std::u16string_view name;
  };
  struct NodeKey {
    std::uint32_t parent;
    std::u16string name;
    operator NodeName() const { return {parent, name}; }  // NOLINT: for lookups by NodeName
  };
  struct NodeHash {
    using is_transparent = void;
    std::size_t operator()(NodeName key) const;
  };
  struct NodeEqual {
    using is_transparent = void;
    bool operator()(NodeName a, NodeName b) const;
  };

  static constexpr std::uint32_t kTop = 0;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  std::uint32_t find_node(std::uint32_t parent, std::u16string_view name) const;
  std::uint32_t node_of(std::u16string_view path) const;
  // add_key, storing keys whose paths take at most units_left units in all (and taking those
  // from it); none when more would be needed, after some keys may have been stored.
  HiveKey* add_key_within(std::u16string_view path, std::size_t& units_left);

  std::vector<HiveKey> keys_;  // in the order of the file
  // The key names along every path stored, as a tree of numbered nodes.
  std::unordered_map<NodeKey, std::uint32_t, NodeHash, NodeEqual> nodes_;
  // For each node, the position of its key in keys_ plus one; 0 for a path without a key of
  // its own (a root, or a key above others that was never stored).
  std::vector<std::size_t> key_of_ = {0};
};

}  // namespace pendravel::registry
