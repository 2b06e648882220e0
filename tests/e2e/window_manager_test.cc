// Full-screen runs on a desktop: real window managers from Debian's packages (openbox, metacity,
// xfwm4) with a panel (tint2) and an xterm that has the focus, as a user has them. The run must
// cover the whole screen, stay above windows that appear during it, end on input wherever the
// focus is, and outlive a window manager that restarts; its windows name their program.

#include <X11/Xatom.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kWidth = 1024;
constexpr unsigned kHeight = 768;

// Colours nothing of the clock has: the panel's and the terminals' backgrounds.
constexpr std::uint32_t kPanelColor = 0xFF00FF;
constexpr std::uint32_t kTerminalColor = 0x00FF00;

// A panel at the bottom of the screen, in the top layer, magenta all over.
constexpr const char* kPanelConfig = R"(# Background 1: the panel
rounded = 0
border_width = 0
background_color = #ff00ff 100
border_color = #000000 0
# Background 2: its tasks
rounded = 0
border_width = 0
background_color = #ff00ff 100
border_color = #000000 0
panel_items = T
panel_size = 100% 30
panel_position = bottom center horizontal
panel_layer = top
panel_background_id = 1
strut_policy = follow_size
taskbar_background_id = 0
task_background_id = 2
task_active_background_id = 2
task_text = 0
task_icon = 0
)";

// Waits for `condition` until the time-out; whether it came.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout = kTimeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<::Window> children_of(Display* d, ::Window parent) {
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<::Window> result;
  if (XQueryTree(d, parent, &root, &up, &children, &count) && children != nullptr) {
    result.assign(children, children + count);
    XFree(children);
  }
  return result;
}

