/*
 * Exercises the option store kept in a registry hive: load_options, save_options,
 * query_registry_value and registry_text run against a testing::TempHive that each test opens for
 * itself. Helpers write raw values under the product key through the reg:: calls and read them
 * back, so the tests control exact types and bytes. Load cases store one value and check which
 * option survives. Save cases check the hive's REGEDIT4 text, the deletion of options missing from
 * the map, and the errors for a key that cannot be created or a file that is corrupt, not regular
 * or too large. Forked children check that a killed save leaves each option old or new.
 */
#include "registry_store.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "option_table.h"
#include "platform/registry/temp_hive.h"
#include "platform/registry/utf16.h"

namespace pendravel::windows {
namespace {

using namespace std::literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace reg = registry;

// The subkey under HKEY_CURRENT_USER for the product word "Orlet", the same path
// registry_location("Orlet") gives below.
constexpr std::u16string_view kKey = u"Software\\Pendravel\\Orlet";

// Narrows each int to one byte so raw value data can be written as small literals, e.g. {2, 0, 0,
// 0} is a little-endian DWORD of 2.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::vector<std::uint8_t> utf16(std::u16string_view text) { return reg::utf16le_bytes(text); }

// A failed create is recorded as a non-fatal expectation with the system text, and the test goes
// on with whatever key came back.
reg::HKEY open_for_writing() {
  reg::HKEY key = nullptr;
  reg::Status status = reg::reg_create_key_ex(reg::HKEY_CURRENT_USER, kKey, u"", 0,
                                              reg::KEY_ALL_ACCESS, nullptr, &key, nullptr);
  EXPECT_TRUE(status.ok()) << status.text();
  return key;
}

// Opens and closes the key around the single write, so each call stands alone and callers hold no
// handle.
void store(std::u16string_view name, reg::ValueType type, std::span<const std::uint8_t> data) {
  reg::HKEY key = open_for_writing();
  reg::Status status = reg::reg_set_value_ex(key, name, type, data);
  EXPECT_TRUE(status.ok()) << status.text();
  reg::reg_close_key(key);
}

// Joins id=value pairs with single spaces in the map's own order; an empty map gives "", which the
// load cases use to mean that nothing was accepted.
std::string map_text(const SettingsMap& map) {
  std::string text;
  for (const auto& [id, value] : map) {
    if (!text.empty()) text += " ";
    text += id + "=" + diagnostic_text(value);
  }
  return text;
}

// Reads through query_registry_value, the store's own reader; a missing key and a missing value
// both give nullopt.
std::optional<RegistryValue> stored(std::u16string_view name) {
  reg::HKEY key = nullptr;
  if (!reg::reg_open_key_ex(reg::HKEY_CURRENT_USER, kKey, 0, reg::KEY_READ, &key).ok()) {
    return std::nullopt;
  }
  auto value = query_registry_value(key, name);
  reg::reg_close_key(key);
  if (!value) return std::nullopt;
  return *value;
}

TEST(RegistryLocation, JoinsTheProductWord) {
  EXPECT_EQ(registry_location("Orlet"), "Software\\Pendravel\\Orlet");
}

TEST(LoadOptions, ReadsOnlyWhatTheOptionAccepts) {
  // With 1100 spaces, the color and a NUL, the value is 1108 UTF-16 units (2216 bytes) and must
  // still be read whole with its spaces trimmed: #123456 gives (18, 52, 86). too_long has the same
  // length but 'x' in front, so only its text can make it fail.
  std::string long_text(1100, ' ');
  long_text += "#123456";
  std::u16string long_units = reg::utf8_to_utf16(long_text).value() + u'\0';
  std::u16string too_long = std::u16string(1100, u'x') + u"#123456";
  struct Case {
    std::u16string_view name;
    reg::ValueType type;
    std::vector<std::uint8_t> data;
    std::string_view expected;
  };
  // These cases show that a DWORD of any nonzero value is true, a big-endian DWORD is read in its
  // own byte order, and a wrong type or length drops the option. Sizes hold only within 50..100,
  // both ends included. A color may have leading spaces, no '#', no closing NUL, and may come as a
  // one-string REG_MULTI_SZ or a REG_EXPAND_SZ, but not as two strings. Value names match without
  // regard to case, and a name that is no option is ignored.
  const Case cases[] = {
      {u"seconds", reg::REG_DWORD, bytes({2, 0, 0, 0}), "seconds=Boolean(true)"},
      {u"seconds", reg::REG_DWORD, bytes({0, 0, 0, 0}), "seconds=Boolean(false)"},
      {u"seconds", reg::REG_DWORD_BIG_ENDIAN, bytes({0, 0, 0, 1}), "seconds=Boolean(true)"},
      {u"seconds", reg::REG_SZ, utf16(u"true\0"sv), ""},
      {u"seconds", reg::REG_QWORD, bytes({1, 0, 0, 0, 0, 0, 0, 0}), ""},
      {u"seconds", reg::REG_DWORD, bytes({1, 0, 0}), ""},
      {u"seconds", reg::REG_BINARY, bytes({1, 0, 0, 0}), ""},
      {u"size", reg::REG_DWORD, bytes({0xff, 0xff, 0xff, 0xff}), ""},
      {u"size", reg::REG_DWORD_BIG_ENDIAN, bytes({0, 0, 0, 0x5A}), "size=Number(90)"},
      {u"size", reg::REG_SZ, utf16(u"80\0"sv), ""},
      {u"size", reg::REG_DWORD, bytes({50, 0, 0, 0}), "size=Number(50)"},
      {u"size", reg::REG_DWORD, bytes({100, 0, 0, 0}), "size=Number(100)"},
      {u"size", reg::REG_DWORD, bytes({49, 0, 0, 0}), ""},
      {u"size", reg::REG_DWORD, bytes({101, 0, 0, 0}), ""},
      {u"size", reg::REG_DWORD, bytes({75, 0, 0, 0, 0}), ""},
      {u"hourcolor", reg::REG_SZ, utf16(u"  FF0000\0"sv), "hourcolor=Color((255, 0, 0))"},
      {u"hourcolor", reg::REG_MULTI_SZ, utf16(u"#ff0000\0second\0\0"sv), ""},
      {u"hourcolor", reg::REG_MULTI_SZ, utf16(u"#ff0000\0\0"sv), "hourcolor=Color((255, 0, 0))"},
      {u"hourcolor", reg::REG_EXPAND_SZ, utf16(u"#00ff00\0"sv), "hourcolor=Color((0, 255, 0))"},
      {u"hourcolor", reg::REG_SZ, utf16(u"#0000ff"sv), "hourcolor=Color((0, 0, 255))"},
      {u"hourcolor", reg::REG_SZ, utf16(long_units), "hourcolor=Color((18, 52, 86))"},
      {u"hourcolor", reg::REG_SZ, utf16(too_long), ""},
      {u"hourcolor", reg::REG_SZ, utf16(u"red\0"sv), ""},
      {u"hourcolor", reg::REG_BINARY, utf16(u"#ff0000\0"sv), ""},
      {u"hourcolor", reg::REG_DWORD, bytes({0, 0, 0xff, 0}), ""},
      {u"hourcolor", 12, utf16(u"#ff0000\0"sv), ""},
      {u"HourColor", reg::REG_SZ, utf16(u"#ff0000\0"sv), "hourcolor=Color((255, 0, 0))"},
      {u"backgroundcolor", reg::REG_SZ, utf16(u"#FFFFFF\0"sv),
       "backgroundcolor=Color((255, 255, 255))"},
      {u"other", reg::REG_DWORD, bytes({1, 0, 0, 0}), ""},
  };
  // Each case starts from a fresh hive, so a value stored by one case cannot reach the next load.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", reg::utf16_to_utf8_lossy(c.name), c.expected));
    testing::TempHive hive;
    store(c.name, c.type, c.data);
    // Only one value is stored, so the map holds either that option alone or nothing.
    EXPECT_EQ(map_text(load_options("Orlet", option_table())), c.expected);
  }
}

TEST(LoadOptions, NoKeyGivesAnEmptyMap) {
  testing::TempHive hive;
  EXPECT_TRUE(load_options("Orlet", option_table()).empty());
  // A load that finds no key must not create the hive file.
  EXPECT_FALSE(hive.exists());
  store(u"size", reg::REG_DWORD, bytes({60, 0, 0, 0}));
  // A value stored under Orlet gives nothing for another product word: the word chooses the key.
  EXPECT_TRUE(load_options("Other", option_table()).empty());
}

TEST(QueryRegistryValue, ReadsLongValuesWholeAndRefusesUnknownTypes) {
  testing::TempHive hive;
  // A counting pattern of 5000 bytes makes any truncated or shifted read differ; a value of
  // exactly 2048 bytes must also come back whole.
  std::vector<std::uint8_t> long_data(5000);
  for (std::size_t i = 0; i < long_data.size(); ++i) long_data[i] = static_cast<std::uint8_t>(i);
  store(u"long", reg::REG_BINARY, long_data);
  store(u"exact", reg::REG_BINARY, std::vector<std::uint8_t>(2048, 7));
  store(u"qword", reg::REG_QWORD, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  // Type 12 is outside the types the reader knows, so its query is refused; REG_NONE with no bytes
  // gives empty data, not an error.
  store(u"type12", 12, bytes({1}));
  store(u"empty", reg::REG_NONE, {});

  auto value = stored(u"long");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, reg::REG_BINARY);
  EXPECT_EQ(value->data, long_data);
  EXPECT_EQ(stored(u"exact")->data.size(), 2048u);
  EXPECT_EQ(stored(u"qword")->type, reg::REG_QWORD);
  EXPECT_TRUE(stored(u"empty")->data.empty());

  reg::HKEY key = nullptr;
  ASSERT_TRUE(reg::reg_open_key_ex(reg::HKEY_CURRENT_USER, kKey, 0, reg::KEY_READ, &key).ok());
  // Errors come back as the system code, which tells an unknown type apart from a missing name.
  EXPECT_EQ(query_registry_value(key, u"type12").error(), reg::ERROR_BAD_FILE_TYPE);
  EXPECT_EQ(query_registry_value(key, u"missing").error(), reg::ERROR_FILE_NOT_FOUND);
  reg::reg_close_key(key);
}

TEST(RegistryText, DecodesTheTextTypes) {
  struct Case {
    reg::ValueType type;
    std::vector<std::uint8_t> data;
    std::string_view expected;
  };
  // Trailing NULs are dropped but an inner one is kept ("a\0b"), an odd last byte is ignored, and
  // unpaired surrogates become U+FFFD. REG_MULTI_SZ strings are joined with newlines,
  // REG_EXPAND_SZ text is not expanded, and empty data gives empty text.
  const Case cases[] = {
      {reg::REG_SZ, utf16(u"#c0a242\0\0\0"sv), "#c0a242"},
      {reg::REG_SZ, bytes({0x41, 0, 0x42}), "A"},
      {reg::REG_SZ, bytes({0x00, 0xD8, 0x41, 0, 0x00, 0xDC}), "\uFFFDA\uFFFD"},
      {reg::REG_SZ, utf16(u"Größe 😀\0"sv), "Größe 😀"},
      {reg::REG_SZ, utf16(u"a\0b\0"sv), std::string_view("a\0b", 3)},
      {reg::REG_MULTI_SZ, utf16(u"one\0two\0\0"sv), "one\ntwo"},
      {reg::REG_EXPAND_SZ, utf16(u"%HOME%\\x\0"sv), "%HOME%\\x"},
      {reg::REG_SZ, {}, ""},
  };
  for (const auto& c : cases) {
    auto text = registry_text(c.data, c.type);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
  }
  // Every type that is not text, the unknown 12 included, is refused instead of decoded.
  for (reg::ValueType type : {reg::REG_NONE, reg::REG_BINARY, reg::REG_DWORD, reg::REG_LINK,
                              reg::REG_QWORD, reg::ValueType(12)}) {
    EXPECT_EQ(registry_text(utf16(u"x\0"sv), type).error(), reg::ERROR_BAD_FILE_TYPE);
  }
}

// One value for each of the six options; hourcolor (192, 162, 66) is written as #c0a242.
SettingsMap sample_map() {
  SettingsMap map;
  insert_setting(map, "seconds", SettingValue::boolean(true));
  insert_setting(map, "hourcolor", SettingValue::color({192, 162, 66}));
  insert_setting(map, "minutecolor", SettingValue::color({1, 2, 3}));
  insert_setting(map, "secondcolor", SettingValue::color({255, 0, 10}));
  insert_setting(map, "backgroundcolor", SettingValue::color({0, 0, 0}));
  insert_setting(map, "size", SettingValue::number(90));
  return map;
}

TEST(SaveOptions, WritesEachKindWithItsTypeAndComesBack) {
  testing::TempHive hive;
  ASSERT_TRUE(save_options("Orlet", option_table(), sample_map()).has_value());
  // Each parent key gets its own section, and the values follow in table order: booleans and
  // numbers as dwords (90 is 0000005a), colors as lowercase #rrggbb strings.
  EXPECT_EQ(hive.read(),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Pendravel]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\n"
            "\"seconds\"=dword:00000001\n"
            "\"hourcolor\"=\"#c0a242\"\n"
            "\"minutecolor\"=\"#010203\"\n"
            "\"secondcolor\"=\"#ff000a\"\n"
            "\"backgroundcolor\"=\"#000000\"\n"
            "\"size\"=dword:0000005a\n");
  EXPECT_EQ(stored(u"seconds")->type, reg::REG_DWORD);
  EXPECT_EQ(stored(u"seconds")->data, bytes({1, 0, 0, 0}));
  EXPECT_EQ(stored(u"hourcolor")->type, reg::REG_SZ);
  // Seven UTF-16 units plus the closing NUL, two bytes each: 16 bytes.
  EXPECT_EQ(stored(u"hourcolor")->data.size(), (7u + 1) * 2);
  EXPECT_EQ(load_options("Orlet", option_table()), sample_map());

