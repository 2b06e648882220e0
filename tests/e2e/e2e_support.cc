/*
 * Helpers for end-to-end tests that run the installed program against a private Xvfb server.
 * XServer starts Xvfb, opens a display to it, and creates, inspects and sends events to windows.
 * Program forks the program with a prepared environment, working in a Sandbox temporary folder,
 * and reads its log from there. Screenshot grabs a window's pixels as 0xRRGGBB values, from which
 * gap_angle and face_shows_time locate the gaps in the face's golden bands. Each wait polls until
 * a deadline rather than blocking.
 */
#include "e2e/e2e_support.h"

#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

namespace pendravel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The pause between polls in every wait that does not set its own.
constexpr auto kPollInterval = 20ms;

// Windows come and go under the test's feet: a request about one that just went must not end
// the test program.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// An empty string when the window has no name or no longer exists.
std::string window_title(Display* d, ::Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Also false for a window that has gone, since the request fails and its error is ignored.
bool viewable(Display* d, ::Window w) {
  XWindowAttributes a = {};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A copy of the children, so Xlib's array can be freed at once; empty when the query fails.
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

}  // namespace

// One screen of the given size at 24-bit depth.
XServer::XServer(unsigned width, unsigned height)
    : XServer(std::vector<std::string>{"-screen", "0", fmt::format("{}x{}x24", width, height)}) {}

// width_ and height_ stay 0 unless the display opens, and each failure is reported to the test
// without throwing.
XServer::XServer(const std::vector<std::string>& arguments) : width_(0), height_(0) {
  // Set before any request, so errors about windows that have just gone are ignored.
  XSetErrorHandler(ignore_x_errors);
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    dup2(devnull, STDOUT_FILENO);
    std::string fd = std::to_string(fds[1]);
    // With -displayfd, Xvfb picks a free display number itself and writes it to this descriptor,
    // followed by a newline.
    std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str()};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // -noreset keeps the server from resetting when its last client disconnects.
    for (const char* argument : {"-nolisten", "tcp", "-noreset"}) argv.push_back(argument);
    argv.push_back(nullptr);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    // Reached only if exec fails; the parent then reads end-of-file and reports that Xvfb did not
    // start.
    _exit(127);
  }
  // The parent closes its write end so that the read returns end-of-file if Xvfb exits before
  // writing.
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  // For example, "1\n" from Xvfb gives ":1".
  display_name_ = ":" + number;
  display_ = XOpenDisplay(display_name_.c_str());
  if (display_ == nullptr) {
    ADD_FAILURE() << "cannot open " << display_name_;
    return;
  }
  // The size is read back from the screen rather than taken from the arguments.
  width_ = static_cast<unsigned>(DisplayWidth(display_, DefaultScreen(display_)));
  height_ = static_cast<unsigned>(DisplayHeight(display_, DefaultScreen(display_)));
}

// The connection is closed before Xvfb is terminated and reaped.
XServer::~XServer() {
  if (display_ != nullptr) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

::Window XServer::wait_for_window(const std::string& title, std::chrono::seconds timeout) const {
  // Searches only the root's direct children, so a window nested inside another is not found.
  // Returns 0 after the timeout.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    for (::Window w : children_of(display_, root())) {
      if (viewable(display_, w) && window_title(display_, w) == title) return w;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return 0;
}

::Window XServer::wait_for_child(::Window parent, std::chrono::seconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The first viewable child, whatever its title.
    for (::Window w : children_of(display_, parent)) {
      if (viewable(display_, w)) return w;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return 0;
}

std::string XServer::geometry(::Window window) const {
  // The sync lets earlier requests, such as a resize, reach the server before the query.
  XSync(display_, False);
  XWindowAttributes a = {};
  if (!XGetWindowAttributes(display_, window, &a)) return "no window";
  int x = 0, y = 0;
  ::Window child = 0;
  // The position is given relative to the root, so a child filling a window at the corner reads
  // "1024x768+0+0".
  XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child);
  return fmt::format("{}x{}+{}+{}", a.width, a.height, x, y);
}

::Window XServer::create_window(int x, int y, unsigned width, unsigned height) const {
  ::Window id = XCreateSimpleWindow(display_, root(), x, y, width, height, 0, 0, 0x202020);
  // Mapped and synced before returning, so the window is viewable when the program looks for it.
  XMapWindow(display_, id);
  XSync(display_, False);
  return id;
}

void XServer::destroy_window(::Window window) const {
  XDestroyWindow(display_, window);
  // Synced so the window is gone on the server before the test goes on.
  XSync(display_, False);
}

// A synthetic press and then a release. The key is a keysym name turned into this server's
// keycode, and each event propagates.
void XServer::send_key(::Window window, const char* key) const {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent event = {};
    event.xkey.type = type;
    event.xkey.display = display_;
    event.xkey.window = window;
    event.xkey.root = root();
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(key));
    XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XSync(display_, False);
}