bool viewable(Display* d, ::Window w) {
  XWindowAttributes a = {};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// "instance/class" of WM_CLASS; empty without one.
std::string window_class(Display* d, ::Window w) {
  XClassHint hint = {};
  if (!XGetClassHint(d, w, &hint)) return {};
  std::string text = fmt::format("{}/{}", hint.res_name != nullptr ? hint.res_name : "",
                                 hint.res_class != nullptr ? hint.res_class : "");
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return text;
}

std::string window_title(Display* d, ::Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// The viewable windows anywhere in the tree (inside window managers' frames too) for which
// `match` holds.
std::vector<::Window> find_windows(const XServer& server,
                                   const std::function<bool(::Window)>& match) {
  Display* d = server.display();
  XSync(d, False);
  std::vector<::Window> found, todo = {server.root()};
  while (!todo.empty()) {
    ::Window w = todo.back();
    todo.pop_back();
    for (::Window child : children_of(d, w)) {
      if (!viewable(d, child)) continue;
      if (match(child)) found.push_back(child);
      todo.push_back(child);
    }
  }
  return found;
}

::Window wait_for_window_of_class(const XServer& server, const std::string& instance_class,
                                  std::chrono::seconds timeout = kTimeout) {
  ::Window found = 0;
  wait_until(
      [&] {
        auto windows = find_windows(server, [&](::Window w) {
          return window_class(server.display(), w) == instance_class;
        });
        if (!windows.empty()) found = windows.front();
        return found != 0;
      },
      timeout);
  return found;
}

// A window property of 32-bit items, as numbers; empty without it.
std::vector<unsigned long> property(const XServer& server, ::Window w, const char* name) {
  Display* d = server.display();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

// The window manager's check window, once one that follows the extended window manager hints
// runs (the root names it and it names itself); 0 otherwise.
::Window manager_window(const XServer& server) {
  XSync(server.display(), False);
  auto named = property(server, server.root(), "_NET_SUPPORTING_WM_CHECK");
  if (named.size() != 1) return 0;
  auto self = property(server, named[0], "_NET_SUPPORTING_WM_CHECK");
  return self.size() == 1 && self[0] == named[0] ? named[0] : 0;
}

// The window the manager calls active: the client that has the focus.
::Window active_window(const XServer& server) {
  XSync(server.display(), False);
  // xfwm4 writes a second item after the window.
  auto active = property(server, server.root(), "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active[0];
}

// The topmost viewable child of the root: what is on top of everything else.
::Window top_window(const XServer& server) {
  Display* d = server.display();
  XSync(d, False);
  auto children = children_of(d, server.root());
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    XWindowAttributes a = {};
    if (XGetWindowAttributes(d, *it, &a) && a.map_state == IsViewable && a.c_class == InputOutput)
      return *it;
  }
  return 0;
}

// How many pixels of the screen have exactly this colour.
size_t pixels_of(const Screenshot& shot, std::uint32_t color) {
  size_t n = 0;
  for (std::uint32_t p : shot.pixels) n += p == color;
  return n;
}

size_t bright_pixels(const Screenshot& shot) {
  size_t n = 0;
  for (unsigned y = 0; y < shot.height; y += 4) {
    for (unsigned x = 0; x < shot.width; x += 4) n += shot.bright_at(x, y);
  }
  return n;
}

// What the user sees: the clock everywhere, none of the panel or a terminal.
bool only_the_clock(const Screenshot& shot) {
  return pixels_of(shot, kPanelColor) == 0 && pixels_of(shot, kTerminalColor) == 0 &&
         bright_pixels(shot) > 100;
}

std::string describe_screen(const Screenshot& shot) {
  return fmt::format("{} panel pixels, {} terminal pixels, {} bright samples",
                     pixels_of(shot, kPanelColor), pixels_of(shot, kTerminalColor),
                     bright_pixels(shot));
}

// A process of the desktop, started on the server and ended (SIGTERM, then SIGKILL) with it.
class DesktopProcess {
 public:
  DesktopProcess(const XServer& server, const Sandbox& sandbox, std::vector<std::string> argv)
      : name_(argv.front()) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string display = server.name();
    const std::string home = sandbox.dir().string();
    const std::string config = sandbox.config_home().string();
    const std::string log = (sandbox.dir() / (name_ + ".log")).string();
    pid_ = fork();
    if (pid_ == 0) {
      // Its own home and settings: nothing of the user's desktop is read or written.
      setenv("DISPLAY", display.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      unsetenv("LD_PRELOAD");
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~DesktopProcess() {
    if (pid_ <= 0 || exited()) return;
    kill(pid_, SIGTERM);
    if (!wait_until([&] { return exited(); }, 5s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  bool exited() {
    if (exited_) return true;
    exited_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return exited_;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A desktop on the server: the window manager, the panel along the bottom and an xterm that has
// the focus.
class Desktop {
 public:
  Desktop(const XServer& server, const Sandbox& sandbox, const std::string& manager)
      : server_(server), sandbox_(sandbox) {
    manager_ = start({manager});
    if (!wait_until([&] { return manager_window(server) != 0; })) {
      ADD_FAILURE() << manager << " did not start: " << read_log(manager);
      return;
    }
    const auto panel_config = sandbox.dir() / "tint2rc";
    sandbox.write(panel_config, kPanelConfig);
    panel_ = start({"tint2", "-c", panel_config.string()});
    terminal_ = start_terminal("first");
    if (terminal_window_ == 0) return;
    // Everything is on screen: the panel's colour along the bottom, the terminal above it.
    Screenshot shot = wait_for_screenshot(server, server.root(), [](const Screenshot& s) {
      return pixels_of(s, kPanelColor) > kWidth * 20 && pixels_of(s, kTerminalColor) > 10000;
    });
    EXPECT_GT(pixels_of(shot, kPanelColor), kWidth * 20) << describe_screen(shot);
    EXPECT_GT(pixels_of(shot, kTerminalColor), 10000u) << describe_screen(shot);
    ready_ = wait_until([&] { return active_window(server) == terminal_window_; }, 20s);
    EXPECT_TRUE(ready_) << "the terminal has no focus: the active window is "
                        << active_window(server);
  }

  bool ready() const { return ready_; }

  std::unique_ptr<DesktopProcess> start(std::vector<std::string> argv) {
    return std::make_unique<DesktopProcess>(server_, sandbox_, std::move(argv));
  }

  // A green xterm at the top left, once the window manager shows it; its client window (0 after
  // the time-out).
  std::unique_ptr<DesktopProcess> start_terminal(const std::string& name) {
    const std::string instance = "term-" + name;
    auto terminal = start({"xterm", "-name", instance, "-class", "PendravelTest", "-bg", "#00ff00",
                           "-geometry", "80x24+20+20"});
    terminal_window_ = wait_for_window_of_class(server_, instance + "/PendravelTest", 30s);
    EXPECT_NE(terminal_window_, 0u) << "xterm did not appear: " << read_log("xterm");
    return terminal;
  }

  ::Window terminal_window() const { return terminal_window_; }

  std::string read_log(const std::string& program) const {
    return sandbox_.read(sandbox_.dir() / (program + ".log"));
  }

  DesktopProcess& manager() { return *manager_; }
  void replace_manager(std::unique_ptr<DesktopProcess> manager) {
    old_managers_.push_back(std::move(manager_));
    manager_ = std::move(manager);
  }

 private:
  const XServer& server_;
  const Sandbox& sandbox_;
  std::unique_ptr<DesktopProcess> manager_, panel_, terminal_;
  std::vector<std::unique_ptr<DesktopProcess>> old_managers_;
  ::Window terminal_window_ = 0;
  bool ready_ = false;
};

// The clock run, once it is on screen above the whole desktop.
::Window wait_for_clock_on_top(const XServer& server, Program& run) {
  ::Window window = run.wait_for_clock_window();
  if (window == 0) return 0;
  EXPECT_EQ(server.geometry(window), fmt::format("{}x{}+0+0", kWidth, kHeight));
  Screenshot shot = wait_for_screenshot(server, server.root(), only_the_clock, 20s);
  EXPECT_TRUE(only_the_clock(shot)) << describe_screen(shot);
  EXPECT_EQ(top_window(server), window);
  return window;
}

// The run keeps drawing once a second; two more frames after an event mean the event loop has
// been through that event.
void wait_two_frames(Program& run) {
  const size_t frames = count_lines(run.log(), "] Time: ");
  ASSERT_TRUE(run.wait_for_log_count("] Time: ", frames + 2)) << run.log();
}

RunOptions full_screen_run() {
  return {.args = {"/s"}, .log_level = "info,pendravel_core::view=debug"};
}

class WindowManager : public ::testing::TestWithParam<const char*> {};

// The run covers the whole screen, panel included, above the focused terminal; a terminal
// started during the run does not come above it; a key ends it, wherever the focus is.
TEST_P(WindowManager, TheRunHoldsTheScreenAndEndsOnAKey) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Desktop desktop(server, sandbox, GetParam());
  ASSERT_TRUE(desktop.ready());
  Program run(server, sandbox, full_screen_run());
  ::Window clock = wait_for_clock_on_top(server, run);
  ASSERT_NE(clock, 0u) << run.log();
  wait_two_frames(run);

  // A window mapped during the run: the manager puts it on top and focuses it, and the clock
  // comes above it again.
  auto second = desktop.start_terminal("second");
  ASSERT_NE(desktop.terminal_window(), 0u);
  Screenshot shot = wait_for_screenshot(server, server.root(), only_the_clock, 20s);
  EXPECT_TRUE(only_the_clock(shot)) << describe_screen(shot);
  wait_two_frames(run);
  shot = Screenshot::of(server, server.root());
  EXPECT_TRUE(only_the_clock(shot)) << describe_screen(shot);
  EXPECT_EQ(top_window(server), clock);
  EXPECT_TRUE(run.running()) << run.log();

  // A window no manager stacks (a menu or a tooltip of another program) comes on top of every
  // window when it is mapped; the clock comes above it again.
  XSetWindowAttributes popup = {};
  popup.override_redirect = True;
  popup.background_pixel = kTerminalColor;
  ::Window menu =
      XCreateWindow(server.display(), server.root(), 100, 100, 300, 200, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &popup);
  XMapWindow(server.display(), menu);
  XSync(server.display(), False);
  shot = wait_for_screenshot(server, server.root(), only_the_clock, 20s);
  EXPECT_TRUE(only_the_clock(shot)) << describe_screen(shot);
  EXPECT_EQ(top_window(server), clock);

  // The focus is the manager's business, never the clock's: the key goes to the grab.
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(server.display(), &focus, &revert);
  EXPECT_NE(focus, clock);
  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_core::app] Exiting: key pressed"), 1u)
      << run.log();
  EXPECT_EQ(count_lines(run.log(), "Cannot grab"), 0u) << run.log();
}

TEST_P(WindowManager, APointerMovedThirtyPixelsEndsTheRun) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Desktop desktop(server, sandbox, GetParam());
  ASSERT_TRUE(desktop.ready());
  // Over the focused terminal.
  ASSERT_EQ(xdotool(server, "mousemove 200 150"), 0);
  Program run(server, sandbox, full_screen_run());
  ASSERT_NE(wait_for_clock_on_top(server, run), 0u) << run.log();
  wait_two_frames(run);
  EXPECT_TRUE(run.running()) << run.log();
  ASSERT_EQ(xdotool(server, "mousemove 230 150"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "INFO  pendravel_core::app] Exiting: mouse moved"), 1u)
      << run.log();
}

// Another window manager takes over during the run (openbox --replace): the run goes on,
// covering the screen, until a key ends it.
TEST_P(WindowManager, ReplacedByOpenboxDuringTheRun) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Desktop desktop(server, sandbox, GetParam());
  ASSERT_TRUE(desktop.ready());
  ASSERT_EQ(xdotool(server, "mousemove 500 400"), 0);
  Program run(server, sandbox, full_screen_run());
  ::Window clock = wait_for_clock_on_top(server, run);
  ASSERT_NE(clock, 0u) << run.log();

  const ::Window before = manager_window(server);
  DesktopProcess& old = desktop.manager();
  desktop.replace_manager(desktop.start({"openbox", "--replace"}));
  ASSERT_TRUE(wait_until([&] {
    const ::Window now = manager_window(server);
    return now != 0 && now != before && old.exited();
  })) << desktop.read_log("openbox")
      << desktop.read_log(GetParam());
  wait_two_frames(run);
  EXPECT_TRUE(run.running()) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting"), 0u) << run.log();
  EXPECT_EQ(server.geometry(clock), fmt::format("{}x{}+0+0", kWidth, kHeight));
  Screenshot shot = wait_for_screenshot(server, server.root(), only_the_clock, 20s);
  EXPECT_TRUE(only_the_clock(shot)) << describe_screen(shot);

  ASSERT_EQ(xdotool(server, "key a"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_EQ(count_lines(run.log(), "Exiting: key pressed"), 1u) << run.log();
}

// The settings dialog is an ordinary window of the manager's: it opens with the focus, and the
// keyboard reaches it (Enter saves and closes it).
TEST_P(WindowManager, TheSettingsDialogTakesTheKeyboard) {
  XServer server(kWidth, kHeight);
  Sandbox sandbox;
  Desktop desktop(server, sandbox, GetParam());
  ASSERT_TRUE(desktop.ready());
  Program run(server, sandbox, {.args = {"/c"}});
  ::Window dialog = 0;
  ASSERT_TRUE(wait_until([&] {
    auto found = find_windows(
        server, [&](::Window w) { return window_title(server.display(), w) == "Orlet Settings"; });
    dialog = found.empty() ? 0 : found.front();
    return dialog != 0 && active_window(server) == dialog;
  })) << "active window "
      << active_window(server) << ", dialog " << dialog << "\n"
      << run.log();
  ASSERT_EQ(xdotool(server, "key Return"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  EXPECT_TRUE(std::filesystem::exists(sandbox.hive())) << run.log();
}

INSTANTIATE_TEST_SUITE_P(Debian, WindowManager, ::testing::Values("openbox", "metacity", "xfwm4"),
                         [](const auto& info) { return std::string(info.param); });

std::string text_property(const XServer& server, ::Window w, Atom name) {
  XTextProperty text = {};
  std::string value;
  if (XGetTextProperty(server.display(), w, &text, name) && text.value != nullptr) {
    value.assign(reinterpret_cast<char*>(text.value), text.nitems);
    XFree(text.value);
  }
  return value;
}

// Every window of the program says whose it is, as window managers' rules and tools (xprop,
// xdotool search --class, xkill) read it: WM_CLASS, _NET_WM_PID and WM_CLIENT_MACHINE.
TEST(WindowProperties, EveryWindowNamesItsProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "{parent}" is the id of a window of the test's
    std::map<std::string, std::string> env;
    const char* title;  // of the window to look at; none for the preview's child
  };
  const Case cases[] = {
      {"full screen", {"/s"}, {}, "Pendravel"},
      {"message page", {"/s"}, {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}}, "Pendravel"},
      {"preview child", {"/p", "{parent}"}, {}, nullptr},
      {"settings dialog", {"/c"}, {}, "Orlet Settings"},
  };
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer server(800, 600);
    Sandbox sandbox;
    ::Window parent = server.create_window(0, 0, 400, 300);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{parent}") a = std::to_string(parent);
    }
    Program run(server, sandbox, {.args = args, .env = c.env});
    ::Window window =
        c.title != nullptr ? server.wait_for_window(c.title) : server.wait_for_child(parent);
    ASSERT_NE(window, 0u) << run.log();
    EXPECT_EQ(window_class(server.display(), window), "pendravel/Pendravel");
    EXPECT_EQ(property(server, window, "_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(run.pid())});
    EXPECT_EQ(text_property(server, window, XA_WM_CLIENT_MACHINE), host);
  }
}

}  // namespace
}  // namespace pendravel::e2e
