/*
 * Tests the reading and writing of the REGEDIT4 text that holds a hive. serialize writes each key
 * under its full path and adds the keys above it as empty sections. It writes well-formed texts
 * and four-byte dwords plainly and every other value as hex(N), wrapping long hex. parse reads
 * that text back, also reads what regedit writes, and names the line of the first error. Keys and
 * value names match with ASCII letters of either case alike: a repeat keeps the first spelling and
 * position and takes the later data.
 */
#include "platform/registry/hive.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry/utf16.h"

namespace pendravel::registry {
namespace {

using namespace std::literals;

using ::testing::HasSubstr;

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Appends the terminating NUL unit before encoding, so the text a, NUL, b gives 61 00 00 00 62 00
// 00 00, as the expected hex in the next test shows.
std::vector<std::uint8_t> sz(std::u16string_view text) {
  std::u16string units(text);
  units += u'\0';
  return utf16le_bytes(units);
}

// The values are chosen so that some serialize as plain text or dword and the rest fall back to
// hex: no closing NUL, an inner NUL, a line feed, an odd byte count, a dword of two bytes, an
// empty value and a type with the top bit set.
Hive sample() {
  Hive hive;
  HiveKey& key = hive.add_key(u"HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet");
  key.values = {
      {u"seconds", 4, bytes({1, 0, 0, 0})},
      {u"hourcolor", 1, sz(u"#c0a242"sv)},
      {u"", 1, sz(u"default \"quoted\" C:\\path"sv)},
      {u"Größe \"x\"", 5, bytes({0, 0, 0, 0x5A})},
      {u"no closing nul", 1, bytes({0x41, 0})},
      {u"inner nul", 1, sz(u"a\0b"sv)},
      {u"line feed", 1, sz(u"a\nb"sv)},
      {u"odd", 1, bytes({0x41, 0, 0})},
      {u"short dword", 4, bytes({1, 2})},
      {u"empty", 3, {}},
      {u"big type", 0x80000001u, bytes({0xff})},
  };
  return hive;
}

TEST(HiveText, WritesTextsAndDwordsPlainAndEverythingElseAsHex) {
  // Only Orlet was added, yet Software and Pendravel appear as empty sections before it. An empty
  // name is written as @, quotes and backslashes inside quoted texts are escaped, the big type is
  // printed as 80000001 in hex, and the empty value is a bare hex: with no bytes.
  EXPECT_EQ(sample().serialize(),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Pendravel]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\n"
            "\"seconds\"=dword:00000001\n"
            "\"hourcolor\"=\"#c0a242\"\n"
            "@=\"default \\\"quoted\\\" C:\\\\path\"\n"
            "\"Größe \\\"x\\\"\"=hex(5):00,00,00,5a\n"
            "\"no closing nul\"=hex(1):41,00\n"
            "\"inner nul\"=hex(1):61,00,00,00,62,00,00,00\n"
            "\"line feed\"=hex(1):61,00,0a,00,62,00,00,00\n"
            "\"odd\"=hex(1):41,00,00\n"
            "\"short dword\"=hex(4):01,02\n"
            "\"empty\"=hex:\n"
            "\"big type\"=hex(80000001):ff\n");
}

TEST(HiveText, EveryValueComesBackAsItWas) {
  Hive hive = sample();
  // Key and value names outside the BMP and a lone surrogate in the data check that UTF-16
  // survives the text form; the hive is compared both as data and as re-serialized text.
  HiveKey& other = hive.add_key(u"HKEY_CURRENT_USER\\名前\\😀 key");
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  other.values = {
      {u"all bytes", 3, all},
      {u"unpaired surrogate", 1, bytes({0x00, 0xD8, 0x41, 0x00, 0, 0})},
      {u"qword", 11, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {u"multi", 7, sz(u"one\0two\0"sv)},
      {u"expand", 2, sz(u"%HOME%\\x"sv)},
      {u"😀", 0, {}},
  };
  auto parsed = Hive::parse(hive.serialize());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, hive);
  EXPECT_EQ(parsed->serialize(), hive.serialize());
}

TEST(HiveText, ReadsWhatRegeditWrites) {
  // Regedit output starts with a UTF-8 byte order mark, ends lines with CRLF, may hold ; comments
  // and spaces around =, and splits long hex with a trailing backslash; dword:5A also has fewer
  // than eight digits.
  auto hive = Hive::parse(
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\r\n"
      "\"Data\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"n\" = dword:5A\r\n"
      "\"data\"=hex(2):41,00,00,00\r\n");
  ASSERT_TRUE(hive.has_value()) << hive.error();
  // The path is looked up in other letter cases than were written.
  const HiveKey* key = hive->find_key(u"hkey_current_user\\SOFTWARE\\pendravel\\orlet");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->values.size(), 2u);
  // A later value of the same name (letters of either case alike) replaces the earlier one
  // and keeps the first spelling.
  EXPECT_EQ(key->values[0], (HiveValue{u"Data", 2, bytes({0x41, 0, 0, 0})}));
  // dword:5A is stored as four little-endian bytes.
  EXPECT_EQ(key->values[1], (HiveValue{u"n", 4, bytes({0x5A, 0, 0, 0})}));
  // The key above Orlet was never written as a section, yet it exists.
  EXPECT_NE(hive->find_key(u"HKEY_CURRENT_USER\\Software\\Pendravel"), nullptr);
}

