#pragma once

// A window of the shell: a top-level X window, or a child of a foreign window. Windows are made by
// the active event loop (ActiveEventLoop::create_window) and shared through std::shared_ptr; the X
// window is destroyed when the last share is released.
//
// Every method must be called on the thread that runs the event loop. None of them fails: once the
// window is gone (destroyed with its parent, or the X server went away) they do nothing and the
// getters report the last known values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/shell/events.h"

namespace pendravel::platform::shell {

class Connection;
class ScreenHold;

enum class Visibility { Visible, Hidden };
// (Not "None": Xlib defines that name as a macro.)
enum class Decorations { Shown, Hidden };

struct WindowAttributes {
  std::string title;
  Visibility visibility = Visibility::Visible;
  // The size of the area inside the frame; 800 x 600 logical pixels when absent.
  std::optional<std::variant<LogicalSize, PhysicalSize>> inner_size;
  // The window's top-left corner in its parent; placed by the window manager when absent.
  std::optional<PhysicalPosition> position;
  Decorations decorations = Decorations::Shown;
  // The X window id (as typed in decimal on a command line) of a foreign window that becomes the
  // parent: the new window is its child, gets no frame and no close requests, selects no input
  // (keys, buttons and pointer motion over it go to the parent), and is destroyed together with
  // it. It follows the parent's size: made with inner_size, it is given the parent's size at
  // once when that differs and whenever the parent is resized later, each side cut to 32767 (the
  // most an X window can be drawn into; inner_size is cut the same way), and each change comes as
  // a Resized event. Errors: a parent that client_size refuses.
  std::optional<uint64_t> parent_window;
  // The class part of WM_CLASS, by which window managers' rules and tools find the program's
  // windows; empty: the instance name with its first letter in upper case. The instance part is
  // RESOURCE_NAME from the environment, else the program's file name (ICCCM 4.1.2.5).
  std::string class_name;
};

// What a GPU surface or the software presenter needs to draw into the window: the Xlib Display*
// and the X window id. Valid as long as the Window lives.
struct XlibHandle {
  void* display = nullptr;
  unsigned long window = 0;
};

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const;

  // Maps or unmaps the window. A window created hidden is not mapped before this.
  void set_visible(Visibility visibility);

  // Switches to borderless full screen on the monitor that holds the window's centre, and holds
  // that monitor while the window is shown, as a screen locker does: the window is made
  // override-redirect (window managers leave it alone, before and after a restart) and covers
  // the monitor's rectangle, going back to it whenever someone moves or resizes it; once shown
  // it stays above every other window, raising itself again when one is mapped or raised over
  // it, and grabs the keyboard and the pointer, so that all keys, buttons, wheel turns and
  // pointer motion come to it wherever the focus is. Grabs that another client holds are tried
  // again while the window is shown; the first failure is logged (see screen_hold.h). Meant for
  // a window not shown yet: a shown one is hidden and shown again. Does nothing for a child of a
  // foreign window, and nothing the second time.
  void set_fullscreen_borderless();

  // Asks for one RedrawRequested event; requests made before it is delivered are merged into it.
  void request_redraw();

  // The size inside the frame, in physical pixels, as the X server has it now.
  PhysicalSize inner_size() const;

  // Physical pixels per logical pixel: Xft.dpi / 96 when the X resources set Xft.dpi, else 1.
  double scale_factor() const;

  // Makes the pointer invisible while it is over the window.
  void hide_cursor();

  XlibHandle xlib_handle() const;

  // Whether the X window still exists as far as the shell knows.
  bool is_destroyed() const;

  // Internal: the shell's shared connection state (used by the event loop and the presenter).
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  friend class Connection;
  friend class EventLoop;
  Window(std::shared_ptr<Connection> connection, unsigned long id, unsigned long foreign_parent,
         PhysicalSize size);

  // Gives a child of a foreign window the parent's new size (the event loop calls it on the
  // parent's ConfigureNotify).
  void follow_parent(PhysicalSize parent_size);

  std::shared_ptr<Connection> connection_;
  unsigned long id_;
  bool foreign_parent_;
  unsigned long parent_ = 0;    // the foreign parent's id, 0 for a top-level window
  unsigned long colormap_ = 0;  // a colormap of the window's own, 0 when it uses the default
  bool mapped_ = false;
  bool destroyed_ = false;
  mutable PhysicalSize size_;  // the last size known, for a window that is gone
  PhysicalSize event_size_;    // the size of the last Resized event (the creation size at first)
  // The pointer position of the last CursorMoved event while the pointer is inside.
  std::optional<std::pair<int, int>> cursor_;
  bool cursor_hidden_ = false;  // by hide_cursor
  // Present once the window is full screen.
  std::unique_ptr<ScreenHold> hold_;
};

}  // namespace pendravel::platform::shell
