// The settings run: the dialog over the saved values, and what confirming it saves.

#include <fmt/format.h>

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

}  // namespace
}  // namespace pendravel::e2e
