// The program under screensaver daemons: the window a daemon hands it (XSCREENSAVER_WINDOW, with
// xscreensaver's "--root"), names of windows that cannot be used, and the signals that end a run.

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

constexpr unsigned kWidth = 1024;
constexpr unsigned kHeight = 768;

// The built-in face at the fixed time 10:20:30, size 90, in a window of kWidth x kHeight at the
// screen's top-left corner: a drawing of 515 units fitted into round(768 * 0.9) pixels, the
// bands' middle radii at 122, 181 and 240 units, each gap where its hand points.
bool face_at_fixed_time(const Screenshot& shot) {
  const double scale = std::round(kHeight * 0.9) / 515.0;
  const struct {
    double middle_radius;
    double angle;
  } bands[] = {{122, 10 * 30 + 20 * 0.5}, {181, 20 * 6 + 30 * 0.1}, {240, 30 * 6}};
  for (const auto& band : bands) {
    std::optional<double> angle =
        gap_angle(shot, kWidth / 2.0, kHeight / 2.0, band.middle_radius * scale);
    if (!angle || angle_difference(*angle, band.angle) > 2.0) return false;
  }
  return true;
}

// The first viewable window titled `title` below `window` (among its children only, or at any
// depth), or 0.
enum class Depth { Children, Any };
::Window find_titled(Display* d, ::Window window, const std::string& title, Depth depth) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes a = {};
    if (XFetchName(d, children[i], &name) && name != nullptr) {
      if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
    if (found == 0 && depth == Depth::Any) found = find_titled(d, children[i], title, depth);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The mapped top-level windows titled "Pendravel": windows of the program's own.
size_t own_windows(const XServer& server) {
  return find_titled(server.display(), server.root(), "Pendravel", Depth::Children) != 0 ? 1 : 0;
}

// Two more frames (the view logs each at debug level, once a second) after an event mean the
// event loop has been through that event.
void wait_two_frames(Program& run) {
  const size_t frames = count_lines(run.log(), "] Time: ");
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", frames + 2)) << run.log();
}

constexpr const char* kWithFrames = "info,pendravel_core::view=debug";

// Test names instead of bytes in ctest's list.
template <class T>
void PrintTo(const T& param, std::ostream* out) requires requires {
  param.name;
}
{ *out << param.name; }

struct DaemonStart {
  const char* name;
  std::vector<std::string> args;
  // The window id as the daemon writes it.
  std::string (*id_text)(::Window);
  // What the run shows: the built-in face, or (a face file that cannot be read) the message page.
  bool (*shows)(const Screenshot&);
};

class DaemonWindow : public ::testing::TestWithParam<DaemonStart> {};

// The run draws into a child that fills the daemon's window, makes no window of its own, takes
// no input (the daemon holds it), and ends with exit code 0 when the daemon's window goes.
TEST_P(DaemonWindow, TheClockFillsItAndTheRunEndsWithIt) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  const ::Window daemon = server.create_window(0, 0, kWidth, kHeight);
  RunOptions options{.args = GetParam().args, .log_level = kWithFrames};
  options.env = {{"XSCREENSAVER_WINDOW", GetParam().id_text(daemon)}};
  Program run(server, sandbox, options);
  ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log();
  const ::Window child = server.wait_for_child(daemon);
  ASSERT_NE(child, 0u) << run.log();
  EXPECT_EQ(server.geometry(child), fmt::format("{}x{}+0+0", kWidth, kHeight));
  const Screenshot shot = wait_for_screenshot(server, server.root(), GetParam().shows);
  EXPECT_TRUE(GetParam().shows(shot));
  EXPECT_EQ(own_windows(server), 0u);
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_windows] Drawing into XSCREENSAVER_WINDOW"), 1u)
      << run.log();

  // Keys, clicks and movement are the daemon's business: they do not end the run.
  ASSERT_EQ(xdotool(server, "mousemove 100 100 mousemove 600 500 click 1 key a"), 0);
  wait_two_frames(run);
  EXPECT_TRUE(run.running()) << run.log();

  server.destroy_window(daemon);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_core::app] Window closed"), 1u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting"), 0u) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Cannot draw into XSCREENSAVER_WINDOW"), 0u) << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DaemonWindow,
    ::testing::Values(
        // xscreensaver: "--root", the id in hexadecimal.
        DaemonStart{"xscreensaver",
                    {"--root"},
                    [](::Window w) { return fmt::format("0x{:X}", w); },
                    face_at_fixed_time},
        DaemonStart{
            "decimal", {"/s"}, [](::Window w) { return fmt::format("{}", w); }, face_at_fixed_time},
        DaemonStart{"face_file",
                    {"missing.svg"},
                    [](::Window w) { return fmt::format("0x{:x}", w); },
                    shows_message_page}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnusableName {
  const char* name;
  // The variable's value, from a window id that no longer exists and the root window's id.
  std::string (*text)(::Window gone, ::Window root, ::Window input_only);
  const char* reason;
};

class UnusableDaemonWindow : public ::testing::TestWithParam<UnusableName> {};

// A name that cannot be used is logged (at the level error, so it shows without a filter), and
// the run goes on as without it: full screen in a window of its own, ended by a key.
TEST_P(UnusableDaemonWindow, IsLoggedAndTheRunHasItsOwnWindow) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  const ::Window gone = server.create_window(0, 0, 10, 10);
  server.destroy_window(gone);
  XSetWindowAttributes attributes = {};
  const ::Window input_only = XCreateWindow(server.display(), server.root(), 0, 0, 200, 100, 0, 0,
                                            InputOnly, CopyFromParent, 0, &attributes);
  XMapWindow(server.display(), input_only);
  XSync(server.display(), False);
  const std::string text = GetParam().text(gone, server.root(), input_only);
  RunOptions options{.args = {"--root"}, .log_level = std::nullopt};
  options.env = {{"XSCREENSAVER_WINDOW", text}};
  Program run(server, sandbox, options);
  const ::Window window = server.wait_for_window("Pendravel");
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_EQ(server.geometry(window), fmt::format("{}x{}+0+0", kWidth, kHeight));
  EXPECT_EQ(count_lines(run.log(),
                        fmt::format("ERROR pendravel_windows] Cannot draw into XSCREENSAVER_WINDOW "
                                    "'{}': {}",
                                    text, fmt::format(fmt::runtime(GetParam().reason), text))),
            1u)
      << run.log();
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnusableDaemonWindow,
    ::testing::Values(
        UnusableName{"not_a_number",
                     [](::Window, ::Window, ::Window) { return std::string("abc"); },
                     "it is no decimal or 0x-hexadecimal window id"},
        UnusableName{"blanks", [](::Window, ::Window, ::Window) { return std::string(" "); },
                     "it is no decimal or 0x-hexadecimal window id"},
        UnusableName{"gone",
                     [](::Window gone, ::Window, ::Window) { return fmt::format("{}", gone); },
                     "Window {} does not exist"},
        UnusableName{"root",
                     [](::Window, ::Window root, ::Window) { return fmt::format("{}", root); },
                     "it is the root window"},
        UnusableName{"input_only",
                     [](::Window, ::Window, ::Window w) { return fmt::format("{}", w); },
                     "Window {} is input-only: nothing can be drawn inside it"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each run mode, each of the three signals: the run ends as a closed window ends it, with exit
// code 0 and an info line that names the signal.
enum class Mode { Screensaver, FaceFile, Preview, DaemonWindow, Settings, SettingsChooser };

struct Ending {
  int signal;
  Mode mode;
};

void PrintTo(const Ending& e, std::ostream* out) {
  *out << "SIG" << sigabbrev_np(e.signal) << " mode " << static_cast<int>(e.mode);
}

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
  const char* modes[] = {"screensaver",   "face_file", "preview",
                         "daemon_window", "settings",  "settings_chooser"};
  return fmt::format("SIG{}_{}", sigabbrev_np(info.param.signal),
                     modes[static_cast<int>(info.param.mode)]);
}

class Termination : public ::testing::TestWithParam<Ending> {};

TEST_P(Termination, EndsTheRunWithZero) {
  const Ending e = GetParam();
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  const ::Window parent = server.create_window(0, 0, 400, 300);
  RunOptions options;
  switch (e.mode) {
    case Mode::Screensaver:
      options.args = {"/s"};
      break;
    case Mode::FaceFile:
      options.args = {"missing.svg"};
      break;
    case Mode::Preview:
      options.args = {"/p", fmt::format("{}", parent)};
      break;
    case Mode::DaemonWindow:
      options.args = {"--root"};
      options.env = {{"XSCREENSAVER_WINDOW", fmt::format("0x{:X}", parent)}};
      break;
    case Mode::Settings:
    case Mode::SettingsChooser:
      options.args = {"/c"};
      break;
  }
  Program run(server, sandbox, options);
  std::string target = "pendravel_core::app";
  if (e.mode == Mode::Settings || e.mode == Mode::SettingsChooser) {
    target = "pendravel_windows";
    const ::Window dialog = server.wait_for_window("Orlet Settings");
    ASSERT_NE(dialog, 0u) << run.log();
    if (e.mode == Mode::SettingsChooser) {
      // The colour chooser runs a modal loop of its own inside the dialog's.
      ASSERT_EQ(xdotool(server, fmt::format("windowfocus --sync {} key Tab Tab space", dialog)), 0);
      ASSERT_NE(server.wait_for_window("Color"), 0u) << run.log();
    }
  } else {
    ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log();
  }
  ASSERT_EQ(kill(run.pid(), e.signal), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), fmt::format("INFO  {}] Exiting: SIG{} received", target,
                                               sigabbrev_np(e.signal))),
            1u)
      << run.log();
  if (e.mode != Mode::FaceFile) EXPECT_EQ(count_lines(run.log(), "ERROR"), 0u) << run.log();
  // Nothing was saved: a signal is no confirmation.
  EXPECT_FALSE(std::filesystem::exists(sandbox.hive()));
}

