#pragma once

// Helpers for tests of dialogs: the dialog runs its loop on the main thread while a script on a
// second thread drives it with real input (xdotool) and looks at GTK's state through calls made
// on the main thread, inside whatever loop runs there.

// gtest first: Xlib defines None and other plain words as macros, which gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
// clang-format on

namespace pendravel::platform::dialog::testing {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 60s;  // generous: the machine may be busy

// Runs f on the main thread and waits for its answer. A main thread that does not answer within
// kPatience fails the test and gives a default answer.
template <class F>
auto on_gtk(F f) -> decltype(f()) {
  using R = decltype(f());
  struct Call {
    F f;
    std::promise<R> done;
  };
  auto call = std::make_shared<Call>(Call{std::move(f), {}});
  auto future = call->done.get_future();
  auto* held = new std::shared_ptr<Call>(call);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<std::shared_ptr<Call>*>(data);
        if constexpr (std::is_void_v<R>) {
          (*c)->f();
          (*c)->done.set_value();
        } else {
          (*c)->done.set_value((*c)->f());
        }
        delete c;
        return G_SOURCE_REMOVE;
      },
      held);
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the main thread did not answer";
    if constexpr (!std::is_void_v<R>)
      return R{};
    else
      return;
  }
  return future.get();
}

// Waits until condition, asked on the main thread, holds. False once kPatience has passed.
inline bool wait_until(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (on_gtk(condition)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Runs xdotool with the arguments (a shell word list) and waits for it.
inline void xdotool(const std::string& arguments) {
  std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// How many fatal failures (ASSERT_...) the running test has had so far, on any thread.
inline int fatal_failure_count() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int count = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    count += result->GetTestPartResult(i).fatally_failed();
  }
  return count;
}

// Runs body on this thread and script on a second one, and returns once both have ended.
//
// The script's last input (Enter, a click on OK) ends the body only when the main thread gets to
// it, which may be long after xdotool has returned when the machine is busy; so the body is
// waited for. Asking the windows to close at once instead would race that input: a close request
// handled before a click's release turns "saved" into "cancelled". Only a script that stopped at
// a fatal failure, or a body still running kPatience after the script (which fails the test),
// has every window still open asked to close, so that the body cannot wait for ever.
inline void drive(const std::function<void()>& body, const std::function<void()>& script) {
  std::promise<void> body_ended;
  std::future<void> body_end = body_ended.get_future();
  std::atomic<bool> done = false;
  std::thread driver([&] {
    int failures_before = fatal_failure_count();
    script();
    if (fatal_failure_count() == failures_before &&
        body_end.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the dialog was still open when the script had ended";
    }
    on_gtk([] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
        }
      }
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (!GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          gtk_window_close(GTK_WINDOW(w->data));
        }
      }
      g_list_free(windows);
    });
    done = true;
    g_main_context_wakeup(nullptr);
  });
  body();
  body_ended.set_value();
  // The script may still ask the main thread for answers after the body's loop has ended.
  while (!done) g_main_context_iteration(nullptr, TRUE);
  driver.join();
}

// The visible top-level window of that title, or null. On the main thread.
inline GtkWindow* find_window(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && title == t && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
      found = GTK_WINDOW(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The first widget among a widget and its descendants, inner ones included (the parts of GTK's
// own dialogs), that satisfies match; null without one. On the main thread.
inline GtkWidget* find_widget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found = nullptr;
  } search{&match};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = find_widget(child, *s->match);
      },
      &search);
  return search.found;
}

// Whether that window has the keyboard (X's focus, as GTK saw it arrive). On the main thread.
inline bool is_active(const std::string& title) {
  GtkWindow* window = find_window(title);
  return window != nullptr && gtk_window_is_active(window);
}