  SettingsMap other = sample_map();
  insert_setting(other, "seconds", SettingValue::boolean(false));
  // -5 is outside 50..100, yet the save still writes it as the two's-complement DWORD fb ff ff ff,
  // so the range is kept only by the load.
  insert_setting(other, "size", SettingValue::number(-5));
  ASSERT_TRUE(save_options("Orlet", option_table(), other).has_value());
  EXPECT_EQ(stored(u"seconds")->data, bytes({0, 0, 0, 0}));
  EXPECT_EQ(stored(u"size")->data, bytes({0xfb, 0xff, 0xff, 0xff}));
}

TEST(SaveOptions, DeletesAbsentValuesAndGoesOnWhenThereIsNone) {
  testing::TempHive hive;
  store(u"other", reg::REG_SZ, utf16(u"not an option\0"sv));
  ASSERT_TRUE(save_options("Orlet", option_table(), sample_map()).has_value());

  SettingsMap without = sample_map();
  // Options missing from the map have their values deleted by the next save.
  without.erase("hourcolor");
  without.erase("size");
  ASSERT_TRUE(save_options("Orlet", option_table(), without).has_value());
  EXPECT_FALSE(stored(u"hourcolor").has_value());
  EXPECT_FALSE(stored(u"size").has_value());
  // Nothing to delete the second time: the save goes on and writes the options after it.
  insert_setting(without, "backgroundcolor", SettingValue::color({9, 9, 9}));
  ASSERT_TRUE(save_options("Orlet", option_table(), without).has_value());
  EXPECT_EQ(map_text(load_options("Orlet", option_table())),
            "backgroundcolor=Color((9, 9, 9)) minutecolor=Color((1, 2, 3)) "
            "secondcolor=Color((255, 0, 10)) seconds=Boolean(true)");
  // Values that name no option are left alone.
  EXPECT_EQ(stored(u"other")->type, reg::REG_SZ);

  // An empty map deletes every option value and leaves the unrelated value in place.
  ASSERT_TRUE(save_options("Orlet", option_table(), {}).has_value());
  EXPECT_TRUE(load_options("Orlet", option_table()).empty());
  EXPECT_TRUE(stored(u"other").has_value());
}