std::vector<Ending> all_endings() {
  std::vector<Ending> endings;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (Mode mode : {Mode::Screensaver, Mode::FaceFile, Mode::Preview, Mode::DaemonWindow,
                      Mode::Settings, Mode::SettingsChooser}) {
      endings.push_back({signal, mode});
    }
  }
  return endings;
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::ValuesIn(all_endings()), ending_name);

}  // namespace
}  // namespace pendravel::e2e

namespace pendravel::e2e {
namespace {

// The folder of screensaver programs that mate-screensaver runs programs from (one of a fixed few).
constexpr const char* kHackFolder = "/usr/libexec/xscreensaver";

// A private mount namespace for the test and the programs it starts, in which kHackFolder is the
// one of an installation with the prefix /usr, staged under PENDRAVEL_STAGED_ROOT: the system's
// folder stays as it is. The namespace of before is back when it ends.
class StagedHackFolder {
 public:
  StagedHackFolder() : previous_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    if (const char* failed = enter()) error_ = fmt::format("{}: {}", failed, strerror(errno));
  }
  ~StagedHackFolder() {
    if (entered_ && setns(previous_, CLONE_NEWNS) != 0) {
      ADD_FAILURE() << "setns: " << strerror(errno);
    }
    if (previous_ >= 0) close(previous_);
  }
  const std::string& error() const { return error_; }