// "title: text" of the visible message box, or "" when there is none. On the main thread.
inline std::string message_box_text() {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
      gchar* body = nullptr;
      g_object_get(w->data, "text", &body, nullptr);
      GtkWidget* image = nullptr;
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(w->data));
      G_GNUC_END_IGNORE_DEPRECATIONS
      const gchar* icon = nullptr;
      if (image != nullptr && GTK_IS_IMAGE(image)) {
        gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
      }
      text = fmt::format("{}: {} [{}]", gtk_window_get_title(GTK_WINDOW(w->data)),
                         body != nullptr ? body : "", icon != nullptr ? icon : "no icon");
      g_free(body);
    }
  }
  g_list_free(windows);
  return text;
}

// Where a widget is on the screen: the centre of its allocation. On the main thread.
inline std::pair<int, int> screen_center(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x + gtk_widget_get_allocated_width(widget) / 2,
          oy + y + gtk_widget_get_allocated_height(widget) / 2};
}

// Where the pointer is on the screen.
inline std::pair<int, int> pointer_position() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {-1, -1};
  ::Window root = 0, child = 0;
  int x = -1, y = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(display);
  return {x, y};
}

// Clicks the middle of a widget with the mouse, and waits until the widget has been given the
// button's press, so that a click that went elsewhere fails where it happened. What the click
// does follows in the order of the input (the release, which clicks a button, comes next).
// xdotool's --sync waits for the pointer to move, for seconds when it is there already.
inline void click(GtkWidget* widget) {
  using Flag = std::shared_ptr<std::atomic<bool>>;
  auto pressed = std::make_shared<std::atomic<bool>>(false);
  auto at = on_gtk([widget, pressed] {
    // Seen on the widget's "event" signal, before the widget acts on the press (a colour
    // swatch may hide itself at once, and the release then goes elsewhere); the handler then
    // goes, and its copy of the flag with it.
    auto on_event = +[](GtkWidget* w, GdkEvent* event, gpointer data) -> gboolean {
      if (event->type == GDK_BUTTON_PRESS) {
        static_cast<Flag*>(data)->get()->store(true);
        g_signal_handlers_disconnect_by_data(w, data);
      }
      return FALSE;
    };
    g_signal_connect_data(
        widget, "event", G_CALLBACK(on_event), new Flag(pressed),
        [](gpointer data, GClosure*) { delete static_cast<Flag*>(data); }, GConnectFlags{});
    return screen_center(widget);
  });
  if (pointer_position() == at) {
    xdotool("click 1");
  } else {
    xdotool(fmt::format("mousemove --sync {} {} click 1", at.first, at.second));
  }
  EXPECT_TRUE(wait_until([&] { return pressed->load(); }))
      << "the click at " << at.first << "," << at.second << " did not reach the widget";
}

// Whether a widget is on screen where GTK last put it: mapped, given its place, in a top-level
// window of the size GTK made it. A widget just shown is mapped before it is given a place, and
// its window may still grow around it. On the main thread.
inline bool laid_out(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* gdk = gtk_widget_get_window(top);
  return gtk_widget_is_drawable(widget) && gtk_widget_get_allocated_width(widget) > 1 &&
         gdk != nullptr && gdk_window_get_width(gdk) == gtk_widget_get_allocated_width(top) &&
         gdk_window_get_height(gdk) == gtk_widget_get_allocated_height(top);
}

// In the colour chooser: opens the custom editor with its "+" and replaces the text of the
// editor's field with text, as a user would (click, select all, type); Enter is left to the
// caller.
inline void type_into_chooser_editor(GtkWindow* chooser, const std::string& text) {
  GtkWidget* add = on_gtk([chooser] {
    return find_widget(GTK_WIDGET(chooser), [](GtkWidget* w) {
      return g_strcmp0(gtk_widget_get_name(w), "add-color-button") == 0;
    });
  });
  ASSERT_NE(add, nullptr);
  click(add);
  GtkWidget* entry = nullptr;
  ASSERT_TRUE(wait_until([&] {
    entry = find_widget(GTK_WIDGET(chooser), [](GtkWidget* w) {
      return GTK_IS_ENTRY(w) && !GTK_IS_SPIN_BUTTON(w) && laid_out(w);
    });
    return entry != nullptr;
  }));
  click(entry);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_has_focus(entry); }));
  xdotool("key ctrl+a BackSpace");
  xdotool(fmt::format("type --delay 20 '{}'", text));
  ASSERT_TRUE(wait_until([&] { return text == gtk_entry_get_text(GTK_ENTRY(entry)); }));
}

