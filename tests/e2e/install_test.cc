// What `cmake --install` lays out: the program, its icon and its desktop entries.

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

  const std::string screensaver =
      read_text(prefix / "share" / "applications" / "screensavers" / "pendravel.desktop");
  EXPECT_NE(screensaver.find("\nName=Pendravel - Orlet\n"), std::string::npos) << screensaver;
  EXPECT_NE(screensaver.find("\nExec=pendravel /s\n"), std::string::npos) << screensaver;
  EXPECT_NE(screensaver.find("\nIcon=pendravel\n"), std::string::npos) << screensaver;

  const std::string settings =
      read_text(prefix / "share" / "applications" / "pendravel-settings.desktop");
  EXPECT_NE(settings.find("\nExec=pendravel /c\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\nIcon=pendravel\n"), std::string::npos) << settings;
}

}  // namespace
}  // namespace pendravel::e2e
