/*
 * Tests the X11 window shell by creating windows inside an event loop's resume callback and
 * checking them from a second connection, TestDisplay, which reads map state, geometry, properties
 * and cursor images as another client of the same server would. Most tests go through in_resume,
 * which runs one body and then exits the loop. Tests that need events install their own
 * ScriptedHandler, exit on a chosen event and compare the recorded event text afterwards. Some
 * tests change state that the shared server or the process keeps, such as root properties, RandR
 * monitors or environment variables, and undo it at their end. The Xinerama test starts its own
 * Xvfb servers and points DISPLAY at them.
 */
#include "platform/shell/window.h"

// gtest above Xlib, whose macros (None, Bool, ...) clash with its names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <chrono>

#include "platform/shell/connection.h"
#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::make_loop;
using testing::ScriptedHandler;
using testing::TestDisplay;
using testing::Watchdog;

// Runs `body` inside the loop's resume and ends the loop.
void in_resume(EventLoop& loop, const std::function<void(ActiveEventLoop&)>& body) {
  // The handler lives on this stack frame and is handed to run by reference, so it must outlive
  // the run.
  ScriptedHandler handler;
  // Calling exit right after the body ends the run after this single resume, so the body needs no
  // event of its own to stop the loop.
  handler.on_resumed = [&](ActiveEventLoop& active) {
    body(active);
    active.exit();
  };
  // An ASSERT that fails inside body only returns from the lambda, not from the test; a failed run
  // itself fails the test here.
  ASSERT_TRUE(loop.run(handler).has_value());
}

// map_state and geometry sync only the other client's connection, so the window's own connection
// is synced first to make sure its requests have reached the server before they are read back.
void sync(const Window& window) {
  XSync(static_cast<Display*>(window.xlib_handle().display), False);
}

TEST(Window, HiddenUntilMadeVisible) {
  // The alarm ends a hanging test after 30 seconds instead of leaving it to the runner's time-out.
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  in_resume(*loop, [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.visibility = Visibility::Hidden;
    auto window = active.create_window(a).value();
    // Without this sync the map request could still sit in the loop's buffer and the other client
    // would see a state that is out of date.
    sync(*window);
    EXPECT_EQ(other.map_state(window->id()), IsUnmapped);
    window->set_visible(Visibility::Visible);
    sync(*window);
    EXPECT_EQ(other.map_state(window->id()), IsViewable);
    window->set_visible(Visibility::Hidden);
    sync(*window);
    EXPECT_EQ(other.map_state(window->id()), IsUnmapped);
  });
}

TEST(Window, AttributesGiveTheWindow) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  in_resume(*loop, [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.title = "Pendravel";
    a.inner_size = PhysicalSize{320, 200};
    a.position = PhysicalPosition{30, 40};
    auto window = active.create_window(a).value();
    // With no window manager the window sits directly under the root at the asked position, with
    // no border.
    EXPECT_EQ(other.geometry(window->id()), "320x200+30+40 border 0 parent root");
    PhysicalSize size = window->inner_size();
    EXPECT_EQ(fmt::format("{}x{}", size.width, size.height), "320x200");
    // The factor is 1.0 here, against 1.5 when Xft.dpi is 144 in LogicalSizeFollowsXftDpi.
    EXPECT_EQ(window->scale_factor(), 1.0);

    char* name = nullptr;
    // XFetchName reads WM_NAME through the other client and leaves name null when the window has
    // none, hence the guard before XFree.
    XFetchName(other.get(), window->id(), &name);
    EXPECT_STREQ(name, "Pendravel");
    if (name != nullptr) XFree(name);

    auto handle = window->xlib_handle();
    EXPECT_EQ(handle.window, window->id());
    EXPECT_NE(handle.display, nullptr);
  });
}

