// A full-screen window holds its monitor while it is shown: it is left alone by window managers,
// keeps covering the monitor, stays above other windows and grabs the keyboard and the pointer.
// Another client of the server (a thread of the test with a connection of its own) plays the
// window manager and the other programs.

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/shell/event_loop.h"
#include "support/log_capture.h"
// Last: Xlib's macros would break the headers above.
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedHandler;
using testing::TestDisplay;
using ::testing::UnorderedElementsAre;
using testing::Watchdog;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The topmost viewable child of the root.
::Window top_window(TestDisplay& other) {
  Display* o = other.get();
  XSync(o, False);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window top = 0;
  if (XQueryTree(o, other.root(), &root, &parent, &children, &count) && children != nullptr) {
    for (unsigned i = count; i-- > 0 && top == 0;) {
      XWindowAttributes a = {};
      if (XGetWindowAttributes(o, children[i], &a) && a.map_state == IsViewable) top = children[i];
    }
    XFree(children);
  }
  return top;
}

// Runs a loop with one full-screen window, shown at once, until `script` returns; the script
// runs on a thread of its own with the window's id, as another client would. Returns the events
// the window got, without redraws.
std::string hold_the_screen(const std::function<void(::Window)>& script,
                            const std::function<void(Window&)>& before_shown = {}) {
  auto loop = EventLoop::create();
  if (!loop) return loop.error();
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  std::atomic<bool> finished = false;
  std::thread other;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.visibility = Visibility::Hidden;
    a.inner_size = PhysicalSize{300, 200};
    a.position = PhysicalPosition{100, 100};
    window = active.create_window(a).value();
    if (before_shown) before_shown(*window);
    window->set_fullscreen_borderless();
    window->set_visible(Visibility::Visible);
    other = std::thread([&, id = window->id()] {
      script(id);
      finished = true;
    });
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    if (finished) active.exit();
    active.set_control_flow(ControlFlow::WaitUntil(Clock::now() + 20ms));
  };
  auto ran = (*loop)->run(handler);
  if (other.joinable()) other.join();
  if (!ran) return ran.error();
  return handler.events_without({"redraw"});
}

// A window manager that takes every map request and does nothing with it, as a busy or hung one
// would: the full-screen window is override-redirect, so it appears all the same, covering the
// monitor, while an ordinary window waits for the manager.
TEST(ScreenHold, AppearsWithoutTheWindowManager) {
  Watchdog watchdog(30);
  TestDisplay manager;
  Display* m = manager.get();
  XSelectInput(m, manager.root(), SubstructureRedirectMask);
  XSync(m, False);
  auto loop = EventLoop::create().value();
  ScriptedHandler handler;
  std::shared_ptr<Window> full, ordinary;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.visibility = Visibility::Hidden;
    ordinary = active.create_window(a).value();
    full = active.create_window(a).value();
    full->set_fullscreen_borderless();
    full->set_visible(Visibility::Visible);
    ordinary->set_visible(Visibility::Visible);
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    if (std::holds_alternative<RedrawRequested>(event)) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  TestDisplay other;
  EXPECT_EQ(other.geometry(full->id()), "1280x1024+0+0 border 0 parent root");
  EXPECT_EQ(other.map_state(full->id()), IsViewable);
  EXPECT_EQ(other.map_state(ordinary->id()), IsUnmapped);
  XWindowAttributes a = {};
  XGetWindowAttributes(other.get(), full->id(), &a);
  EXPECT_TRUE(a.override_redirect);
  std::vector<std::string> requests;
  XEvent event;
  while (XCheckTypedEvent(m, MapRequest, &event)) {
    requests.push_back(event.xmaprequest.window == ordinary->id() ? "ordinary" : "full screen");
  }
  EXPECT_THAT(requests, ElementsAre("ordinary"));
}