TEST(SaveOptions, AKeyThatCannotBeCreatedWritesNothingAndReportsTheSystemText) {
  testing::TempHive hive;
  // The folder is made read-only (0555), so the key cannot be created in it.
  std::filesystem::create_directories(hive.folder());
  ::chmod(hive.root().c_str(), 0755);
  ::chmod(hive.folder().c_str(), 0555);
  // The child's exit code names the check that failed: 1 means the save succeeded, 2 means the
  // wrong text (printed to stderr) and 100 means the ids could not be dropped.
  int code = testing::run_in_child([] {
    // Root may write anywhere: the save runs as an ordinary user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
    auto saved = save_options("Orlet", option_table(), sample_map());
    if (saved.has_value()) return 1;
    if (saved.error() != "Access is denied. (os error 5)") {
      fmt::print(stderr, "{}\n", saved.error());
      return 2;
    }
    return 0;
  });
  if (code == 100) GTEST_SKIP() << "this root cannot give up its rights";
  EXPECT_EQ(code, 0);
  // A refused save has left nothing in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(hive.folder()));
}

TEST(SaveOptions, ACorruptHiveIsKeptAndNamed) {
  testing::TempHive hive;
  const std::string corrupt =
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\n"
      "\"size\"=dword:0000005a\n\"seconds\"=yes\n";
  hive.write(corrupt);
  EXPECT_TRUE(load_options("Orlet", option_table()).empty());
  auto saved = save_options("Orlet", option_table(), sample_map());
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error(),
              StartsWith("The configuration registry database is corrupt. (os error 1009): " +
                         hive.path() + " does not parse (line 4: "));
  // The refused save leaves the corrupt file byte for byte.
  EXPECT_EQ(hive.read(), corrupt);
}