// The same close request a window manager sends when a window's close button is used.
void XServer::send_close_request(::Window window) const {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XServer::warp_pointer(int x, int y) const {
  // With no source window, the pointer moves to absolute root coordinates.
  XWarpPointer(display_, 0, root(), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

Screenshot Screenshot::of(const XServer& server, ::Window window) {
  Screenshot shot;
  Display* d = server.display();
  XSync(d, False);
  XWindowAttributes a = {};
  // An empty shot, 0 by 0 with no pixels, when the window or its image cannot be read.
  if (!XGetWindowAttributes(d, window, &a)) return shot;
  XImage* image = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = static_cast<unsigned>(a.width);
  shot.height = static_cast<unsigned>(a.height);
  shot.pixels.reserve(shot.width * shot.height);
  // A channel's value scaled from its mask's width to 8 bits.
  auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
    // countr_zero of a zero mask is the full bit width, and a shift by that width is undefined.
    if (mask == 0) return 0;
    // With mask 0xFF0000 the shift is 16, top is 255 and a value comes back unchanged; with a
    // 5-bit mask a full value of 31 gives (31*255+15)/31 = 255.
    const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
    const unsigned long top = mask >> std::countr_zero(mask);
    return static_cast<std::uint32_t>((value * 255 + top / 2) / top);
  };
  const Visual* v = a.visual;
  for (unsigned y = 0; y < shot.height; ++y) {
    for (unsigned x = 0; x < shot.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      shot.pixels.push_back(channel(p, v->red_mask) << 16 | channel(p, v->green_mask) << 8 |
                            channel(p, v->blue_mask));
    }
  }
  XDestroyImage(image);
  return shot;
}

std::uint32_t Screenshot::at(int x, int y) const {
  // Points outside the shot read as black, so samples off the edge count as dark.
  if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return 0;
  return pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
}

bool Screenshot::bright_at(int x, int y) const {
  // Golden: bright, with more red than blue (the badge's grey text is not).
  const std::uint32_t p = at(x, y);
  const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  // The sum rules out dark pixels, and the red-over-blue margin rules out greys.
  return r + g + b > 150 && r > b + 30;
}

// Returns the last shot even if none was good, so the caller checks it again. At least one shot is
// taken, even with no time left.
Screenshot wait_for_screenshot(const XServer& server, ::Window window,
                               const std::function<bool(const Screenshot&)>& good,
                               std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    Screenshot shot = Screenshot::of(server, window);
    if (good(shot) || Clock::now() >= deadline) return shot;
    std::this_thread::sleep_for(100ms);
  }
}

// Samples a circle of radius r, with angles running clockwise from 12 o'clock (x grows with sine,
// y shrinks with cosine). Returns the middle of the longest dark arc in degrees, or nullopt when
// the circle is all dark or all bright.
std::optional<double> gap_angle(const Screenshot& shot, double cx, double cy, double r) {
  constexpr int kSamples = 1440;  // a quarter of a degree apart
  std::vector<bool> bright(kSamples);
  int bright_count = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double a = i * 2 * std::numbers::pi / kSamples;
    bright[i] = shot.bright_at(static_cast<int>(std::lround(cx + r * std::sin(a))),
                               static_cast<int>(std::lround(cy - r * std::cos(a))));
    bright_count += bright[i];
  }
  if (bright_count == 0 || bright_count == kSamples) return std::nullopt;
  // The longest circular run of dark samples.
  int start = 0;
  while (!bright[start]) ++start;
  int best_length = 0, best_start = 0;
  for (int k = 0, run = 0, run_start = 0; k <= kSamples; ++k) {
    const int i = (start + k) % kSamples;
    if (k < kSamples && !bright[i]) {
      if (run == 0) run_start = k;
      ++run;
      continue;
    }
    if (run > best_length) {
      best_length = run;
      best_start = run_start;
    }
    run = 0;
  }
  // For example, start 10, run start 100 and length 21 give sample 120, which is 30 degrees. fmod
  // wraps sums past 1440 back into 0 to 360.
  const double middle = start + best_start + (best_length - 1) / 2.0;
  return std::fmod(middle * 360.0 / kSamples, 360.0);
}

