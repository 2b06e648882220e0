#include "platform/registry/hive.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/hex_digit.h"
#include "platform/registry/utf16.h"

namespace pendravel::registry {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
// Room for the keys that a hand-written file leaves out above its keys, beyond its own size.
constexpr std::size_t kSpareKeyUnits = 65536;

char16_t fold(char16_t u) { return (u >= u'a' && u <= u'z') ? u - (u'a' - u'A') : u; }

// Orders names with ASCII letters of either case alike.
bool folded_less(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  }
  return a.size() < b.size();
}

bool is_control(char16_t u) { return u < 0x20 || u == 0x7F; }

bool is_valid_units(std::u16string_view name) {
  for (char16_t u : name) {
    if (is_control(u)) return false;
  }
  return utf16_to_utf8(name).has_value();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// 1 to 8 hexadecimal digits, the whole text.
std::optional<std::uint32_t> parse_hex32(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    int d = hex_digit_value(c);
    if (d < 0) return std::nullopt;
    n = (n << 4) | static_cast<std::uint32_t>(d);
  }
  return n;
}

// Reads a quoted text that starts at s[0] == '"'; sets end to the position after the closing
// quote. The escapes are \\ and \".
Result<std::u16string> parse_quoted(std::string_view s, std::size_t& end) {
  std::size_t stop = s.find_first_of("\\\"", 1);
  if (stop != std::string_view::npos && s[stop] == '"') {
    // Nothing escaped: the common case.
    end = stop + 1;
    auto units = utf8_to_utf16(s.substr(1, stop - 1));
    if (!units) return fail("a quoted text is not valid UTF-8");
    return std::move(*units);
  }
  std::string text;
  std::size_t i = 1;
  for (;;) {
    if (i >= s.size()) return fail("a quoted text has no closing '\"'");
    char c = s[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        return fail("a quoted text holds a '\\' that escapes neither '\\' nor '\"'");
      }
      text += s[i + 1];
      i += 2;
      continue;
    }
    text += c;
    ++i;
  }
  end = i + 1;
  auto units = utf8_to_utf16(text);
  if (!units) return fail("a quoted text is not valid UTF-8");
  return std::move(*units);
}

Result<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view s) {
  std::vector<std::uint8_t> bytes;
  s = trim(s);
  if (s.empty()) return bytes;
  bytes.reserve(s.size() / 3 + 1);
  for (;;) {
    std::size_t comma = s.find(',');
    std::string_view item = trim(s.substr(0, comma));
    if (item.empty() || item.size() > 2) return fail(fmt::format("'{}' is not a hex byte", item));
    auto n = parse_hex32(item);
    if (!n) return fail(fmt::format("'{}' is not a hex byte", item));
    bytes.push_back(static_cast<std::uint8_t>(*n));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return bytes;
}

Result<HiveValue> parse_data(std::u16string name, std::string_view data) {
  HiveValue value{std::move(name), 0, {}};
  if (data.starts_with('"')) {
    std::size_t end = 0;
    auto text = PENDRAVEL_TRY(parse_quoted(data, end));
    if (!trim(data.substr(end)).empty()) return fail("text follows a quoted value");
    text += u'\0';
    value.type = kRegSz;
    value.data = utf16le_bytes(text);
    return value;
  }
  if (data.starts_with("dword:")) {
    auto n = parse_hex32(trim(data.substr(6)));
    if (!n) return fail("a dword: value needs 1 to 8 hex digits");
    value.type = kRegDword;
    value.data = {static_cast<std::uint8_t>(*n), static_cast<std::uint8_t>(*n >> 8),
                  static_cast<std::uint8_t>(*n >> 16), static_cast<std::uint8_t>(*n >> 24)};
    return value;
  }
  if (data.starts_with("hex:")) {
    value.type = kRegBinary;
    value.data = PENDRAVEL_TRY(parse_hex_bytes(data.substr(4)));
    return value;
  }
  if (data.starts_with("hex(")) {
    std::size_t close = data.find("):");
    auto type =
        close == std::string_view::npos ? std::nullopt : parse_hex32(data.substr(4, close - 4));
    if (!type) return fail("a hex(N): value needs a type of 1 to 8 hex digits");
    value.type = *type;
    value.data = PENDRAVEL_TRY(parse_hex_bytes(data.substr(close + 2)));
    return value;
  }
  return fail("a value is neither a quoted text, dword: nor hex");
}

void append_quoted(std::string& out, std::u16string_view units) {
  std::string text = utf16_to_utf8_lossy(units);
  out += '"';
  if (text.find_first_of("\\\"") == std::string::npos) {
    out += text;
  } else {
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  out += '"';
}

// Whether a REG_SZ's bytes are exactly a plain text and one closing NUL, so the quoted form
// gives them back unchanged.
bool is_plain_text(const std::vector<std::uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string units = utf16le_units(data);
  if (units.back() != 0) return false;
  units.pop_back();
  return is_valid_units(units);
}

void append_hex(std::string& out, const HiveValue& value, std::size_t line_start) {
  if (value.type == kRegBinary) {
    out += "hex:";
  } else {
    fmt::format_to(std::back_inserter(out), "hex({:x}):", value.type);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    out += kDigits[value.data[i] >> 4];
    out += kDigits[value.data[i] & 0xF];
    if (i + 1 < value.data.size()) {
      out += ',';
      // Lines are wrapped near 80 columns, as regedit does.
      if (out.size() - line_start > 76) {
        out += "\\\n  ";
        line_start = out.size() - 2;
      }
    }
  }
}

// Calls fn(name, end, last) for each name of path in turn, where end is the length of the path
// up to and including that name.
template <class Fn>
void for_each_name(std::u16string_view path, Fn fn) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find(u'\\', start);
    const std::size_t end = slash == std::u16string_view::npos ? path.size() : slash;
    fn(path.substr(start, end - start), end, slash == std::u16string_view::npos);
    if (slash == std::u16string_view::npos) return;
    start = slash + 1;
  }
}