// The first pixel of the screen with exactly that colour (0xRRGGBB) inside the window's area,
// found in a screenshot; none when the colour is not on screen.
inline std::optional<std::pair<int, int>> find_pixel(GtkWindow* window, std::uint32_t rgb) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  int ox = 0, oy = 0;
  gdk_window_get_origin(gdk, &ox, &oy);
  int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), ox, oy, width, height, AllPlanes, ZPixmap);
  std::optional<std::pair<int, int>> found;
  // The inside of a swatch, not its edge: the pixel and its neighbours four away all match.
  for (int y = 4; image != nullptr && y < height - 4 && !found; ++y) {
    for (int x = 4; x < width - 4 && !found; ++x) {
      auto at = [&](int px, int py) { return (XGetPixel(image, px, py) & 0xFFFFFF) == rgb; };
      if (at(x, y) && at(x + 4, y) && at(x, y + 4) && at(x - 4, y) && at(x, y - 4)) {
        found = std::pair{ox + x + 2, oy + y + 2};
      }
    }
  }
  if (image != nullptr) XDestroyImage(image);
  XCloseDisplay(display);
  return found;
}

// Clicks the swatch of that colour (0xRRGGBB) in the chooser once it shows on screen; false when
// it never does.
inline bool click_swatch(GtkWindow* chooser, std::uint32_t rgb) {
  std::optional<std::pair<int, int>> at;
  if (!wait_until([&] { return (at = find_pixel(chooser, rgb)).has_value(); })) return false;
  xdotool(fmt::format("mousemove --sync {} {} click 1", at->first, at->second));
  return true;
}

// The colour (0xRRGGBB) of one pixel of the screen, from a screenshot; 0xFFFFFFFF when it cannot be
// read.
inline std::uint32_t screen_pixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0xFFFFFFFF;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  std::uint32_t rgb = 0xFFFFFFFF;
  if (image != nullptr) {
    rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return rgb;
}

// Sets the X resources of the screen (the root window's RESOURCE_MANAGER), which clients read
// when they connect; an empty text removes them.
inline void set_x_resources(const std::string& resources) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Atom property = XInternAtom(display, "RESOURCE_MANAGER", False);
  if (resources.empty()) {
    XDeleteProperty(display, DefaultRootWindow(display), property);
  } else {
    XChangeProperty(display, DefaultRootWindow(display), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
  }
  XCloseDisplay(display);  // flushes
}

// The environment variable that marks a test binary started by run_in_child.
inline constexpr const char* kChildMark = "PENDRAVEL_DIALOG_TEST_CHILD";
inline bool in_child() { return std::getenv(kChildMark) != nullptr; }

// GTK reads the display's settings once per process: a test that needs other settings runs
// again in a process of its own. Runs this binary for the one test named, with the variables
// given added to the environment, and gives its exit status.
inline int run_in_child(const std::string& test,
                        const std::vector<std::pair<std::string, std::string>>& variables = {}) {
  std::string filter = "--gtest_filter=" + test;
  char self[] = "/proc/self/exe";
  std::vector<char*> argv = {self, filter.data(), nullptr};
  std::vector<std::string> env = {std::string(kChildMark) + "=1"};
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : variables)
      replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Asks the window to close as a window manager does: WM_DELETE_WINDOW through WM_PROTOCOLS.
inline void send_close_request(GtkWidget* window) {
  ::Window id = on_gtk([window] { return gdk_x11_window_get_xid(gtk_widget_get_window(window)); });
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  XCloseDisplay(display);
}

}  // namespace pendravel::platform::dialog::testing
