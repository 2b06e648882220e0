#pragma once

// Helpers for tests of the window shell and the presenter: a second X connection that plays the
// part of another client (a foreign parent window, synthetic events, reading a window's state and
// pixels), a scripted application handler, and the text forms of events that tests compare.

// gtest first: Xlib defines None and other plain words as macros, which gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/shell/event_loop.h"
// clang-format on

namespace pendravel::platform::shell::testing {

// Another client of the same X server.
class TestDisplay {
 public:
  TestDisplay() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) ADD_FAILURE() << "cannot open the X display";
  }
  ~TestDisplay() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }

  ::Window create_window(int x, int y, unsigned width, unsigned height) {
    ::Window id = XCreateSimpleWindow(display_, root(), x, y, width, height, 0, 0, 0);
    XMapWindow(display_, id);
    XSync(display_, False);
    return id;
  }
  void destroy(::Window id) {
    XDestroyWindow(display_, id);
    XSync(display_, False);
  }
  // An id that named a window a moment ago and names nothing now.
  ::Window stale_id() {
    ::Window id = XCreateSimpleWindow(display_, root(), 0, 0, 10, 10, 0, 0, 0);
    destroy(id);
    return id;
  }

  int map_state(::Window id) {
    XWindowAttributes attributes = {};
    XSync(display_, False);
    if (!XGetWindowAttributes(display_, id, &attributes)) return -1;
    return attributes.map_state;
  }

  // "WxH+X+Y" of the window, the position relative to the root, and its parent: the whole
  // placement as one text.
  std::string geometry(::Window id) {
    XSync(display_, False);
    XWindowAttributes a = {};
    if (!XGetWindowAttributes(display_, id, &a)) return "no window";
    int x = 0, y = 0;
    ::Window child = 0, root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XTranslateCoordinates(display_, id, root(), 0, 0, &x, &y, &child);
    XQueryTree(display_, id, &root_return, &parent, &children, &count);
    if (children != nullptr) XFree(children);
    return fmt::format("{}x{}+{}+{} border {} parent {}", a.width, a.height, x, y, a.border_width,
                       parent == root() ? "root" : fmt::format("{}", parent));
  }

  // The window's pixels as 0x00RRGGBB, row by row; empty when they cannot be read.
  std::vector<uint32_t> pixels(::Window id, unsigned width, unsigned height) {
    XSync(display_, False);
    XImage* image = XGetImage(display_, id, 0, 0, width, height, AllPlanes, ZPixmap);
    std::vector<uint32_t> result;
    if (image == nullptr) return result;
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        result.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
    return result;
  }

  void send_key(::Window id, unsigned keysym, int type) {
    XEvent event = {};
    event.xkey.type = type;
    event.xkey.display = display_;
    event.xkey.window = id;
    event.xkey.root = root();
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display_, keysym);
    XSendEvent(display_, id, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  void send_close_request(::Window id) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    XSendEvent(display_, id, False, NoEventMask, &event);
    XFlush(display_);
  }
  void flush() { XFlush(display_); }

 private:
  Display* display_;
};

// The text form of an event, as tests compare them.
inline std::string describe(const WindowEvent& event) {
  auto state = [](ElementState s) { return s == ElementState::Pressed ? "pressed" : "released"; };
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Resized>) {
          return fmt::format("resized {}x{}", e.size.width, e.size.height);
        } else if constexpr (std::is_same_v<E, CloseRequested>) {
          return "close requested";
        } else if constexpr (std::is_same_v<E, Destroyed>) {
          return "destroyed";
        } else if constexpr (std::is_same_v<E, KeyboardInput>) {
          return fmt::format("key {} {}{}", state(e.state), XKeysymToString(e.keysym),
                             e.is_synthetic ? " synthetic" : "");
        } else if constexpr (std::is_same_v<E, CursorMoved>) {
          return fmt::format("cursor {},{}", e.x, e.y);
        } else if constexpr (std::is_same_v<E, MouseWheel>) {
          return fmt::format("wheel {},{}", e.delta_x, e.delta_y);
        } else if constexpr (std::is_same_v<E, MouseInput>) {
          static const char* names[] = {"left", "middle", "right", "back", "forward", "other"};
          return fmt::format("button {} {} ({})", names[static_cast<int>(e.button)], state(e.state),
                             e.button_number);
        } else if constexpr (std::is_same_v<E, Touch>) {
          return fmt::format("touch {} {},{}", e.id, e.x, e.y);
        } else {
          return "redraw";
        }
      },
      event);
}

// A handler whose callbacks are set by the test.
struct ScriptedHandler : ApplicationHandler {
  std::function<void(ActiveEventLoop&)> on_resumed = [](ActiveEventLoop&) {};
  std::function<void(ActiveEventLoop&, WindowId, const WindowEvent&)> on_event =
      [](ActiveEventLoop&, WindowId, const WindowEvent&) {};
  std::function<void(ActiveEventLoop&)> on_about_to_wait = [](ActiveEventLoop&) {};
  std::vector<std::string> events;  // every event as "describe" writes it
  int about_to_wait_calls = 0;

  void resumed(ActiveEventLoop& loop) override { on_resumed(loop); }
  void window_event(ActiveEventLoop& loop, WindowId id, const WindowEvent& event) override {
    events.push_back(describe(event));
    on_event(loop, id, event);
  }
  void about_to_wait(ActiveEventLoop& loop) override {
    ++about_to_wait_calls;
    on_about_to_wait(loop);
  }

  // The recorded events without those in `skipped`, joined by "; ".
  std::string events_without(const std::vector<std::string>& skipped) const {
    std::string text;
    for (const std::string& e : events) {
      bool skip = false;
      for (const std::string& s : skipped) skip = skip || e.rfind(s, 0) == 0;
      if (skip) continue;
      if (!text.empty()) text += "; ";
      text += e;
    }
    return text;
  }
};

// Runs a shell command in the background; the loop goes on meanwhile.
inline void run_in_background(const std::string& command) {
  std::string line = "(" + command + ") >/dev/null 2>&1 &";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Ends a test that hangs, instead of letting it wait for the test runner's time-out.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
};

// An Xvfb of the test's own, which the test may kill; `arguments` are its own (screens,
// extensions).
class PrivateServer {
 public:
  explicit PrivateServer(std::vector<std::string> arguments = {"-screen", "0", "640x480x24"}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      freopen("/dev/null", "w", stderr);
      std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str()};
      for (const std::string& argument : arguments) argv.push_back(argument.c_str());
      for (const char* argument : {"-nolisten", "tcp", "-noreset"}) argv.push_back(argument);
      argv.push_back(nullptr);
      execvp("Xvfb", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(fds[1]);
    // Read through the line end: the server writes the number and the line end separately and
    // ends itself when the second write fails on a closed pipe.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateServer() { kill(); }
  const std::string& display() const { return display_; }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Points DISPLAY elsewhere while it lives.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display) : saved_(std::getenv("DISPLAY")) {
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~ScopedDisplay() { setenv("DISPLAY", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A new event loop; a failure to make one fails the test and gives null.
inline std::unique_ptr<EventLoop> make_loop() {
  auto loop = EventLoop::create();
  EXPECT_TRUE(loop.has_value()) << loop.error();
  return loop.has_value() ? std::move(*loop) : nullptr;
}

}  // namespace pendravel::platform::shell::testing
