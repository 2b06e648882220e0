// The option values of a run: saved in the hive, given on the command line, or the defaults.

#include <fmt/format.h>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

constexpr unsigned kWidth = 1024;
constexpr unsigned kHeight = 768;

// The face's outer edge at a size in percent: half the fitted square.
double radius_at(double percent) { return std::round(kHeight * percent / 100.0) / 2.0; }

struct Shown {
  double outer_radius = 0;
  bool seconds_band = false;
};

// Runs the built-in face with these saved values and arguments and reads the face off the
// screen.
// `percent` is the size the face should have, `expected_radius` its outer edge.
Shown run_face(const std::vector<std::string>& saved, const std::vector<std::string>& args,
               double percent, double expected_radius) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  if (!saved.empty()) sandbox.save_values(saved);
  Program run(server, sandbox, {.args = args});
  Shown shown;
  if (run.wait_for_clock_window() == 0) {
    ADD_FAILURE() << run.log();
    return shown;
  }
  Screenshot shot = wait_for_screenshot(server, server.root(), [&](const Screenshot& s) {
    return std::abs(outer_radius(s, kWidth / 2.0, kHeight / 2.0) - expected_radius) <= 3.0;
  });
  shown.outer_radius = outer_radius(shot, kWidth / 2.0, kHeight / 2.0);
  // The seconds band's middle: 240 of the drawing's 515 units.
  const double seconds_radius = 240.0 / 515.0 * 2 * radius_at(percent);
  size_t bright = 0;
  for (int a = 0; a < 360; ++a) {
    const double r = a * 3.14159265358979 / 180;
    bright += shot.bright_at(static_cast<int>(kWidth / 2.0 + seconds_radius * std::sin(r)),
                             static_cast<int>(kHeight / 2.0 - seconds_radius * std::cos(r)));
  }
  // Without the seconds band the outer radius is the minutes band's.
  shown.seconds_band = bright > 300;
  EXPECT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  return shown;
}

struct SizeCase {
  const char* name;
  std::vector<std::string> saved;
  std::vector<std::string> args;
  double percent;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class Size : public ::testing::TestWithParam<SizeCase> {};

// The size comes from the command line, then the hive, then the default.
TEST_P(Size, FollowsTheSettingsRoad) {
  const SizeCase& c = GetParam();
  Shown shown = run_face(c.saved, c.args, c.percent, radius_at(c.percent));
  EXPECT_NEAR(shown.outer_radius, radius_at(c.percent), 3.0);
  EXPECT_TRUE(shown.seconds_band);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Size,
    ::testing::Values(
        SizeCase{"default", {}, {"/s"}, 90}, SizeCase{"switch", {}, {"/s", "--size", "80"}, 80},
        SizeCase{"saved", {"\"size\"=dword:00000050"}, {"/s"}, 80},
        SizeCase{"switch_over_saved", {"\"size\"=dword:00000050"}, {"/s", "--size", "60"}, 60},
        SizeCase{"saved_text_is_no_number", {"\"size\"=\"80\""}, {"/s"}, 90},
        SizeCase{"out_of_range_switch", {}, {"/s", "--size", "120"}, 90}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, SecondsFalseDrawsNoSecondsBand) {
  Shown shown = run_face({"\"seconds\"=dword:00000001"}, {"/s", "--seconds", "false"}, 90,
                         radius_at(90) * 198.5 / 257.5);
  EXPECT_FALSE(shown.seconds_band);
  // The minutes band is the outermost now: 198.5 of the 257.5 units.
  EXPECT_NEAR(shown.outer_radius, radius_at(90) * 198.5 / 257.5, 3.0);
}

}  // namespace
}  // namespace pendravel::e2e