// Windows that come above it by every road a top-level window has: the full-screen window comes
// on top again.
TEST(ScreenHold, ComesBackAboveWindowsThatCoverIt) {
  Watchdog watchdog(60);
  struct Case {
    const char* name;
    std::function<void(TestDisplay&)> cover;
  };
  const Case cases[] = {
      {"a new window mapped", [](TestDisplay& o) { o.create_window(10, 10, 200, 200); }},
      {"an override-redirect window mapped",
       [](TestDisplay& o) {
         XSetWindowAttributes swa = {};
         swa.override_redirect = True;
         ::Window w = XCreateWindow(o.get(), o.root(), 0, 0, 100, 100, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &swa);
         XMapWindow(o.get(), w);
         XSync(o.get(), False);
       }},
      {"a window raised",
       [](TestDisplay& o) {
         // Made before the full-screen window was shown, so below it.
         ::Window w = XCreateSimpleWindow(o.get(), o.root(), 500, 500, 50, 50, 0, 0, 0);
         XLowerWindow(o.get(), w);
         XMapWindow(o.get(), w);
         XSync(o.get(), False);
         std::this_thread::sleep_for(100ms);
         XRaiseWindow(o.get(), w);
         XSync(o.get(), False);
       }},
      {"a window reparented to the root",
       [](TestDisplay& o) {
         ::Window frame = XCreateSimpleWindow(o.get(), o.root(), 0, 0, 300, 300, 0, 0, 0);
         ::Window inner = XCreateSimpleWindow(o.get(), frame, 0, 0, 100, 100, 0, 0, 0);
         XMapWindow(o.get(), inner);
         XSync(o.get(), False);
         XReparentWindow(o.get(), inner, o.root(), 40, 40);
         XSync(o.get(), False);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDisplay other;
    hold_the_screen([&](::Window id) {
      ASSERT_TRUE(wait_until([&] { return other.map_state(id) == IsViewable; }));
      ASSERT_TRUE(wait_until([&] { return top_window(other) == id; }));
      c.cover(other);
      EXPECT_TRUE(wait_until([&] { return top_window(other) == id; }, 5s))
          << "on top: " << top_window(other);
    });
  }
}

// It keeps to its monitor: moved or resized by someone else, it goes back.
TEST(ScreenHold, KeepsCoveringTheMonitor) {
  Watchdog watchdog(30);
  TestDisplay other;
  std::string geometry;
  std::string events = hold_the_screen([&](::Window id) {
    ASSERT_TRUE(wait_until([&] { return other.map_state(id) == IsViewable; }));
    XMoveResizeWindow(other.get(), id, 560, 240, 800, 600);
    XSync(other.get(), False);
    wait_until([&] {
      geometry = other.geometry(id);
      return geometry == "1280x1024+0+0 border 0 parent root";
    });
  });
  EXPECT_EQ(geometry, "1280x1024+0+0 border 0 parent root");
  EXPECT_THAT(events, HasSubstr("resized 1280x1024"));
}

// Keys and pointer motion come to it wherever the focus and the pointer are: another window of
// another client that has the focus gets no key.
TEST(ScreenHold, GrabsTheKeyboardAndThePointer) {
  Watchdog watchdog(30);
  TestDisplay other;
  std::string others_grabs, others_keys;
  std::string events = hold_the_screen([&](::Window id) {
    ASSERT_TRUE(wait_until([&] { return other.map_state(id) == IsViewable; }));
    Display* o = other.get();
    ::Window focused = other.create_window(0, 0, 100, 100);
    XSelectInput(o, focused, KeyPressMask | KeyReleaseMask);
    // Wait for the grabs: another client's own grabs fail while ours are held.
    wait_until([&] {
      const int keyboard =
          XGrabKeyboard(o, focused, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      const int pointer =
          XGrabPointer(o, focused, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      if (keyboard == GrabSuccess) XUngrabKeyboard(o, CurrentTime);
      if (pointer == GrabSuccess) XUngrabPointer(o, CurrentTime);
      XSync(o, False);
      others_grabs = fmt::format("keyboard {}, pointer {}", keyboard, pointer);
      return keyboard == AlreadyGrabbed && pointer == AlreadyGrabbed;
    });
    XSetInputFocus(o, focused, RevertToParent, CurrentTime);
    XSync(o, False);
    testing::run_in_background("xdotool mousemove 5 5 key a mousemove 40 40");
    std::this_thread::sleep_for(500ms);
    XEvent event;
    others_keys = XCheckWindowEvent(o, focused, KeyPressMask | KeyReleaseMask, &event)
                      ? "the focused window got a key"
                      : "none";
  });
  EXPECT_EQ(others_grabs, fmt::format("keyboard {}, pointer {}", AlreadyGrabbed, AlreadyGrabbed));
  EXPECT_EQ(others_keys, "none");
  EXPECT_THAT(events, HasSubstr("key pressed a; key released a"));
  EXPECT_THAT(events, HasSubstr("cursor 40,40"));
}

// Grabs that another client holds when the window appears are tried again until they are free;
// each failure is logged once, however many attempts it takes.
TEST(ScreenHold, GrabsHeldElsewhereAreTriedAgain) {
  Watchdog watchdog(60);
  struct Case {
    const char* name;
    int others_keyboard_mode;  // of the other client's pointer grab
    bool others_keyboard_grab;
    const char* keyboard_failure;
  };
  const Case cases[] = {
      {"held", GrabModeAsync, true, "another client holds it"},
      {"frozen", GrabModeSync, false, "another client's grab has frozen it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDisplay other;
    Display* o = other.get();
    ASSERT_EQ(XGrabPointer(o, other.root(), False, 0, GrabModeAsync, c.others_keyboard_mode, None,
                           None, CurrentTime),
              GrabSuccess);
    if (c.others_keyboard_grab) {
      ASSERT_EQ(XGrabKeyboard(o, other.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                GrabSuccess);
    }
    XSync(o, False);
    pendravel::testing::LogCapture capture;
    hold_the_screen([&](::Window id) {
      ASSERT_TRUE(wait_until([&] { return other.map_state(id) == IsViewable; }));
      // Several attempts fail meanwhile.
      std::this_thread::sleep_for(600ms);
      XUngrabKeyboard(o, CurrentTime);
      XUngrabPointer(o, CurrentTime);
      XSync(o, False);
      EXPECT_TRUE(wait_until([&] {
        for (const std::string& line : capture.lines()) {
          if (line.find("Grabbed the pointer") == std::string::npos) continue;
          for (const std::string& l : capture.lines()) {
            if (l.find("Grabbed the keyboard") != std::string::npos) return true;
          }
        }
        return false;
      }));
    });
    std::vector<std::string> lines;
    for (std::string line : capture.lines()) {
      if (line.find("pendravel_platform::shell") == std::string::npos) continue;
      // The number of attempts depends on the machine's pace; at least a few were made.
      if (auto at = line.find(" after "); at != std::string::npos) {
        const int attempts = std::stoi(line.substr(at + 7));
        EXPECT_GE(attempts, 3) << line;
        line = line.substr(0, at) + " after N attempts";
      }
      lines.push_back(line);
    }
    // The two grabs are tried in turn, so either may be had first once the other client lets go.
    EXPECT_THAT(lines, UnorderedElementsAre(
                           fmt::format("warning pendravel_platform::shell: Cannot grab the "
                                       "keyboard: {}; trying again while the window is shown",
                                       c.keyboard_failure),
                           "warning pendravel_platform::shell: Cannot grab the pointer: another "
                           "client holds it; trying again while the window is shown",
                           "info pendravel_platform::shell: Grabbed the keyboard after N attempts",
                           "info pendravel_platform::shell: Grabbed the pointer after N attempts"));
  }
}

// Another client that raises its window whenever it is covered, as a second screen locker
// would: the two take turns, but the full-screen window raises itself at most 20 times a second
// and says so once.
TEST(ScreenHold, ARaiseWarIsBounded) {
  Watchdog watchdog(30);
  TestDisplay other;
  int our_raises = 0;
  pendravel::testing::LogCapture capture;
  hold_the_screen([&](::Window id) {
    Display* o = other.get();
    ASSERT_TRUE(wait_until([&] { return other.map_state(id) == IsViewable; }));
    XSetWindowAttributes swa = {};
    swa.override_redirect = True;
    ::Window rival = XCreateWindow(o, other.root(), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &swa);
    XSelectInput(o, other.root(), SubstructureNotifyMask);
    XMapWindow(o, rival);
    XSync(o, False);
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
      while (XPending(o) > 0) {
        XEvent event;
        XNextEvent(o, &event);
        if (event.type == ConfigureNotify && event.xconfigure.window == id) ++our_raises;
      }
      if (top_window(other) == id) XRaiseWindow(o, rival);
      XSync(o, False);
      std::this_thread::sleep_for(1ms);
    }
  });
  // Two seconds: at most 20 in each of the (at most three) seconds the two overlap.
  EXPECT_GT(our_raises, 10);
  EXPECT_LE(our_raises, 60);
  size_t warnings = 0;
  for (const std::string& line : capture.lines()) {
    warnings += line.find("Another window keeps coming above") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace pendravel::platform::shell
