/*
 * Tests how the program reads its command line: choose_run_mode picks a mode from the whole
 * argument list, mode_key reduces a switch to the part compared, and parse_window_handle and
 * parse_daemon_window read window numbers. Mode cases cover slash and dash switches, colon
 * suffixes, face files and folders on disk, and the arguments other screensaver hosts pass. Number
 * cases mark out accepted forms, signs, whitespace, prefixes and the edge of the 64-bit range.
 */
#include "run_mode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pendravel::windows {
namespace {

TEST(RunMode, FromTheFirstArgument) {
  // A folder of the test's own with an existing face file, a text file and a folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("run_mode_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "faces");
  std::ofstream(dir / "clock.SVG") << "<svg/>";
  std::ofstream(dir / "notes.txt") << "notes";
  const std::string d = dir.string() + "/";

  struct Case {
    std::vector<std::string> args;
    RunMode expected;
  };
  // The cases show that no argument, an unknown switch or "/sx" gives Screensaver, and that
  // switches count with '/' or '-', in any case, with or without a ":" suffix. A name ending in
  // lowercase .svg or .swf, even "C:\\..." whose key is "c", gives ClockFile. "a.SVG" gives
  // ClockFile only when the path exists, and so does any existing file or folder, whatever its
  // extension. A missing path, --size and --root all stay Screensaver.
  const Case cases[] = {
      {{"pendravel"}, RunMode::Screensaver},
      {{"pendravel", "/s"}, RunMode::Screensaver},
      {{"pendravel", "/S"}, RunMode::Screensaver},
      {{"pendravel", "-s"}, RunMode::Screensaver},
      {{"pendravel", "/s:1"}, RunMode::Screensaver},
      {{"pendravel", "/s:"}, RunMode::Screensaver},
      {{"pendravel", "/c"}, RunMode::Settings},
      {{"pendravel", "/C:1234"}, RunMode::Settings},
      {{"pendravel", "-c"}, RunMode::Settings},
      {{"pendravel", "/p", "123"}, RunMode::Preview},
      {{"pendravel", "/p:1234"}, RunMode::Preview},
      {{"pendravel", "-P"}, RunMode::Preview},
      {{"pendravel", "/x"}, RunMode::Screensaver},
      {{"pendravel", "hello"}, RunMode::Screensaver},
      {{"pendravel", ""}, RunMode::Screensaver},
      {{"pendravel", "/sx"}, RunMode::Screensaver},
      {{"pendravel", "C:\\faces\\a.svg"}, RunMode::ClockFile},
      {{"pendravel", "a.swf"}, RunMode::ClockFile},
      {{"pendravel", ".svg"}, RunMode::ClockFile},
      {{"pendravel", "a.SVG"}, RunMode::Screensaver},
      {{"pendravel", d + "clock.SVG"}, RunMode::ClockFile},
      {{"pendravel", d + "notes.txt"}, RunMode::ClockFile},
      {{"pendravel", d + "faces"}, RunMode::ClockFile},
      {{"pendravel", d + "missing.txt"}, RunMode::Screensaver},
      {{"pendravel", "--size", "80"}, RunMode::Screensaver},
      // xscreensaver's way of starting its programs.
      {{"pendravel", "--root"}, RunMode::Screensaver},
      {{"pendravel", "-root"}, RunMode::Screensaver},
      {{"pendravel", "--root", "--size", "80"}, RunMode::Screensaver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(choose_run_mode(c.args), c.expected);
  }
  std::filesystem::remove_all(dir);
}

TEST(ModeKey, CutAtTheFirstColonAndLowerCased) {
  // Lowercasing reaches beyond ASCII (À to à), and an invalid byte becomes U+FFFD. A drive path
  // gives "c", the same key as the settings switch.
  EXPECT_EQ(mode_key("/C:1234"), "/c");
  EXPECT_EQ(mode_key("/S"), "/s");
  EXPECT_EQ(mode_key("ÀB:C"), "àb");
  EXPECT_EQ(mode_key("C:\\faces\\a.svg"), "c");
  EXPECT_EQ(mode_key("\xff/S"), "\xef\xbf\xbd/s");
}

TEST(WindowHandle, DecimalWithAnOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  };
  // Surrounding whitespace and one leading '+' are allowed, and only decimal digits count, up to
  // UINT64_MAX; one past it, a '-', hex, inner spaces or a second sign give nullopt.
  const Case cases[] = {
      {"1234", 1234},
      {"+1234", 1234},
      {" 1234 ", 1234},
      {"\t+77\n", 77},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_window_handle(c.text), c.expected);
  }
}

// As xscreensaver ("0x%lX") and mate-screensaver write it, and in decimal.
TEST(DaemonWindow, DecimalOrHexadecimal) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  };
  // Decimal or 0x/0X hex, both up to UINT64_MAX, with surrounding spaces; no sign, no hex digits
  // without the prefix, and nothing between the prefix and the digits. Blank text gives nullopt.
  const Case cases[] = {
      {"1234", 1234},
      {"0x1A00005", 0x1A00005},
      {"0X1a00005", 0x1A00005},
      {" 0x20 ", 0x20},
      {"0", 0},
      {"0x0", 0},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      {"0x10000000000000000", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0x", std::nullopt},
      {"x10", std::nullopt},
      {"0x1g", std::nullopt},
      {"1a", std::nullopt},
      {"+12", std::nullopt},
      {"-12", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"0x 1", std::nullopt},
      {"window", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_daemon_window(c.text), c.expected);
  }
}

}  // namespace
}  // namespace pendravel::windows