TEST(Window, BadAttributesGiveErrors) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  ::Window stale = other.stale_id();
  struct Case {
    const char* name;
    WindowAttributes attributes;
    std::string error;
  };
  // Builds default attributes and applies one change, so each case differs from the defaults in a
  // single field.
  auto with = [](auto change) {
    WindowAttributes a;
    change(a);
    return a;
  };
  // Both size cases name both sides, even the one that is within range, such as 10 in the huge
  // case. The stale id gives the server's BadWindow text, while (1 << 32) + 1 = 4294967297 does
  // not fit the 32 bits of an X id and gets its own reason.
  const Case cases[] = {
      {"empty size", with([](auto& a) {
         a.inner_size = PhysicalSize{0, 0};
       }),
       "Cannot create a window of 0 x 0 pixels: each side must be from 1 to 32767"},
      {"huge size", with([](auto& a) {
         a.inner_size = PhysicalSize{40000, 10};
       }),
       "Cannot create a window of 40000 x 10 pixels: each side must be from 1 to 32767"},
      {"parent that is gone", with([&](auto& a) { a.parent_window = stale; }),
       fmt::format("Cannot use window {0} as the parent: Window {0} does not exist: BadWindow "
                   "(invalid Window parameter)",
                   stale)},
      {"parent beyond X ids", with([](auto& a) { a.parent_window = (1ull << 32) + 1; }),
       "Cannot use window 4294967297 as the parent: Window 4294967297 does not exist: it is no "
       "X window id"},
  };
  // Every case runs in one resume; since creation fails in each case, no window is left behind.
  in_resume(*loop, [&](ActiveEventLoop& active) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto window = active.create_window(c.attributes);
      // ASSERT rather than EXPECT, because error() must not be read from a result that holds a
      // window.
      ASSERT_FALSE(window.has_value());
      EXPECT_EQ(window.error(), c.error);
    }
  });
}

TEST(Window, LogicalSizeFollowsXftDpi) {
  Watchdog watchdog(30);
  TestDisplay other;
  // As xrdb would set it; read when the loop opens its connection.
  const char resources[] = "Xft.dpi:\t144\n";
  // The resource database that xrdb writes lives in this property on the root window.
  Atom property = XInternAtom(other.get(), "RESOURCE_MANAGER", False);
  // sizeof counts the terminating NUL, and the minus one leaves it out of the property.
  XChangeProperty(other.get(), other.root(), property, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources), sizeof resources - 1);
  // The other client's change must reach the server before make_loop opens the new connection.
  XSync(other.get(), False);
  auto loop = make_loop();
  in_resume(*loop, [&](ActiveEventLoop& active) {
    auto window = active.create_window(WindowAttributes{}).value();
    // 144 dots per inch over the usual 96 gives 1.5.
    EXPECT_EQ(window->scale_factor(), 1.5);
    PhysicalSize size = window->inner_size();
    // The physical size grows with the factor: 1200x900 at 1.5 is 800x600 at 1.0.
    EXPECT_EQ(fmt::format("{}x{}", size.width, size.height), "1200x900");
  });
  // The property sits on the shared server's root, so leaving it would change the scale of windows
  // in later tests.
  XDeleteProperty(other.get(), other.root(), property);
  XSync(other.get(), False);
}

// Without a window manager, full screen covers the monitor: the whole 1280 x 1024 screen of
// the test server.
TEST(Window, BorderlessFullScreenCoversTheMonitor) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  ScriptedHandler handler;
  // Held outside the handler so the window is still alive for the geometry check after the loop
  // has ended.
  std::shared_ptr<Window> window;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    // Created hidden so full screen is set before the first map, and the new size is already
    // reported by inner_size before the window is shown.
    a.visibility = Visibility::Hidden;
    // The asked position is given up: the full-screen window ends at +0+0.
    a.position = PhysicalPosition{100, 50};
    window = active.create_window(a).value();
    window->set_fullscreen_borderless();
    PhysicalSize size = window->inner_size();
    EXPECT_EQ(fmt::format("{}x{}", size.width, size.height), "1280x1024");
    window->set_visible(Visibility::Visible);
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    // The first redraw comes after the window is shown, so by then the resize has been delivered.
    if (std::holds_alternative<RedrawRequested>(event)) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  // The window appears under the pointer (the centre of the screen), so a cursor event may come
  // before the redraw; only the resize and the redraw are certain.
  EXPECT_EQ(handler.events_without({"cursor"}), "resized 1280x1024; redraw");
  EXPECT_EQ(other.geometry(window->id()), "1280x1024+0+0 border 0 parent root");
}