 private:
  // What failed, or null.
  const char* enter() {
    if (previous_ < 0) return "/proc/self/ns/mnt";
    if (unshare(CLONE_NEWNS) != 0) return "unshare";
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount /";
    const std::string staged = std::string(PENDRAVEL_STAGED_ROOT) + kHackFolder;
    if (mount(staged.c_str(), kHackFolder, nullptr, MS_BIND, nullptr) != 0) return "mount";
    return nullptr;
  }

  int previous_;
  bool entered_ = false;
  std::string error_;
};

// The processes that run the staged program (the same file as kHackFolder's pendravel).
std::vector<pid_t> processes_of(const std::filesystem::path& program) {
  struct stat wanted = {};
  std::vector<pid_t> found;
  if (stat(program.c_str(), &wanted) != 0) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat exe = {};
    if (stat((entry.path() / "exe").c_str(), &exe) == 0 && exe.st_dev == wanted.st_dev &&
        exe.st_ino == wanted.st_ino) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// mate-screensaver as a MATE desktop runs it: its own session bus, its settings in dconf
// (GSettings' desktop store, through the bus) choosing the installed entry as its one theme,
// and the installed entries found through XDG_DATA_DIRS. Ended (its bus with it) when released.
class MateScreensaver {
 public:
  MateScreensaver(const XServer& server, const Sandbox& sandbox) : sandbox_(sandbox) {
    std::filesystem::create_directories(sandbox.dir() / "runtime");
    const std::string script =
        "gsettings set org.mate.screensaver mode single && "
        "gsettings set org.mate.screensaver themes \"['screensavers-pendravel']\" && "
        "gsettings set org.mate.screensaver lock-enabled false || exit 3; "
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" >\"$SANDBOX/bus.new\" && "
        "mv \"$SANDBOX/bus.new\" \"$SANDBOX/bus\"; "
        "exec mate-screensaver --no-daemon --debug >\"$SANDBOX/mate.log\" 2>&1";
    const std::string share = std::string(PENDRAVEL_STAGED_ROOT) + "/usr/share";
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + server.name(),
        "HOME=" + sandbox.dir().string(),
        "XDG_CONFIG_HOME=" + sandbox.config_home().string(),
        "XDG_RUNTIME_DIR=" + (sandbox.dir() / "runtime").string(),
        "XDG_DATA_DIRS=" + share + ":/usr/share",
        "XDG_CURRENT_DESKTOP=MATE",
        "GSETTINGS_BACKEND=dconf",
        "NO_AT_BRIDGE=1",
        "SANDBOX=" + sandbox.dir().string(),
    };
    std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", script};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      setpgid(0, 0);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    bus_ = wait_for_file(sandbox.dir() / "bus");
    env_ = fmt::format("env -i PATH=/usr/bin:/bin DISPLAY={} DBUS_SESSION_BUS_ADDRESS='{}'",
                       server.name(), bus_);
  }
  ~MateScreensaver() {
    if (pid_ > 0) {
      // The whole session: the daemon, the bus, dconf's service.
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Runs mate-screensaver-command with these arguments; its exit code.
  int command(const std::string& args) const {
    return shell(fmt::format("{} mate-screensaver-command {} >/dev/null 2>&1", env_, args));
  }
  // Waits until the daemon answers on its bus.
  bool wait_until_ready() const {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!bus_.empty() && command("--query") == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string log() const { return sandbox_.read(sandbox_.dir() / "mate.log"); }

 private:
  static std::string wait_for_file(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(path);
      std::string line;
      if (in && std::getline(in, line) && !line.empty()) return line;
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }

  const Sandbox& sandbox_;
  pid_t pid_ = -1;
  std::string bus_;
  std::string env_;
};

// The bands of the built-in face, each with its gap, the hours' and the minutes' where the local
// time puts them (the daemon passes no clock of the test's own), in a screen of kWidth x kHeight.
bool face_at_local_time(const Screenshot& shot) {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  const double scale = std::round(kHeight * 0.9) / 515.0;
  const double hours = (local.tm_hour % 12) * 30 + local.tm_min * 0.5;
  const double minutes = local.tm_min * 6 + local.tm_sec * 0.1;
  const struct {
    double middle_radius;
    std::optional<double> angle;
    double slack;
  } bands[] = {{122, hours, 3.0}, {181, minutes, 3.0}, {240, std::nullopt, 0}};
  for (const auto& band : bands) {
    std::optional<double> angle =
        gap_angle(shot, kWidth / 2.0, kHeight / 2.0, band.middle_radius * scale);
    if (!angle) return false;
    if (band.angle && angle_difference(*angle, *band.angle) > band.slack) return false;
  }
  return true;
}

// mate-screensaver, activated with the installed entry as its theme, runs the program from its
// folder in its own window, where the clock shows; once it deactivates, nothing of ours runs.
TEST(MateScreensaverDaemon, ShowsTheClockInItsWindowAndLeavesNothingRunning) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  StagedHackFolder folder;
  if (!folder.error().empty()) GTEST_SKIP() << "no private mount namespace: " << folder.error();
  const std::filesystem::path program = std::string(kHackFolder) + "/pendravel";
  ASSERT_TRUE(std::filesystem::exists(program));
  ASSERT_EQ(processes_of(program), std::vector<pid_t>{});

  MateScreensaver daemon(server, sandbox);
  ASSERT_TRUE(daemon.wait_until_ready()) << daemon.log();
  ASSERT_EQ(daemon.command("--activate"), 0) << daemon.log();

  // Our window, a child inside the daemon's, filling it.
  ::Window clock = 0;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (clock == 0 && std::chrono::steady_clock::now() < deadline) {
    clock = find_titled(server.display(), server.root(), "Pendravel", Depth::Any);
    if (clock == 0) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(clock, 0u) << daemon.log();
  EXPECT_EQ(server.geometry(clock), fmt::format("{}x{}+0+0", kWidth, kHeight));
  EXPECT_EQ(own_windows(server), 0u);
  EXPECT_EQ(processes_of(program).size(), 1u);
  const Screenshot shot = wait_for_screenshot(server, server.root(), face_at_local_time);
  EXPECT_TRUE(face_at_local_time(shot)) << daemon.log();

  ASSERT_EQ(daemon.command("--deactivate"), 0) << daemon.log();
  const auto gone_by = std::chrono::steady_clock::now() + kTimeout;
  while (!processes_of(program).empty() && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(processes_of(program), std::vector<pid_t>{}) << daemon.log();
  EXPECT_EQ(count_lines(daemon.log(),
                        fmt::format("Setting command for job: '{} --root'", program.string())),
            1u)
      << daemon.log();
}

}  // namespace
}  // namespace pendravel::e2e