// A name given more than once in one key (letters of either case alike) keeps the place and the
// spelling of its first line and the data of its last. Sorting the positions by name finds the
// repeats in O(n log n) comparisons, whatever the names are.
void merge_repeated_values(std::vector<HiveValue>& values) {
  if (values.size() < 2) return;
  std::vector<std::uint32_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) {
    return folded_less(values[a].name, values[b].name);
  });
  std::vector<bool> repeated(values.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && names_equal(values[order[i]].name, values[order[j]].name)) {
      repeated[order[j]] = true;
      ++j;
    }
    if (j - i > 1) {
      // Equal names stay in file order: the first is order[i], the last order[j - 1].
      HiveValue& first = values[order[i]];
      HiveValue& last = values[order[j - 1]];
      first.type = last.type;
      first.data = std::move(last.data);
      any = true;
    }
    i = j;
  }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (repeated[i]) continue;
    if (kept != i) values[kept] = std::move(values[i]);
    ++kept;
  }
  values.resize(kept);
}

}  // namespace

bool names_equal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_valid_value_name(std::u16string_view name) { return is_valid_units(name); }

bool is_valid_key_name(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos && is_valid_units(name);
}

HiveValue* HiveKey::find_value(std::u16string_view name) {
  for (auto& v : values) {
    if (names_equal(v.name, name)) return &v;
  }
  return nullptr;
}

const HiveValue* HiveKey::find_value(std::u16string_view name) const {
  return const_cast<HiveKey*>(this)->find_value(name);
}

std::size_t Hive::NodeHash::operator()(NodeName key) const {
  // FNV-1a over the parent's number and the folded units.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(key.parent);
  for (char16_t u : key.name) mix(fold(u));
  return static_cast<std::size_t>(h);
}

bool Hive::NodeEqual::operator()(NodeName a, NodeName b) const {
  return a.parent == b.parent && names_equal(a.name, b.name);
}

std::uint32_t Hive::find_node(std::uint32_t parent, std::u16string_view name) const {
  auto it = nodes_.find(NodeName{parent, name});
  return it == nodes_.end() ? kNone : it->second;
}

std::uint32_t Hive::node_of(std::u16string_view path) const {
  std::uint32_t node = kTop;
  for_each_name(path, [&](std::u16string_view name, std::size_t, bool) {
    if (node != kNone) node = find_node(node, name);
  });
  return node;
}

HiveKey* Hive::find_key(std::u16string_view path) {
  std::uint32_t node = node_of(path);
  if (node == kNone || key_of_[node] == 0) return nullptr;
  return &keys_[key_of_[node] - 1];
}

const HiveKey* Hive::find_key(std::u16string_view path) const {
  return const_cast<Hive*>(this)->find_key(path);
}

HiveKey& Hive::add_key(std::u16string_view path) {
  std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  return *add_key_within(path, unlimited);
}

