/*
 * Tests the Win32-style registry calls, which keep keys and values in a hive file. Each
 * RegistryTest gets its own TempHive, and the helpers create and query wrap reg_create_key_ex and
 * the two-step reg_query_value_ex. The tests follow data of every type back through the file, the
 * size that query reports, the access each handle allows, matching of names in either letter case,
 * and the file's rights and temporary files. They also check that each call rereads a file another
 * process changed, the error texts, and that a corrupt, refused or unwritable hive file is read as
 * empty, reported and left untouched.
 */
#include "platform/registry/registry.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/registry/hive.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/temp_hive.h"
#include "platform/registry/utf16.h"
#include "support/log_capture.h"

namespace pendravel::registry {
namespace {

using namespace std::literals;

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::u16string_view kKey = u"Software\\Pendravel\\Orlet";

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::vector<std::uint8_t> sz(std::u16string_view text) {
  std::u16string units(text);
  units += u'\0';
  return utf16le_bytes(units);
}

// Creates or opens a key under HKEY_CURRENT_USER; a failure is recorded, but the test goes on with
// key as the call left it, nullptr unless it was filled.
HKEY create(std::u16string_view path = kKey, Access access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  Status status = reg_create_key_ex(HKEY_CURRENT_USER, path, u"", REG_OPTION_NON_VOLATILE, access,
                                    nullptr, &key, nullptr);
  EXPECT_TRUE(status.ok()) << status.text();
  return key;
}

// Type and bytes of a stored value; the defaulted == lets EXPECT_EQ compare whole results.
struct Stored {
  ValueType type = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const Stored&, const Stored&) = default;
};

// The first call passes no buffer to learn the size and type, and the second fills a buffer of
// that size; a failed first call, as for a missing value, gives nullopt.
std::optional<Stored> query(HKEY key, std::u16string_view name) {
  std::uint32_t size = 0;
  Stored stored;
  if (!reg_query_value_ex(key, name, &stored.type, nullptr, &size).ok()) return std::nullopt;
  stored.data.resize(size);
  Status status = reg_query_value_ex(key, name, &stored.type, stored.data.data(), &size);
  EXPECT_TRUE(status.ok()) << status.text();
  return stored;
}

class RegistryTest : public ::testing::Test {
 protected:
  // A fresh temporary hive for each test; hive_path() points to it while it lives, as the first
  // test checks.
  testing::TempHive hive_;
};

TEST_F(RegistryTest, HivePathFollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(hive_path().value(), hive_.path());
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CONFIG_HOME", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to HOME/.config; both
  // variables are then restored, XDG_CONFIG_HOME to the temp hive's root.
  EXPECT_EQ(hive_path().value(), "/home/someone/.config/pendravel/registry.reg");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", hive_.root().c_str(), 1);
}

TEST_F(RegistryTest, EveryTypeAndByteComesBackThroughTheFile) {
  std::vector<std::uint8_t> all;
  // All 256 byte values, in descending order.
  for (int i = 255; i >= 0; --i) all.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    std::u16string name;
    ValueType type;
    std::vector<std::uint8_t> data;
  };
  // Names with quotes, brackets, = and @ test quoting, and the empty name is the default value.
  // Types 12 and 0xFFFFFFFF are given as bare numbers. Texts of odd length, with an inner NUL or
  // with an unpaired surrogate must keep their exact bytes.
  const std::vector<Case> cases = {
      {u"text", REG_SZ, sz(u"#c0a242"sv)},
      {u"Größe", REG_SZ, sz(u"naïve \"quoted\" \\ 😀"sv)},
      {u"名前", REG_EXPAND_SZ, sz(u"%HOME%\\x"sv)},
      {u"multi", REG_MULTI_SZ, sz(u"one\0two\0"sv)},
      {u"text with nul", REG_SZ, sz(u"a\0b"sv)},
      {u"odd text", REG_SZ, bytes({0x41, 0x00, 0x42})},
      {u"bad surrogate", REG_SZ, bytes({0x00, 0xDC, 0, 0})},
      {u"dword", REG_DWORD, bytes({0xff, 0xff, 0xff, 0xff})},
      {u"short dword", REG_DWORD, bytes({7})},
      {u"big endian", REG_DWORD_BIG_ENDIAN, bytes({0, 0, 0, 0x5A})},
      {u"qword", REG_QWORD, bytes({1, 0, 0, 0, 0, 0, 0, 0x80})},
      {u"binary", REG_BINARY, all},
      {u"none", REG_NONE, {}},
      {u"link", REG_LINK, bytes({0x41, 0})},
      {u"resource list", REG_RESOURCE_LIST, bytes({9, 8, 7})},
      {u"type 12", 12, bytes({1})},
      {u"type ffffffff", 0xFFFFFFFFu, bytes({0, 0, 0})},
      {u"", REG_SZ, sz(u"the default value"sv)},
      {u"= [x] \"@\"", REG_BINARY, bytes({0x3d})},
  };
  HKEY key = create();
  for (const auto& c : cases) {
    Status status = reg_set_value_ex(key, c.name, c.type, c.data);
    ASSERT_TRUE(status.ok()) << status.text();
  }
  // Closing and reopening read-only shows that the values come from the file, not from this
  // handle.
  ASSERT_TRUE(reg_close_key(key).ok());