TEST(Window, HiddenCursor) {
  Watchdog watchdog(30);
  struct Case {
    const char* name;
    bool through_loop;  // hidden for the loop before the window exists, else for the window
  };
  // Each case opens its own loop and other client, so the hidden cursor of one case cannot carry
  // over into the next.
  for (const Case& c : {Case{"loop", true}, Case{"window", false}}) {
    SCOPED_TRACE(c.name);
    auto loop = make_loop();
    TestDisplay other;
    // Hidden on the loop before any window exists, so this case checks that a window made later
    // takes it on.
    if (c.through_loop) loop->hide_cursor();
    in_resume(*loop, [&](ActiveEventLoop& active) {
      WindowAttributes a;
      a.inner_size = PhysicalSize{200, 200};
      a.position = PhysicalPosition{0, 0};
      auto window = active.create_window(a).value();
      if (!c.through_loop) window->hide_cursor();
      sync(*window);
      // 50,50 lies inside the 200 x 200 window at the origin, so the server shows that window's
      // cursor.
      XWarpPointer(other.get(), None, other.root(), 0, 0, 0, 0, 50, 50);
      XSync(other.get(), False);
      // The image holds ARGB pixels, one per element of pixels, with alpha in the top byte.
      XFixesCursorImage* image = XFixesGetCursorImage(other.get());
      ASSERT_NE(image, nullptr);
      unsigned long visible = 0;
      // ORing the alpha bytes gives zero only when every pixel of the cursor is fully transparent.
      for (int i = 0; i < image->width * image->height; ++i) visible |= image->pixels[i] >> 24;
      EXPECT_EQ(visible, 0u) << image->width << "x" << image->height;
      XFree(image);
      // Outside the window the pointer shows again.
      XWarpPointer(other.get(), None, other.root(), 0, 0, 0, 0, 600, 600);
      XSync(other.get(), False);
      image = XFixesGetCursorImage(other.get());
      ASSERT_NE(image, nullptr);
      visible = 0;
      for (int i = 0; i < image->width * image->height; ++i) visible |= image->pixels[i] >> 24;
      // At 600,600 the pointer is outside the window, so the root's cursor shows and at least one
      // pixel has non-zero alpha.
      EXPECT_NE(visible, 0u);
      XFree(image);
    });
  }
}