// A store's file that is not a regular file or is too large gives the defaults, and a save
// leaves it as it is, with the reason.
TEST(SaveOptions, ARefusedFileIsKeptAndItsReasonGiven) {
  ::alarm(60);  // an open that waited on the FIFO would end here
  // Each case makes one kind of file at the hive's path; its reason is the text expected after the
  // error code.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string reason;  // "{}" stands for the path
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "'{}' is not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "'{}' is not a regular file"},
      {"1 GiB (sparse)",
       [](const std::string& p) {
         { std::ofstream create(p); }
         // 1 << 30 bytes of holes make a 1073741824-byte file that uses almost no disk, well above
         // the 16777216-byte limit.
         std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
       },
       "'{}' is 1073741824 bytes, above the limit of 16777216 bytes for the option store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHive hive;
    std::filesystem::create_directories(hive.folder());
    c.make(hive.path());
    std::string reason = c.reason;
    // Puts the hive's path where the placeholder stood.
    reason.replace(reason.find("{}"), 2, hive.path());
    EXPECT_TRUE(load_options("Orlet", option_table()).empty());
    auto saved = save_options("Orlet", option_table(), sample_map());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "The configuration registry key could not be read. (os error 1012): " +
                                 reason + "; it is left as it is");
    // symlink_status does not follow links, so this checks that the link itself, and not
    // /dev/zero, is still in place.
    EXPECT_EQ(std::filesystem::symlink_status(hive.path()).type(),
              c.name == "a FIFO"                ? std::filesystem::file_type::fifo
              : c.name == "a link to /dev/zero" ? std::filesystem::file_type::symlink
                                                : std::filesystem::file_type::regular);
  }
  ::alarm(0);
}