TEST(HiveText, EmptyFileIsAnEmptyHive) {
  auto hive = Hive::parse("");
  ASSERT_TRUE(hive.has_value());
  EXPECT_TRUE(hive->keys().empty());
  // An empty hive serializes to the header line alone, without the blank line that precedes each
  // key.
  EXPECT_EQ(hive->serialize(), "REGEDIT4\n");
}

TEST(HiveText, NamesTheLineThatDoesNotParse) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"REGEDIT5\n", "line 1: the file does not begin with REGEDIT4"},
      {"REGEDIT4\n\"a\"=dword:1\n", "line 2: a value comes before any [key]"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\a\n", "line 2: a key line needs a closing ']'"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\\\a]\n", "line 2: a key path holds an empty"},
      {"REGEDIT4\n[K]\n\"a\"dword:1\n", "line 3: a value needs '=' after its name"},
      {"REGEDIT4\n[K]\na=dword:1\n", "line 3: a value line needs a quoted name or @"},
      {"REGEDIT4\n[K]\n\"a=dword:1\n", "line 3: a quoted text has no closing"},
      {"REGEDIT4\n[K]\n\"a\\n\"=dword:1\n", "line 3: a quoted text holds a '\\'"},
      {"REGEDIT4\n[K]\n\"a\"=dword:123456789\n", "line 3: a dword: value needs 1 to 8"},
      {"REGEDIT4\n[K]\n\"a\"=hex:1,,2\n", "line 3: '' is not a hex byte"},
      {"REGEDIT4\n[K]\n\"a\"=hex:123\n", "line 3: '123' is not a hex byte"},
      {"REGEDIT4\n[K]\n\"a\"=hex(x):00\n", "line 3: a hex(N): value needs a type"},
      {"REGEDIT4\n[K]\n\"a\"=\"x\" y\n", "line 3: text follows a quoted value"},
      {"REGEDIT4\n[K]\n\"a\"=-\n", "line 3: a value is neither"},
      {"REGEDIT4\n[K]\n\"a\"=hex:01,\\\n", "line 3: the last line of a hex value"},
      {"REGEDIT4\n[K]\n\"\xff\"=dword:1\n", "line 3: a quoted text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hive = Hive::parse(c.text);
    ASSERT_FALSE(hive.has_value());
    EXPECT_THAT(hive.error(), HasSubstr(c.error));
  }
}

// 200,000 keys, a thousand of them given twice (the second time in other letter cases, with
// a value repeated in another case): one key each, in the order of their first line, with the
// first spelling and the last data.
TEST(HiveText, ManyKeysKeepTheirOrderAndTheirFirstSpelling) {
  // Every 200th key, 1,000 in all, gets Size=1 in the first pass; the second pass reopens each in
  // other letters with other=x and then sIZE=2. So Size keeps its first spelling and place and
  // takes 2, and other follows it.
  constexpr int kKeys = 200000;
  std::string text = "REGEDIT4\n\n";
  std::string expected =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Keys]\n";
  for (int i = 0; i < kKeys; ++i) {
    const std::string path = "HKEY_CURRENT_USER\\Software\\Keys\\k" + std::to_string(i);
    text += "[" + path + "]\n";
    expected += "\n[" + path + "]\n";
    if (i % 200 == 0) {
      text += "\"Size\"=dword:00000001\n";
      expected += "\"Size\"=dword:00000002\n\"other\"=\"x\"\n";
    }
  }
  for (int i = 0; i < kKeys; i += 200) {
    text += "[hkey_current_user\\SOFTWARE\\keys\\K" + std::to_string(i) + "]\n";
    text += "\"other\"=\"x\"\n\"sIZE\"=dword:00000002\n";
  }
  auto hive = Hive::parse(text);
  ASSERT_TRUE(hive.has_value()) << hive.error();
  // 200,000 keys plus Software and Keys, added above them; HKEY_CURRENT_USER itself is not stored
  // as a key.
  EXPECT_EQ(hive->keys().size(), kKeys + 2u);
  // Compared in a way that shows where the texts part, not the whole megabytes.
  const std::string written = hive->serialize();
  // mismatch gives the first differing byte. When the texts are equal, from is written.size() and
  // both substrings are empty; the min keeps from within range when expected is the shorter text.
  const auto [at, ignored] = std::ranges::mismatch(written, expected);
  const auto from = static_cast<std::size_t>(at - written.begin());
  EXPECT_EQ(written.substr(from, 120), expected.substr(std::min(from, expected.size()), 120))
      << "at byte " << from;
  const HiveKey* key = hive->find_key(u"HKEY_CURRENT_USER\\software\\KEYS\\K199800");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->path, u"HKEY_CURRENT_USER\\Software\\Keys\\k199800");
  EXPECT_EQ(hive->find_key(u"HKEY_CURRENT_USER\\Software\\Keys\\k200000"), nullptr);
  // A path that was never written is not found, even when its first step (k1) exists.
  EXPECT_EQ(hive->find_key(u"HKEY_CURRENT_USER\\Software\\Keys\\k1\\k1"), nullptr);
  EXPECT_EQ(hive->find_key(u"HKEY_CURRENT_USER"), nullptr);
}