// Every window says whose it is (WM_CLASS, WM_CLIENT_MACHINE, _NET_WM_PID), a child of a
// foreign window too. The instance name is RESOURCE_NAME, else the program's file name.
TEST(Window, NamesItsProgram) {
  Watchdog watchdog(30);
  TestDisplay other;
  ::Window parent = other.create_window(0, 0, 300, 200);
  struct Case {
    const char* name;
    const char* resource_name;  // in the environment; none when null
    std::string class_name;
    std::optional<uint64_t> parent;
    const char* expected;
  };
  // Expected text is "name/class"; with no class name the class is the program name with a capital
  // first letter, and the child of the foreign parent gets the same names as a top-level window.
  const Case cases[] = {
      {"defaults", nullptr, "", std::nullopt, "shell_tests/Shell_tests"},
      {"a class", nullptr, "Pendravel", std::nullopt, "shell_tests/Pendravel"},
      {"RESOURCE_NAME", "clock", "Pendravel", std::nullopt, "clock/Pendravel"},
      {"a child", nullptr, "Pendravel", parent, "shell_tests/Pendravel"},
  };
  // Zeroed and filled with one byte less than its size, so the name ends in NUL even when
  // gethostname cuts it short.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  auto loop = make_loop();
  in_resume(*loop, [&](ActiveEventLoop& active) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Set or cleared for each case, so no case sees the value the previous one left.
      if (c.resource_name != nullptr) {
        setenv("RESOURCE_NAME", c.resource_name, 1);
      } else {
        unsetenv("RESOURCE_NAME");
      }
      WindowAttributes a;
      a.class_name = c.class_name;
      a.parent_window = c.parent;
      auto window = active.create_window(a).value();
      sync(*window);
      XClassHint hint = {};
      // XGetClassHint returns zero when the window has no WM_CLASS.
      ASSERT_TRUE(XGetClassHint(other.get(), window->id(), &hint));
      EXPECT_EQ(fmt::format("{}/{}", hint.res_name, hint.res_class), c.expected);
      XFree(hint.res_name);
      XFree(hint.res_class);

      XTextProperty machine = {};
      ASSERT_TRUE(XGetWMClientMachine(other.get(), window->id(), &machine));
      // The text is built from nitems, because the property value is read as a count of bytes and
      // not as a C string.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(machine.value), machine.nitems), host);
      XFree(machine.value);

      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // Asks for one 32-bit item of type CARDINAL; with format 32 Xlib hands items back as long
      // values, hence the read as unsigned long.
      ASSERT_EQ(XGetWindowProperty(other.get(), window->id(),
                                   XInternAtom(other.get(), "_NET_WM_PID", False), 0, 1, False,
                                   XA_CARDINAL, &type, &format, &count, &after, &data),
                Success);
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(*reinterpret_cast<unsigned long*>(data), static_cast<unsigned long>(getpid()));
      XFree(data);
    }
  });
  // Cleared so later tests in the process do not see the value of the last case.
  unsetenv("RESOURCE_NAME");
}

TEST(Window, ResizedBySomeoneElse) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    WindowAttributes a;
    a.inner_size = PhysicalSize{200, 100};
    window = active.create_window(a).value();
    sync(*window);
    // A move alone must give no Resized event, and a second resize to the same size must give none
    // either.
    XMoveWindow(other.get(), window->id(), 10, 10);      // no new size
    XResizeWindow(other.get(), window->id(), 300, 150);  // a new size
    XResizeWindow(other.get(), window->id(), 300, 150);  // the same again
    XResizeWindow(other.get(), window->id(), 1, 1);
    // All four requests must reach the server before the loop starts handling its events.
    XSync(other.get(), False);
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    // 1 x 1 is the last size set, so exiting on it means the earlier events have all arrived.
    if (auto* resized = std::get_if<Resized>(&event); resized && resized->size.width == 1) {
      active.exit();
    }
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  // Redraws are left out because how many come is not fixed; the move and the repeated 300x150 add
  // nothing.
  EXPECT_EQ(handler.events_without({"redraw"}), "resized 300x150; resized 1x1");
  EXPECT_EQ(window->inner_size(), (PhysicalSize{1, 1}));
}