// At 10:20:30 the expected gaps are 310, 123 and 180 degrees, each allowed 2 degrees of error. All
// three bands are checked, so with report set, every failing band is reported.
bool face_shows_time(const Screenshot& shot, int hour, int minute, int second, bool report) {
  // A square drawing of 515 units fitted into round(height * 0.9) pixels, its bands' middle
  // radii at 122, 181 and 240 units.
  const double scale = std::round(shot.height * 0.9) / 515.0;
  const double cx = shot.width / 2.0, cy = shot.height / 2.0;
  struct Band {
    const char* name;
    double middle_radius;
    double angle;
  };
  const Band bands[] = {
      {"hours", 122, (hour % 12) * 30 + minute * 0.5},
      {"minutes", 181, minute * 6 + second * 0.1},
      {"seconds", 240, second * 6.0},
  };
  bool good = true;
  for (const Band& band : bands) {
    std::optional<double> angle = gap_angle(shot, cx, cy, band.middle_radius * scale);
    const bool right = angle.has_value() && angle_difference(*angle, band.angle) <= 2.0;
    if (report) {
      EXPECT_TRUE(right) << band.name << ": gap at " << angle.value_or(-1) << ", expected at "
                         << band.angle;
    }
    good = good && right;
  }
  return good;
}

// Walks 24 rays 15 degrees apart in half-pixel steps, out past any point on screen, and returns
// the farthest bright radius found, or 0 if none is bright.
double outer_radius(const Screenshot& shot, double cx, double cy) {
  double largest = 0;
  for (int k = 0; k < 24; ++k) {
    const double a = k * 15.0 * std::numbers::pi / 180.0;
    for (double r = 0; r < shot.width + shot.height; r += 0.5) {
      if (shot.bright_at(static_cast<int>(std::lround(cx + r * std::sin(a))),
                         static_cast<int>(std::lround(cy - r * std::cos(a))))) {
        largest = std::max(largest, r);
      }
    }
  }
  return largest;
}

bool shows_message_page(const Screenshot& shot) {
  size_t light = 0, blue = 0, gold = 0;
  for (std::uint32_t p : shot.pixels) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (r > 200 && g > 200 && b > 200) ++light;
    if (b > r + 80 && b > 120) ++blue;
    if (r > g && g > b + 40 && r > 120) ++gold;
  }
  // Any gold pixel at all rules the page out, so the clock face cannot pass for it.
  return light > 50 && blue > 50 && gold == 0;
}

double angle_difference(double a, double b) {
  // For example, 350 and 10 differ by 340, which is folded to 20.
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the new folder's name.
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/pendravel-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  dir_ = pattern;
  std::filesystem::create_directories(config_home());
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // Removes the whole tree; errors are ignored.
  std::filesystem::remove_all(dir_, ignored);
}

// Overwrites the hive with a REGEDIT4 text: one key header followed by the given value lines.
void Sandbox::save_values(const std::vector<std::string>& lines) const {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\n";
  for (const std::string& line : lines) text += line + "\n";
  std::filesystem::create_directories(hive().parent_path());
  write(hive(), text);
}