// A store of 200,000 keys beside the product's (8 MB) is read whole: its options come back.
TEST(LoadOptions, AStoreOfManyKeysIsRead) {
  // Starts from a real save, then appends 200,000 empty sections for other keys, taking the text
  // past 7,000,000 bytes.
  testing::TempHive hive;
  ASSERT_TRUE(save_options("Orlet", option_table(), sample_map()).has_value());
  std::string text = hive.read();
  for (int i = 0; i < 200000; ++i) {
    text += "\n[HKEY_CURRENT_USER\\Software\\Keys\\" + std::to_string(i) + "]\n";
  }
  ASSERT_GT(text.size(), 7'000'000u);
  hive.write(text);
  EXPECT_EQ(map_text(load_options("Orlet", option_table())), map_text(sample_map()));
}

// A save killed at any instant leaves a hive that parses: the options the save had reached
// hold its values, the others their values from before, in table order. A killed process
// leaves the page cache to the next reader on any file system, so the hive lies in memory
// where it can and the few hundred saves take little time.
TEST(SaveOptions, ASaveKilledAnywhereLeavesOldOrNewValues) {
  // The hive lives in a memory folder so each save is cheap and a killed child's writes are seen
  // by the next read.
  testing::TempHive hive(testing::memory_folder());
  SettingsMap maps[2];
  insert_setting(maps[0], "seconds", SettingValue::boolean(true));
  insert_setting(maps[0], "hourcolor", SettingValue::color({1, 1, 1}));
  insert_setting(maps[0], "minutecolor", SettingValue::color({2, 2, 2}));
  insert_setting(maps[0], "backgroundcolor", SettingValue::color({0, 0, 0}));
  insert_setting(maps[0], "size", SettingValue::number(60));
  insert_setting(maps[1], "seconds", SettingValue::boolean(false));
  insert_setting(maps[1], "minutecolor", SettingValue::color({3, 3, 3}));
  insert_setting(maps[1], "secondcolor", SettingValue::color({4, 4, 4}));
  insert_setting(maps[1], "backgroundcolor", SettingValue::color({255, 255, 255}));
  insert_setting(maps[1], "size", SettingValue::number(100));

  // The mean of three saves sets the range of kill delays: with saves of 400 µs, delays fall
  // between 0 and 700 µs, so kills land before, inside and between saves.
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(save_options("Orlet", option_table(), maps[0]).has_value());
  auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count() /
                 3;
  // A fixed seed makes the delays, and so any failing run, repeat.
  std::mt19937 random(1216);
  std::uniform_int_distribution<long> delay_us(0, save_us * 3 / 2 + 100);

  // The options the hive held at the end of the previous run.
  SettingsMap before = maps[0];
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    // Runs alternate the map the child saves first.
    int first = run % 2;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes 's' once it has started, then saves the two maps in turn forever, writing
    // 'd' after each completed save; its exits on failure show up as a status that is not a
    // signal.
    if (pid == 0) {
      ::close(pipe_fds[0]);
      if (::write(pipe_fds[1], "s", 1) != 1) ::_exit(2);
      for (int k = first;; ++k) {
        if (!save_options("Orlet", option_table(), maps[k % 2]).has_value()) ::_exit(3);
        if (::write(pipe_fds[1], "d", 1) != 1) ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    char c = 0;
    // Waiting for 's' makes the delay count from the child's first save, not from the fork.
    ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // The parent closed its write end, so once the dead child's end closes, read returns 0; the
    // count of 'd' bytes is the number of completed saves.
    int done = 0;
    while (::read(pipe_fds[0], &c, 1) == 1) ++done;
    ::close(pipe_fds[0]);

    // from is the map of the last completed save, or before if none finished; to is the map the
    // killed save was writing. E.g. first 1 and done 2 give maps[0] and maps[1].
    const SettingsMap& from = done == 0 ? before : maps[(first + done - 1) % 2];
    const SettingsMap& to = maps[(first + done) % 2];
    SettingsMap now = load_options("Orlet", option_table());
    bool consistent = false;
    // Tries every cut from 0 to 6: options before the cut must match to, the others from. Cut 6
    // covers a save that finished before its 'd' was written.
    for (std::size_t reached = 0; reached <= option_table().size() && !consistent; ++reached) {
      consistent = true;
      for (std::size_t i = 0; i < option_table().size(); ++i) {
        std::string_view id = option_table()[i].id;
        const SettingsMap& expected = i < reached ? to : from;
        if (find_setting(now, id) != find_setting(expected, id)) consistent = false;
      }
    }
    ASSERT_TRUE(consistent) << map_text(now) << "\nfrom " << map_text(from) << "\nto "
                            << map_text(to);
    // The next run starts from what this kill left.
    before = now;
  }
}

}  // namespace
}  // namespace pendravel::windows