// Two monitors side by side: full screen covers the one that holds the window's centre.
TEST(Window, FullScreenOnTheMonitorThatHoldsTheWindow) {
  Watchdog watchdog(30);
  TestDisplay other;
  Display* o = other.get();
  // Gives the server's output ids, one of which the left monitor takes over.
  XRRScreenResources* resources = XRRGetScreenResources(o, other.root());
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  // A monitor that names the server's only output takes the place of the one made for it.
  auto monitor = [&](const char* name, int x, int outputs) {
    // The allocation has room for `outputs` output ids; the right monitor gets none.
    XRRMonitorInfo* m = XRRAllocateMonitor(o, outputs);
    m->name = XInternAtom(o, name, False);
    m->x = x;
    m->y = 0;
    m->width = 640;
    m->height = 1024;
    m->mwidth = 170;
    m->mheight = 270;
    if (outputs > 0) m->outputs[0] = resources->outputs[0];
    return m;
  };
  XRRMonitorInfo* left = monitor("LEFT", 0, 1);
  // Two monitors 640 wide, at x 0 and 640, together span the whole 1280-wide screen.
  XRRMonitorInfo* right = monitor("RIGHT", 640, 0);
  XRRSetMonitor(o, other.root(), left);
  XRRSetMonitor(o, other.root(), right);
  XSync(o, False);

  struct Case {
    int x, y;
    const char* expected;
  };
  // A window 200 wide has its centre at x + 100, so 100 gives 200 on the left monitor and 700
  // gives 800 on the right one.
  const Case cases[] = {
      {100, 100, "640x1024+0+0 border 0 parent root"},
      {700, 100, "640x1024+640+0 border 0 parent root"},
      // Its centre (590 + 100, 200) lies on the right one.
      {590, 100, "640x1024+640+0 border 0 parent root"},
  };
  auto loop = make_loop();
  in_resume(*loop, [&](ActiveEventLoop& active) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{},{}", c.x, c.y));
      WindowAttributes a;
      a.inner_size = PhysicalSize{200, 200};
      a.position = PhysicalPosition{c.x, c.y};
      // Windows of earlier cases stay open; each case checks only the window it has just made.
      auto window = active.create_window(a).value();
      window->set_fullscreen_borderless();
      sync(*window);
      EXPECT_EQ(other.geometry(window->id()), c.expected);
    }
  });
  // Deleting the monitors by name lets the server's own monitor for the output come back for later
  // tests; the client-side copies are freed after that.
  XRRDeleteMonitor(o, other.root(), left->name);
  XRRDeleteMonitor(o, other.root(), right->name);
  XRRFreeMonitors(left);
  XRRFreeMonitors(right);
  XRRFreeScreenResources(resources);
  XSync(o, False);
}

// Xinerama joins two X screens into one (Xvfb lays both at the origin); RandR, where the server
// keeps it, sees only the first. Both are listed, and full screen covers the one that holds the
// window's centre.
TEST(Window, FullScreenOnXineramaScreens) {
  // Longer than in other tests, because each case starts a server of its own.
  Watchdog watchdog(60);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"with RandR", {"+xinerama", "-screen", "0", "1024x768x24", "-screen", "1", "800x600x24"}},
      {"without RandR",
       {"+xinerama", "-extension", "RANDR", "-screen", "0", "1024x768x24", "-screen", "1",
        "800x600x24"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateServer server(c.arguments);
    // The name is empty when Xvfb did not start or did not report its display number.
    ASSERT_FALSE(server.display().empty());
    // Set before the other client and the loop are made, so both connect to the private server;
    // they are destroyed before the server is.
    testing::ScopedDisplay scoped(server.display());
    TestDisplay other;
    auto loop = make_loop();
    // make_loop gives null after a failure it has already reported.
    ASSERT_NE(loop, nullptr);
    in_resume(*loop, [&](ActiveEventLoop& active) {
      WindowAttributes a;
      a.inner_size = PhysicalSize{200, 200};
      a.position = PhysicalPosition{100, 100};
      auto window = active.create_window(a).value();
      std::string listed;
      for (const Monitor& m : window->connection()->monitors()) {
        listed += fmt::format("{}x{}+{}+{}{}; ", m.width, m.height, m.x, m.y,
                              m.primary ? " primary" : "");
      }
      EXPECT_EQ(listed, "1024x768+0+0 primary; 800x600+0+0; ");
      window->set_fullscreen_borderless();
      sync(*window);
      // The window at 100,100 lies on both screens, which overlap at the origin; full screen takes
      // the first, the 1024x768 one.
      EXPECT_EQ(other.geometry(window->id()), "1024x768+0+0 border 0 parent root");
    });
  }
}

}  // namespace
}  // namespace pendravel::platform::shell