std::string Sandbox::read(const std::filesystem::path& path) const {
  // The whole file as bytes; empty when it cannot be opened.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Sandbox::write(const std::filesystem::path& path, const std::string& text) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Starts from the test's own environment, then overrides what would make runs differ: display,
// config folder, time zone, settings backend and logging.
Program::Program(const XServer& server, const Sandbox& sandbox, RunOptions options)
    : server_(server), sandbox_(sandbox), options_(std::move(options)) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removed so the environment the tests run in cannot change the program's logging; only the
  // options set these variables.
  env.erase("SPDLOG_LEVEL");
  env.erase("PENDRAVEL_LOG_FILE");
  env["DISPLAY"] = server.name();
  env["XDG_CONFIG_HOME"] = sandbox.config_home().string();
  env["TZ"] = "UTC";
  env["GSETTINGS_BACKEND"] = "memory";
  env["NO_AT_BRIDGE"] = "1";
  if (options_.log_level) env["SPDLOG_LEVEL"] = *options_.log_level;
  if (options_.log_to_file) env["PENDRAVEL_LOG_FILE"] = sandbox.log_file().string();
  if (options_.clock == ClockMode::Fixed) {
    env["LD_PRELOAD"] = PENDRAVEL_FAKETIME_LIBRARY;
    env["FAKETIME"] = kFixedTime;
    // Only the wall clock is fixed; the monotonic clock keeps running.
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  }
  // In a sanitizer build: the sanitizer runtime would insist on coming before the preloaded
  // clock; and the CPU driver's generated code leaves allocations at exit whose callers are in
  // no module, so no suppression can name them. The whole program's leaks are checked by the
  // unit tests; here every other check of the sanitizers stays on.
  std::string asan = env.contains("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "";
  // Added after any options already given, rather than replacing them.
  env["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0:detect_leaks=0";
  // Applied last, so they win over everything above. An empty value removes the variable, for
  // example to unset one inherited from the test.
  for (const auto& [name, value] : options_.env) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }

  std::vector<std::string> args = {PENDRAVEL_INSTALLED_PROGRAM};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<std::string> env_lines;
  // The map keeps the variables sorted and without duplicates.
  for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_lines) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The strings are built before the fork, so the child only makes system calls on them.
  const std::string err_path = (sandbox.dir() / "stderr.txt").string();
  const std::string dir = sandbox.dir().string();
  pid_ = fork();
  if (pid_ == 0) {
    // stderr goes to a file in the sandbox, which log() reads when no log file was asked for.
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // 126 for a failed chdir and 127 for a failed exec, both seen through wait_for_exit.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

Program::~Program() {
  // Only a child that has not been reaped is killed, so a pid that was already reaped is never
  // signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// The status is kept once the child is reaped, so later calls return it without waiting again. A
// death by signal gives 128 + the signal, as a shell reports it: SIGKILL gives 137. Returns
// nullopt at the timeout.
std::optional<int> Program::wait_for_exit(std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

bool Program::running() {
  if (status_) return false;
  // A zero timeout checks the child once without sleeping.
  return !wait_for_exit(0s).has_value();
}

std::string Program::log() const {
  return options_.log_to_file ? sandbox_.read(sandbox_.log_file()) : stderr_text();
}

std::string Program::stderr_text() const { return sandbox_.read(sandbox_.dir() / "stderr.txt"); }

bool Program::wait_for_log(const std::string& text, std::chrono::seconds timeout) {
  return wait_for_log_count(text, 1, timeout);
}

bool Program::wait_for_log_count(const std::string& text, size_t count,
                                 std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (count_lines(log(), text) >= count) return true;
    // Stops early once the program has exited, but checks one last time so lines written just
    // before the exit still count.
    if (!running() || Clock::now() >= deadline) return count_lines(log(), text) >= count;
    std::this_thread::sleep_for(kPollInterval);
  }
}

::Window Program::wait_for_clock_window() {
  // Returns 0 if no first frame is logged in time.
  if (!wait_for_log("First frame rendered")) return 0;
  return server_.wait_for_window("Pendravel");
}

std::optional<std::size_t> Program::peak_memory_kib() const {
  std::ifstream status(fmt::format("/proc/{}/status", pid_));
  for (std::string line; std::getline(status, line);) {
    // For a line such as "VmHWM:   123456 kB", stoull skips the spaces and stops at the next one,
    // giving 123456. Returns nullopt once the process has been reaped and its status file is gone.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return std::nullopt;
}

int shell(const std::string& command) {
  int status = std::system(command.c_str());
  // -1 when the shell did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t count_lines(const std::string& text, const std::string& needle) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    count += line.find(needle) != std::string::npos;
  return count;
}

}  // namespace pendravel::e2e

namespace pendravel::e2e {

bool cursor_visible(const XServer& server) {
  XSync(server.display(), False);
  XFixesCursorImage* image = XFixesGetCursorImage(server.display());
  if (image == nullptr) return false;
  unsigned long alpha = 0;
  // ORs together every pixel's alpha byte: a cursor image that is fully transparent counts as
  // hidden.
  for (int i = 0; i < image->width * image->height; ++i) alpha |= image->pixels[i] >> 24;
  XFree(image);
  return alpha != 0;
}

int xdotool(const XServer& server, const std::string& args) {
  // The tool's output is discarded; only its exit code is returned.
  return shell(fmt::format("DISPLAY={} xdotool {} >/dev/null 2>&1", server.name(), args));
}

}  // namespace pendravel::e2e
