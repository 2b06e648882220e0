// The settings run: the dialog over the saved values, and what confirming it saves.

#include <fmt/format.h>
#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

// Confirms the dialog with Enter once it is on screen.
void confirm_dialog(const XServer& server, Program& run) {
  ::Window dialog = server.wait_for_window("Orlet Settings");
  ASSERT_NE(dialog, 0u) << run.log();
  ASSERT_EQ(xdotool(server, fmt::format("windowfocus --sync {} key Return", dialog)), 0);
}

class SettingsDialog : public ::testing::TestWithParam<std::string> {};

TEST_P(SettingsDialog, EnterSavesTheValuesShown) {
  XServer server(800, 600);
  Sandbox sandbox;
  sandbox.save_values({"\"size\"=dword:00000046", "\"hourcolor\"=\"#ff0000\""});
  Program run(server, sandbox, {.args = {GetParam()}});
  confirm_dialog(server, run);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  const std::string hive = sandbox.read(sandbox.hive());
  EXPECT_NE(hive.find("\"seconds\"=dword:00000001"), std::string::npos) << hive;
  EXPECT_NE(hive.find("\"size\"=dword:00000046"), std::string::npos) << hive;
  EXPECT_NE(hive.find("\"hourcolor\"=\"#ff0000\""), std::string::npos) << hive;
  // Colours equal to their defaults are not stored.
  EXPECT_EQ(hive.find("\"minutecolor\""), std::string::npos) << hive;
  EXPECT_EQ(count_lines(run.log(), "ERROR"), 0u) << run.log();
}

INSTANTIATE_TEST_SUITE_P(Switches, SettingsDialog, ::testing::Values("/c", "/C:1234"),
                         [](const auto& info) { return fmt::format("case{}", info.index); });

TEST(SettingsDialogSave, AHiveThatCannotBeWrittenIsReported) {
  XServer server(800, 600);
  Sandbox sandbox;
  // The hive's folder is a plain file: nothing can be made inside it, whoever runs the test.
  sandbox.write(sandbox.config_home() / "pendravel", "not a folder\n");
  Program run(server, sandbox, {.args = {"/c"}});
  confirm_dialog(server, run);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "ERROR pendravel_windows] Cannot save settings: "), 1u)
      << run.log();
}

// A session bus of the test's own, started with the sandbox as its home: the services it starts
// on demand (dconf's, which keeps GSettings for a desktop) store what they are given there.
class SessionBus {
 public:
  explicit SessionBus(const Sandbox& sandbox) {
    const auto dir = sandbox.dir() / "bus";
    std::filesystem::create_directories(dir);
    const auto out = dir / "address";
    int status = shell(fmt::format(
        "env -i PATH=\"$PATH\" HOME='{0}' XDG_CONFIG_HOME='{1}' XDG_RUNTIME_DIR='{2}' "
        "dbus-daemon --session --fork --print-address=1 --print-pid=1 >'{3}'",
        sandbox.dir().string(), sandbox.config_home().string(), dir.string(), out.string()));
    EXPECT_EQ(status, 0) << "dbus-daemon did not start";
    std::ifstream in(out);
    std::getline(in, address_);
    in >> pid_;
  }
  ~SessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// Every file under the sandbox but the bus's own, relative to it, one a line.
std::string sandbox_files(const Sandbox& sandbox) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.dir())) {
    auto relative = std::filesystem::relative(entry.path(), sandbox.dir()).string();
    if (relative.rfind("bus", 0) == 0 || entry.is_directory()) continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return fmt::format("{}", fmt::join(files, "\n"));
}

// Lines that GLib, GTK or dconf print on the standard error stream, one a line.
std::string toolkit_warnings(const std::string& text) {
  constexpr std::array<const char*, 6> kMarks = {"-WARNING", "-CRITICAL", "Gtk-",
                                                 "Gdk-",     "GLib-",     "dconf"};
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (const char* mark : kMarks) {
      if (line.find(mark) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
  }
  return found;
}

// Waits until no viewable window has that title; false after the time-out.
bool wait_until_gone(const XServer& server, const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (xdotool(server, fmt::format("search --onlyvisible --name '^{}$'", title)) != 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The colour chooser keeps its state in the program: nothing of it reaches the user's settings
// store (here a session bus of the test's own with dconf behind it, as on a desktop), and
// without a session bus nothing is printed about one. The environment chooses no settings
// backend: the program does.
TEST(SettingsDialogChooser, KeyboardUseStoresNothingOutsideTheProgram) {
  struct Case {
    const char* name;
    bool with_bus;
  };
  for (const Case c : {Case{"a session bus", true}, Case{"no session bus", false}}) {
    SCOPED_TRACE(c.name);
    XServer server(800, 600);
    Sandbox sandbox;
    std::optional<SessionBus> bus;
    if (c.with_bus) bus.emplace(sandbox);
    RunOptions options{.args = {"/c"}};
    options.env = {{"GSETTINGS_BACKEND", ""},
                   {"HOME", sandbox.dir().string()},
                   {"XDG_RUNTIME_DIR", (sandbox.dir() / "runtime").string()},
                   {"DBUS_SESSION_BUS_ADDRESS", bus ? bus->address() : ""}};
    std::filesystem::create_directories(sandbox.dir() / "runtime");
    Program run(server, sandbox, options);
    ::Window dialog = server.wait_for_window("Orlet Settings");
    ASSERT_NE(dialog, 0u) << run.log();
    // From "Seconds" to the first row's field and its "Choose...", which Space presses.
    ASSERT_EQ(xdotool(server, fmt::format("windowfocus --sync {} key Tab Tab space", dialog)), 0);
    ::Window chooser = server.wait_for_window("Color");
    ASSERT_NE(chooser, 0u) << run.log();
    // It opens on black, the last of the dark greys; two up is #3d3846.
    ASSERT_EQ(xdotool(server, fmt::format("windowfocus --sync {} key Up Up Return", chooser)), 0);
    ASSERT_TRUE(wait_until_gone(server, "Color"));
    ASSERT_EQ(xdotool(server, fmt::format("windowfocus --sync {} key Return", dialog)), 0);
    EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
    const std::string hive = sandbox.read(sandbox.hive());
    EXPECT_NE(hive.find("\"hourcolor\"=\"#3d3846\""), std::string::npos) << hive;
    EXPECT_EQ(toolkit_warnings(run.stderr_text()), "");
    EXPECT_EQ(sandbox_files(sandbox), "config/pendravel/registry.reg\npendravel.log\nstderr.txt");
  }
}

}  // namespace
}  // namespace pendravel::e2e