  // A fresh handle reads the file again.
  ASSERT_TRUE(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(utf16_to_utf8_lossy(c.name));
    EXPECT_EQ(query(key, c.name), (Stored{c.type, c.data}));
  }
  reg_close_key(key);

  auto parsed = Hive::parse(hive_.read());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const HiveKey* stored = parsed->find_key(u"HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet");
  ASSERT_NE(stored, nullptr);
  // One value per case: no two names were merged by case folding.
  ASSERT_EQ(stored->values.size(), cases.size());
  // Texts and dwords are stored plainly, with quotes and backslashes escaped, and an unknown type
  // goes to hex(ffffffff).
  EXPECT_THAT(hive_.read(), HasSubstr("\n\"text\"=\"#c0a242\"\n"));
  EXPECT_THAT(hive_.read(), HasSubstr("\n\"dword\"=dword:ffffffff\n"));
  EXPECT_THAT(hive_.read(), HasSubstr("\n\"Größe\"=\"naïve \\\"quoted\\\" \\\\ 😀\"\n"));
  EXPECT_THAT(hive_.read(), HasSubstr("\n\"type ffffffff\"=hex(ffffffff):00,00,00\n"));
}

TEST_F(RegistryTest, QueryReportsTheRoomNeeded) {
  HKEY key = create();
  std::vector<std::uint8_t> data(3000, 0x61);
  ASSERT_TRUE(reg_set_value_ex(key, u"long", REG_BINARY, data).ok());

  // A 2048-byte buffer for 3000 bytes gives ERROR_MORE_DATA, with size set to the 3000 needed and
  // type still filled in.
  std::vector<std::uint8_t> buffer(2048);
  std::uint32_t size = 2048;
  ValueType type = 0;
  EXPECT_EQ(reg_query_value_ex(key, u"long", &type, buffer.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(type, REG_BINARY);

  buffer.resize(size);
  // Value names match in either letter case.
  EXPECT_TRUE(reg_query_value_ex(key, u"LONG", &type, buffer.data(), &size).ok());
  EXPECT_EQ(buffer, data);

  size = 0;
  // With no buffer, the call succeeds and reports only the size; a buffer without a size pointer
  // gives ERROR_INVALID_PARAMETER.
  EXPECT_TRUE(reg_query_value_ex(key, u"long", nullptr, nullptr, &size).ok());
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(reg_query_value_ex(key, u"long", nullptr, buffer.data(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg_query_value_ex(key, u"missing", &type, buffer.data(), &size), ERROR_FILE_NOT_FOUND);
  reg_close_key(key);
}

TEST_F(RegistryTest, KeysOpenCreateAndCheckAccess) {
  HKEY key = nullptr;
  // A failed open creates no file.
  EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(hive_.exists());

  Disposition disposition{};
  ASSERT_TRUE(reg_create_key_ex(HKEY_CURRENT_USER, kKey, u"", REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, &disposition)
                  .ok());
  EXPECT_EQ(disposition, Disposition::REG_CREATED_NEW_KEY);
  reg_close_key(key);
  // The same path in other letters opens the existing key.
  ASSERT_TRUE(reg_create_key_ex(HKEY_CURRENT_USER, u"software\\PENDRAVEL\\orlet", u"",
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                &disposition)
                  .ok());
  EXPECT_EQ(disposition, Disposition::REG_OPENED_EXISTING_KEY);
  reg_close_key(key);

  // Keys above a created one exist too; a subkey opens relative to its parent.
  HKEY parent = nullptr;
  ASSERT_TRUE(
      reg_open_key_ex(HKEY_CURRENT_USER, u"Software\\Pendravel", 0, KEY_READ, &parent).ok());
  ASSERT_TRUE(reg_open_key_ex(parent, u"Orlet", 0, KEY_READ, &key).ok());
  // A parent opened with KEY_READ cannot have subkeys created under it.
  EXPECT_EQ(reg_create_key_ex(parent, u"Other", u"", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);

  // A read-only handle cannot change values; a write-only one cannot read them.
  EXPECT_EQ(reg_set_value_ex(key, u"a", REG_DWORD, bytes({1, 0, 0, 0})), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg_delete_value(key, u"a"), ERROR_ACCESS_DENIED);
  reg_close_key(key);
  reg_close_key(parent);
  // KEY_SET_VALUE alone allows setting values but not querying them.
  key = create(kKey, KEY_SET_VALUE);
  EXPECT_TRUE(reg_set_value_ex(key, u"a", REG_DWORD, bytes({1, 0, 0, 0})).ok());
  std::uint32_t size = 0;
  EXPECT_EQ(reg_query_value_ex(key, u"a", nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  reg_close_key(key);

  // A leading backslash or an empty step between two backslashes is a bad path, and volatile keys
  // are not supported.
  EXPECT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, u"\\Software", u"", 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, u"a\\\\b", u"", 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, u"Volatile", u"", REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_NOT_SUPPORTED);
  // Closing null is an invalid handle, while the predefined root closes successfully both times.
  EXPECT_EQ(reg_close_key(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(reg_close_key(HKEY_CURRENT_USER).ok());
  EXPECT_TRUE(reg_close_key(HKEY_CURRENT_USER).ok());
}

TEST_F(RegistryTest, DeleteRemovesAValueAndReportsAMissingOne) {
  HKEY key = create();
  ASSERT_TRUE(reg_set_value_ex(key, u"size", REG_DWORD, bytes({90, 0, 0, 0})).ok());
  ASSERT_TRUE(reg_set_value_ex(key, u"other", REG_DWORD, bytes({1, 0, 0, 0})).ok());
  // Delete matches in either case; a second delete finds nothing, and the other value is
  // untouched.
  EXPECT_TRUE(reg_delete_value(key, u"SIZE").ok());
  EXPECT_EQ(reg_delete_value(key, u"size"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(key, u"size"), std::nullopt);
  EXPECT_EQ(query(key, u"other"), (Stored{REG_DWORD, bytes({1, 0, 0, 0})}));
  reg_close_key(key);
}

TEST_F(RegistryTest, ValuesKeepTheSpellingTheyWereFirstStoredWith) {
  HKEY key = create();
  ASSERT_TRUE(reg_set_value_ex(key, u"Seconds", REG_DWORD, bytes({1, 0, 0, 0})).ok());
  ASSERT_TRUE(reg_set_value_ex(key, u"seconds", REG_DWORD, bytes({0, 0, 0, 0})).ok());
  reg_close_key(key);
  // The later write changed the data to 0, but the first spelling stays.
  EXPECT_THAT(hive_.read(), HasSubstr("\"Seconds\"=dword:00000000\n"));
  EXPECT_THAT(hive_.read(), Not(HasSubstr("\"seconds\"")));
}

TEST_F(RegistryTest, HiveFileIsOnlyForItsUser) {
  HKEY key = create();
  reg_close_key(key);
  struct stat st;
  ASSERT_EQ(::stat(hive_.path().c_str(), &st), 0);
  // The hive is 0600 and its folder 0700, so only the owner may read the file or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(hive_.folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryTest, AStaleTemporaryFileGoesAtTheNextWrite) {
  HKEY key = create();
  hive_.write(hive_.read());
  {
    // This file stands for a temporary file that a killed writer left; the next write must remove
    // it.
    std::ofstream stale(hive_.folder() + "/registry.reg.tmp-abc123");
    stale << "half a hive";
  }
  ASSERT_TRUE(reg_set_value_ex(key, u"a", REG_DWORD, bytes({1, 0, 0, 0})).ok());
  reg_close_key(key);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(hive_.folder())) {
    names.push_back(entry.path().filename().string());
  }
  // Only the hive remains after the write.
  EXPECT_EQ(names, std::vector<std::string>{"registry.reg"});
}

TEST_F(RegistryTest, ReadsSeeTheFileAsAnotherWriterLeftIt) {
  HKEY key = create();
  ASSERT_TRUE(reg_set_value_ex(key, u"size", REG_DWORD, bytes({90, 0, 0, 0})).ok());
  EXPECT_EQ(query(key, u"size"), (Stored{REG_DWORD, bytes({90, 0, 0, 0})}));
  // Another process replaces the file with one of the same length.
  std::string text = hive_.read();
  // 0x5a is 90; replacing it with 0x50 (80) keeps the file's length, so a reader that judged
  // freshness by size alone would not notice the change.
  std::size_t at = text.find("dword:0000005a");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "dword:00000050");
  hive_.write(text);
  EXPECT_EQ(query(key, u"size"), (Stored{REG_DWORD, bytes({80, 0, 0, 0})}));
  // And a write of this process starts from that file.
  ASSERT_TRUE(reg_set_value_ex(key, u"seconds", REG_DWORD, bytes({1, 0, 0, 0})).ok());
  // size is still 80: the write started from the changed file, not from what this process last
  // saw.
  EXPECT_EQ(query(key, u"size"), (Stored{REG_DWORD, bytes({80, 0, 0, 0})}));
  reg_close_key(key);
}

TEST(ErrorText, UsesTheWin32WordingWithTheCode) {
  struct Case {
    ErrorCode code;
    std::string_view text;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully. (os error 0)"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified. (os error 2)"},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified. (os error 3)"},
      {ERROR_ACCESS_DENIED, "Access is denied. (os error 5)"},
      {ERROR_INVALID_DRIVE, "The system cannot find the drive specified. (os error 15)"},
      {ERROR_BAD_NETPATH, "The network path was not found. (os error 53)"},
      {ERROR_BAD_NET_NAME, "The network name cannot be found. (os error 67)"},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect. (os error 87)"},
      {ERROR_DISK_FULL, "There is not enough space on the disk. (os error 112)"},
      {ERROR_BAD_FILE_TYPE,
       "The file type being saved or retrieved has been blocked. (os error 222)"},
      {ERROR_MORE_DATA, "More data is available. (os error 234)"},
      {ERROR_BADDB, "The configuration registry database is corrupt. (os error 1009)"},
      {ERROR_KEY_DELETED,
       "Illegal operation attempted on a registry key that has been marked for deletion. (os "
       "error 1018)"},
  };
  for (const auto& c : cases) {
    // Each code's text is the Win32 message followed by (os error N); any extra detail is appended
    // after a colon.
    EXPECT_EQ(Status(c.code).text(), c.text);
  }
  EXPECT_EQ(Status(ERROR_BADDB, "why").text(),
            "The configuration registry database is corrupt. (os error 1009): why");
  // errno values map to registry error codes.
  EXPECT_EQ(error_from_errno(EACCES), ERROR_ACCESS_DENIED);
  EXPECT_EQ(error_from_errno(ENOSPC), ERROR_DISK_FULL);
}

TEST_F(RegistryTest, CorruptHiveIsKeptByteForByteAndReported) {
  HKEY key = create();
  ASSERT_TRUE(reg_set_value_ex(key, u"size", REG_DWORD, bytes({90, 0, 0, 0})).ok());
  const std::string corrupt =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\n"
      "\"size\"=dword:0000005a\n\"hourcolor\"=\"#ff00\n\x01\xff";
  hive_.write(corrupt);

  testing::LogCapture capture;
  // Reading sees an empty hive.
  HKEY reader = nullptr;
  // Read as empty: opening fails, the second time too, and a handle made before the file went bad
  // gets ERROR_KEY_DELETED.
  EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &reader), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &reader), ERROR_FILE_NOT_FOUND);
  std::uint32_t size = 0;
  EXPECT_EQ(reg_query_value_ex(key, u"size", nullptr, nullptr, &size), ERROR_KEY_DELETED);

  // Writing refuses, naming the file.
  Status set = reg_set_value_ex(key, u"size", REG_DWORD, bytes({80, 0, 0, 0}));
  // Writes fail with ERROR_BADDB naming the file and the line, and delete and create are refused
  // the same way.
  EXPECT_EQ(set, ERROR_BADDB);
  EXPECT_THAT(set.text(), StartsWith("The configuration registry database is corrupt. (os error "
                                     "1009): " +
                                     hive_.path() + " does not parse (line 5: "));
  EXPECT_EQ(reg_delete_value(key, u"size"), ERROR_BADDB);
  HKEY created = nullptr;
  EXPECT_EQ(reg_create_key_ex(HKEY_CURRENT_USER, u"Software\\Other", u"", 0, KEY_ALL_ACCESS,
                              nullptr, &created, nullptr),
            ERROR_BADDB);
  reg_close_key(key);

  // The corrupt file is left byte for byte.
  EXPECT_EQ(hive_.read(), corrupt);
  std::vector<std::string> warnings;
  for (const auto& line : capture.lines()) {
    if (line.starts_with("warning")) warnings.push_back(line);
  }
  // Only one warning for all the reads and writes above.
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(capture.lines());
  EXPECT_EQ(warnings[0], "warning pendravel_platform::registry: Registry file " + hive_.path() +
                             " does not parse (line 5: a quoted text has no closing '\"'); "
                             "reading it as empty and leaving it as it is");
}

// A hive file that could hang or swamp the reader (a FIFO, a device, a file above the size
// limit, a folder) is refused before it is read: reading sees an empty hive and reports why
// once, writing is refused with the reason, and the file is left as it is.
TEST(RefusedHiveFile, ReadsAsEmptyIsReportedOnceAndIsKept) {
  // An open that waits for a FIFO's writer would hang the test: the alarm ends it instead.
  ::alarm(60);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string reason;  // "{}" stands for the path
  };
  const Case cases[] = {
      {"a FIFO without a writer",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "'{}' is not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "'{}' is not a regular file"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "'{}' is not a regular file"},
      {"a file above the limit (sparse)",
       [](const std::string& p) {
         { std::ofstream create(p); }
         // Extends an empty file to one byte above the limit without writing its bytes.
         std::filesystem::resize_file(p, kMaxHiveFileBytes + 1);
       },
       fmt::format("'{{}}' is {} bytes, above the limit of {} bytes for the option store",
                   kMaxHiveFileBytes + 1, kMaxHiveFileBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHive hive;
    std::filesystem::create_directories(hive.folder());
    c.make(hive.path());
    struct stat before = {};
    // lstat looks at the path itself, so for the link case it is the link that is compared, not
    // /dev/zero.
    ASSERT_EQ(::lstat(hive.path().c_str(), &before), 0);
    std::string reason = c.reason;
    reason.replace(reason.find("{}"), 2, hive.path());

    testing::LogCapture capture;
    HKEY key = nullptr;
    // Both opens read the hive as empty.
    EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    Status created = reg_create_key_ex(HKEY_CURRENT_USER, kKey, u"", REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Create, which has to write, is refused with ERROR_CANTREAD and the reason.
    EXPECT_EQ(created, ERROR_CANTREAD);
    EXPECT_EQ(created.text(),
              "The configuration registry key could not be read. (os error 1012): " + reason +
                  "; it is left as it is");
    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
      if (line.starts_with("warning")) warnings.push_back(line);
    }
    // Exactly one warning over the two opens and the create.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "warning pendravel_platform::registry: Registry file refused: " +
                            reason + "; reading it as empty and leaving it as it is"});

    struct stat after = {};
    ASSERT_EQ(::lstat(hive.path().c_str(), &after), 0);
    // The same inode, mode, size and modification time show that the file was neither replaced nor
    // written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  ::alarm(0);
}

// Runs body as a user that cannot write the hive's folder (root is let through everywhere, so
// a root test gives up its rights first) and gives body's result.
int run_without_write_rights(const testing::TempHive& hive, const std::function<int()>& body) {
  // The folder is made while write rights remain; the root stays listable, and the folder gets
  // read and search rights only.
  std::filesystem::create_directories(hive.folder());
  ::chmod(hive.root().c_str(), 0755);
  ::chmod(hive.folder().c_str(), 0555);
  return testing::run_in_child([&] {
    // setgid comes before setuid, since a process that has given up root can no longer change its
    // group; code 100 means the rights could not be dropped, and the caller then skips.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
    return body();
  });
}

TEST_F(RegistryTest, AKeyThatCannotBeCreatedWritesNothing) {
  int code = run_without_write_rights(hive_, [] {
    HKEY key = nullptr;
    Status status = reg_create_key_ex(HKEY_CURRENT_USER, kKey, u"", REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Create must fail with exactly the access-denied text.
    if (status.text() != "Access is denied. (os error 5)") return 1;
    return 0;
  });
  if (code == 100) GTEST_SKIP() << "this root cannot give up its rights";
  EXPECT_EQ(code, 0);
  // Not even a temporary file was left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(hive_.folder()));
}

}  // namespace
}  // namespace pendravel::registry
