// What `cmake --install` lays out: the program, its icon and its desktop entries.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What desktop-file-validate says of an entry (its output, hints included, each line without the
// path it begins with) and its exit status.
std::string validate_desktop_entry(const std::filesystem::path& path) {
  std::string command = "desktop-file-validate '" + path.string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run desktop-file-validate";
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  std::string text;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::string prefix = path.string() + ": ";
    text += (line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line) + "\n";
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text + "exit status " + std::to_string(code);
}

TEST(Install, TheProgramItsIconAndItsDesktopEntries) {
  const std::filesystem::path prefix = PENDRAVEL_INSTALLED_PREFIX;
  const auto program = prefix / "bin" / "pendravel";
  ASSERT_TRUE(std::filesystem::exists(program));
  EXPECT_NE(std::filesystem::status(program).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);

  // A PNG of 512 x 512 pixels: the signature, then the IHDR chunk's width and height.
  const std::string icon =
      read_text(prefix / "share" / "icons" / "hicolor" / "512x512" / "apps" / "pendravel.png");
  ASSERT_GE(icon.size(), 24u);
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(icon.substr(12, 4), "IHDR");
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\x02\0\0\0\x02\0", 8));

  // The screensaver daemons run programs from their folder of screensaver programs only: the
  // program is there too (the same file), and the screensaver entry names it there, started as
  // xscreensaver starts its programs.
  const auto hack = prefix / "libexec" / "xscreensaver" / "pendravel";
  ASSERT_TRUE(std::filesystem::is_regular_file(hack));
  EXPECT_EQ(read_text(hack), read_text(program));
  const std::string screensaver =
      read_text(prefix / "share" / "applications" / "screensavers" / "pendravel.desktop");
  EXPECT_NE(screensaver.find("\nName=Pendravel - Orlet\n"), std::string::npos) << screensaver;
  EXPECT_NE(screensaver.find("\nExec=" + hack.string() + " --root\n"), std::string::npos)
      << screensaver;
  EXPECT_NE(screensaver.find("\nTryExec=" + hack.string() + "\n"), std::string::npos)
      << screensaver;
  EXPECT_NE(screensaver.find("\nIcon=pendravel\n"), std::string::npos) << screensaver;
  // Screensaver is a reserved category: the entry names the desktops that list such entries,
  // and is not hidden, as their lists of screensavers leave out hidden entries.
  EXPECT_NE(screensaver.find("\nCategories=Screensaver;\nOnlyShowIn=MATE;XFCE;\n"),
            std::string::npos)
      << screensaver;
  EXPECT_EQ(screensaver.find("\nNoDisplay="), std::string::npos) << screensaver;

  const std::string settings =
      read_text(prefix / "share" / "applications" / "pendravel-settings.desktop");
  EXPECT_NE(settings.find("\nExec=pendravel /c\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\nIcon=pendravel\n"), std::string::npos) << settings;
}

// Both entries pass the freedesktop validator. Its one hint, that the screensaver has no main
// category, is as meant: menus file the Screensaver category apart from the main ones.
TEST(Install, TheDesktopEntriesValidate) {
  const std::filesystem::path applications =
      std::filesystem::path(PENDRAVEL_INSTALLED_PREFIX) / "share" / "applications";
  EXPECT_EQ(validate_desktop_entry(applications / "screensavers" / "pendravel.desktop"),
            "hint: value \"Screensaver;\" for key \"Categories\" in group \"Desktop Entry\" "
            "does not contain a registered main category; application might only show up in a "
            "\"catch-all\" section of the application menu\n"
            "exit status 0");
  EXPECT_EQ(validate_desktop_entry(applications / "pendravel-settings.desktop"), "exit status 0");
}

}  // namespace
}  // namespace pendravel::e2e
