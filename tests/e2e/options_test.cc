// The option values of a run: saved in the hive, given on the command line, or the defaults.

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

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
  std::string log;
  std::size_t peak_memory_kib = 0;  // by the time the face was read off the screen
};

// Runs the built-in face with the configuration folder as `prepare` leaves it and these
// arguments, and reads the face off the screen.
// `percent` is the size the face should have, `expected_radius` its outer edge.
Shown run_face(const std::function<void(const Sandbox&)>& prepare,
               const std::vector<std::string>& args, double percent, double expected_radius) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  prepare(sandbox);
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
  shown.peak_memory_kib = run.peak_memory_kib().value_or(0);
  EXPECT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  shown.log = run.log();
  return shown;
}

// The same with these lines saved under the product's key.
Shown run_face(const std::vector<std::string>& saved, const std::vector<std::string>& args,
               double percent, double expected_radius) {
  return run_face(
      [&](const Sandbox& sandbox) {
        if (!saved.empty()) sandbox.save_values(saved);
      },
      args, percent, expected_radius);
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

// Store files that would hang the start (a FIFO), never end (a link to /dev/zero) or swamp it (a
// sparse file of 1 GiB): each is refused before it is read.
struct RefusedStore {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  std::filesystem::file_type type;  // what the path names, before and after the run
  const char* reason;               // "{}" stands for the path
};

const RefusedStore kRefusedStores[] = {
    {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     std::filesystem::file_type::fifo, "'{}' is not a regular file"},
    {"a link to /dev/zero",
     [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
     std::filesystem::file_type::symlink, "'{}' is not a regular file"},
    {"a file of 1 GiB",
     [](const std::filesystem::path& p) {
       { std::ofstream create(p); }
       std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
     },
     std::filesystem::file_type::regular,
     "'{}' is 1073741824 bytes, above the limit of 16777216 bytes for the option store"},
};

std::string reason_for(const RefusedStore& store, const Sandbox& sandbox) {
  return fmt::format(fmt::runtime(store.reason), sandbox.hive().string());
}

void make_store(const RefusedStore& store, const Sandbox& sandbox) {
  std::filesystem::create_directories(sandbox.hive().parent_path());
  store.make(sandbox.hive());
}

// The clock runs with the defaults, says why, and stays small: far below what reading the
// file through would take.
TEST(RefusedStore, TheClockRunsWithTheDefaults) {
  for (const RefusedStore& store : kRefusedStores) {
    SCOPED_TRACE(store.name);
    std::string reason;
    Shown shown = run_face(
        [&](const Sandbox& sandbox) {
          make_store(store, sandbox);
          reason = reason_for(store, sandbox);
        },
        {"/s"}, 90, radius_at(90));
    EXPECT_NEAR(shown.outer_radius, radius_at(90), 3.0);
    EXPECT_TRUE(shown.seconds_band);
    EXPECT_EQ(count_lines(shown.log, "WARN  pendravel_platform::registry] Registry file refused: " +
                                         reason + "; reading it as empty and leaving it as it is"),
              1u)
        << shown.log;
    EXPECT_GT(shown.peak_memory_kib, 0u);
    EXPECT_LE(shown.peak_memory_kib, std::size_t{768} << 10) << "KiB";
  }
}

// The settings dialog over a refused store: confirming it saves nothing, says why, and leaves
// the file as it was.
TEST(RefusedStore, TheDialogSavesNothingOverIt) {
  for (const RefusedStore& store : kRefusedStores) {
    SCOPED_TRACE(store.name);
    XServer server(800, 600);
    Sandbox sandbox;
    make_store(store, sandbox);
    struct stat before = {};
    ASSERT_EQ(::lstat(sandbox.hive().c_str(), &before), 0);
    Program run(server, sandbox, {.args = {"/c"}});
    ::Window dialog = server.wait_for_window("Orlet Settings");
    ASSERT_NE(dialog, 0u) << run.log();
    ASSERT_EQ(xdotool(server, fmt::format("windowfocus --sync {} key Return", dialog)), 0);
    EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
    EXPECT_EQ(count_lines(run.log(),
                          "ERROR pendravel_windows] Cannot save settings: The configuration "
                          "registry key could not be read. (os error 1012): " +
                              reason_for(store, sandbox) + "; it is left as it is"),
              1u)
        << run.log();
    struct stat after = {};
    ASSERT_EQ(::lstat(sandbox.hive().c_str(), &after), 0);
    EXPECT_EQ(std::filesystem::symlink_status(sandbox.hive()).type(), store.type);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

// A store of 200,000 keys (8 MB) beside the product's: the saved size shows.
TEST(Options, AStoreOfManyKeysIsRead) {
  Shown shown = run_face(
      [](const Sandbox& sandbox) {
        sandbox.save_values({"\"size\"=dword:0000003c"});
        std::ofstream out(sandbox.hive(), std::ios::app);
        for (int i = 0; i < 200000; ++i) {
          out << "\n[HKEY_CURRENT_USER\\Software\\Keys\\" << i << "]\n";
        }
      },
      {"/s"}, 60, radius_at(60));
  EXPECT_NEAR(shown.outer_radius, radius_at(60), 3.0);
}

}  // namespace
}  // namespace pendravel::e2e