// A key of thousands of values, each name given three times in other letter cases: each value
// once, in the order of its first line, with its first spelling and the data of its last line,
// however the names sort.
TEST(HiveText, ManyRepeatedValuesKeepTheirFirstSpellingAndTheirLastData) {
  constexpr int kNames = 3000;
  const char* const spellings[] = {"value", "VALUE", "Value"};
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n";
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kNames; ++i) {
      // Names in a scrambled order each round, so that equal names lie far apart.
      const int name = (i * 7 + round * 1013) % kNames;
      text += fmt::format("\"{}{}\"=dword:{:08x}\n", spellings[round], name, round + 1);
    }
  }
  std::string expected = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n";
  for (int i = 0; i < kNames; ++i) {
    // Order and spelling follow round 0, the first mention of each name; the data 3 comes from the
    // dword written in round 2.
    expected += fmt::format("\"value{}\"=dword:00000003\n", (i * 7) % kNames);
  }
  auto hive = Hive::parse(text);
  ASSERT_TRUE(hive.has_value()) << hive.error();
  // Compared where the texts part, not as the whole 90 kilobytes.
  const std::string written = hive->serialize();
  const auto [at, ignored] = std::ranges::mismatch(written, expected);
  const auto from = static_cast<std::size_t>(at - written.begin());
  EXPECT_EQ(written.substr(from, 80), expected.substr(std::min(from, expected.size()), 80))
      << "at byte " << from;
}

// Every key is kept with its whole path, and so is each key missing above it: a path of
// thousands of names would make the hive many times the file's size, so it is refused.
TEST(HiveText, KeysMissingAboveAKeyMayNotOutgrowTheFile) {
  std::string deep = "REGEDIT4\n\n[HKEY_CURRENT_USER";
  for (int i = 0; i < 3000; ++i) deep += "\\a";
  deep += "]\n\"v\"=dword:1\n";
  auto hive = Hive::parse(deep);
  ASSERT_FALSE(hive.has_value());
  EXPECT_EQ(hive.error(), "line 3: the keys missing above this key make the hive too large");
  // A few levels left out, as a hand-written file leaves them, are stored.
  std::string shallow = "REGEDIT4\n\n[HKEY_CURRENT_USER";
  for (int i = 0; i < 100; ++i) shallow += "\\a";
  shallow += "]\n";
  hive = Hive::parse(shallow);
  ASSERT_TRUE(hive.has_value()) << hive.error();
  // 100 levels give 100 keys, one per level, with the root not counted.
  EXPECT_EQ(hive->keys().size(), 100u);
}

TEST(HiveText, WrapsLongHexNearEightyColumns) {
  Hive hive;
  // At three characters per byte (ab,), 100 bytes would make a single line of about 300
  // characters.
  hive.add_key(u"K").values = {{u"v", 3, std::vector<std::uint8_t>(100, 0xab)}};
  std::string text = hive.serialize();
  std::size_t longest = 0;
  // This relies on the text ending in a newline, as every serialized text in these tests does.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    longest = std::max(longest, nl - start);
    start = nl + 1;
  }
  EXPECT_LE(longest, 80u);
  auto parsed = Hive::parse(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, hive);
}

TEST(Names, CompareAsciiLettersOfEitherCaseAlike) {
  EXPECT_TRUE(names_equal(u"Seconds", u"sECONDS"));
  // Only ASCII letters fold: Ö is not matched with ö, and ß is not expanded to SS.
  EXPECT_FALSE(names_equal(u"Größe", u"GRÖSSE"));
  EXPECT_FALSE(names_equal(u"a", u"ab"));
  // An empty value name is allowed, as the @ default; a line feed or a lone surrogate is not. A
  // key name may not be empty or hold a backslash, the path separator.
  EXPECT_TRUE(is_valid_value_name(u""));
  EXPECT_FALSE(is_valid_value_name(u"a\nb"));
  EXPECT_FALSE(is_valid_value_name(std::u16string(1, char16_t(0xD800))));
  EXPECT_FALSE(is_valid_key_name(u""));
  EXPECT_FALSE(is_valid_key_name(u"a\\b"));
}

}  // namespace
}  // namespace pendravel::registry