HiveKey* Hive::add_key_within(std::u16string_view path, std::size_t& units_left) {
  // Keys above the new one come first, as regedit writes them; a root alone gets no section
  // unless values are stored on it.
  std::uint32_t node = kTop;
  bool first = true;
  bool within = true;
  for_each_name(path, [&](std::u16string_view name, std::size_t end, bool last) {
    if (!within) return;
    std::uint32_t found = find_node(node, name);
    if (found == kNone) {
      found = static_cast<std::uint32_t>(key_of_.size());
      nodes_.emplace(NodeKey{node, std::u16string(name)}, found);
      key_of_.push_back(0);
    }
    node = found;
    if ((!first || last) && key_of_[node] == 0) {
      if (end > units_left) {
        within = false;
        return;
      }
      units_left -= end;
      keys_.push_back(HiveKey{std::u16string(path.substr(0, end)), {}});
      key_of_[node] = keys_.size();
    }
    first = false;
  });
  return within ? &keys_[key_of_[node] - 1] : nullptr;
}

Result<Hive> Hive::parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Hive hive;
  bool header = false;
  std::size_t current = 0;  // index of the key of the lines that follow, plus one
  // Units that the paths of the keys stored may take yet.
  std::size_t key_units_left = text.size() + kSpareKeyUnits;
  // A key line makes one node, beyond those of the keys above it.
  std::size_t key_lines = 0;
  for (std::size_t at = text.find("\n["); at != std::string_view::npos;
       at = text.find("\n[", at + 2)) {
    ++key_lines;
  }
  hive.nodes_.reserve(key_lines);
  std::size_t pos = 0;
  int line_number = 0;
  auto next_line = [&]() {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  while (pos < text.size()) {
    std::string_view line = trim(next_line());
    if (line.empty()) continue;
    auto error = [&](std::string_view why) {
      return fail(fmt::format("line {}: {}", line_number, why));
    };
    if (!header) {
      if (line != kHeader) return error("the file does not begin with REGEDIT4");
      header = true;
      continue;
    }
    if (line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      if (!line.ends_with(']') || line.size() < 3) return error("a key line needs a closing ']'");
      auto path = utf8_to_utf16(line.substr(1, line.size() - 2));
      if (!path) return error("a key path is not valid UTF-8");
      // The names between the backslashes are each a valid key name.
      bool names_valid = true;
      for_each_name(*path, [&](std::u16string_view part, std::size_t, bool) {
        names_valid = names_valid && is_valid_key_name(part);
      });
      if (!names_valid) return error("a key path holds an empty or invalid name");
      // Every key is stored with its whole path, and the keys missing above a key are stored
      // with it: a file of deep paths would make many times its size. A file as serialize
      // writes it holds each key's path on a line of its own.
      HiveKey* key = hive.add_key_within(*path, key_units_left);
      if (!key) return error("the keys missing above this key make the hive too large");
      current = static_cast<std::size_t>(key - hive.keys_.data()) + 1;
      continue;
    }
    if (current == 0) return error("a value comes before any [key]");
    std::u16string name;
    std::size_t end = 0;
    if (line.starts_with('@')) {
      end = 1;
    } else if (line.starts_with('"')) {
      auto quoted = parse_quoted(line, end);
      if (!quoted) return error(quoted.error());
      name = std::move(*quoted);
      if (!is_valid_value_name(name)) return error("a value name holds a control character");
    } else {
      return error("a value line needs a quoted name or @");
    }
    std::string_view rest = trim(line.substr(end));
    if (!rest.starts_with('=')) return error("a value needs '=' after its name");
    std::string_view data = trim(rest.substr(1));
    std::string joined;
    if (data.starts_with("hex") && data.ends_with('\\')) {
      joined = data;
      while (joined.ends_with('\\')) {
        joined.pop_back();
        if (pos >= text.size()) return error("the last line of a hex value ends in '\\'");
        joined += trim(next_line());
      }
      data = joined;
    }
    auto value = parse_data(std::move(name), data);
    if (!value) return error(value.error());
    hive.keys_[current - 1].values.push_back(std::move(*value));
  }
  for (HiveKey& key : hive.keys_) merge_repeated_values(key.values);
  return hive;
}

std::string Hive::serialize() const {
  std::string out(kHeader);
  out += '\n';
  for (const auto& key : keys_) {
    out += "\n[";
    out += utf16_to_utf8_lossy(key.path);
    out += "]\n";
    for (const auto& value : key.values) {
      std::size_t line_start = out.size();
      if (value.name.empty()) {
        out += '@';
      } else {
        append_quoted(out, value.name);
      }
      out += '=';
      if (value.type == kRegSz && is_plain_text(value.data)) {
        std::u16string units = utf16le_units(value.data);
        units.pop_back();
        append_quoted(out, units);
      } else if (value.type == kRegDword && value.data.size() == 4) {
        std::uint32_t n = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                          (std::uint32_t(value.data[3]) << 24);
        fmt::format_to(std::back_inserter(out), "dword:{:08x}", n);
      } else {
        append_hex(out, value, line_start);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace pendravel::registry
