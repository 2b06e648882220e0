#pragma once

// A top-level dialog window of the toolkit with its controls, its one event handler, its
// message loop, and the modal boxes it owns (message box, colour chooser).
//
//   WindowAttributes a;
//   a.title = "Orlet Settings";
//   a.position = {300, 300};
//   a.client_size = {380, 300};
//   auto window = Window::create(*toolkit, a);   // visible at once
//   ControlId ok = *(*window)->add_button("OK", {199, 317, 75, 23});
//   (*window)->set_event_handler([&](const DialogEvent& e) { ... (*window)->stop(); });
//   (*window)->run();                            // until stop()
//
// Positions and sizes given to the window are in units of 1/96 inch (see toolkit.h); those it
// reports are physical pixels. Controls sit at exactly the place and size asked for: the window's
// style sheet lets no theme minimum enlarge them. Everything runs on the toolkit's thread; the
// handler is called from inside run() (or from a modal box's loop) on that thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rgb.h"
#include "platform/dialog/color_chooser.h"
#include "platform/dialog/events.h"
#include "platform/dialog/toolkit.h"

// GTK's types, kept out of this header.
typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _GtkCssProvider GtkCssProvider;

namespace pendravel::platform::dialog {

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
// A place and a size, in units or in pixels as the function says.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct WindowAttributes {
  std::string title;
  Point position;    // units, from the screen's top-left corner
  Size client_size;  // units
};

enum class CheckState { Unticked, Ticked };
enum class MessageIcon { Error };

class Window {
 public:
  // Makes the window, visible and active, with a title bar and a close button only: it cannot
  // be resized, minimised or maximised, and has no icon. Errors: GTK cannot make it.
  [[nodiscard]] static Result<std::unique_ptr<Window>> create(const Toolkit& toolkit,
                                                              const WindowAttributes& attributes);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Controls, placed in the client area (units) and shown at once, in the toolkit's default font.
  // Each gives its id. Errors: a size that is not positive.
  [[nodiscard]] Result<ControlId> add_label(std::string_view text, Rect place);
  [[nodiscard]] Result<ControlId> add_check_box(std::string_view text, Rect place,
                                                CheckState state);
  [[nodiscard]] Result<ControlId> add_text_field(std::string_view text, Rect place);
  [[nodiscard]] Result<ControlId> add_button(std::string_view text, Rect place);

  // The text of a label, check box, text field or button; empty for an unknown id.
  std::string text(ControlId control) const;
  // Replaces the text of a label, check box, text field or button; nothing for an unknown id.
  void set_text(ControlId control, std::string_view text);
  // Whether a check box is ticked; Unticked for any other control.
  CheckState check_state(ControlId control) const;
  // Gives the keyboard focus to a control (a text field's text is then selected).
  void focus(ControlId control);
  // The control that has the keyboard focus within the window, if any.
  std::optional<ControlId> focused() const;

  // Moves the window so that a client area of `area` units is centred in the work area of the
  // monitor nearest to the window.
  void center_in_work_area(Size area);
  // Gives the client area a new size in units, keeping its top-left corner.
  void set_client_size(Size size);

  // Where the window's client area and a control are, in pixels: the client area relative to
  // the screen, a control relative to the client area as GTK laid it out. An unknown control or
  // one not laid out yet gives an empty rectangle.
  Rect client_rect() const;
  Rect control_rect(ControlId control) const;

  // The one handler for the window and all its controls; replaces the previous one. Clearing it
  // (nullptr) unbinds it: events then go nowhere.
  void set_event_handler(std::function<void(const DialogEvent&)> handler);

  // Runs the message loop until stop() is called, by the handler or otherwise; a stop() before
  // run() makes the next run() return at once. A termination signal (base/termination.h), caught
  // before or while it runs, dismisses the open modal boxes and reaches the handler once, as
  // CloseRequested: the dialog ends as when its window is closed.
  void run();
  void stop();

  // A modal message box owned by the window, with the caption as its title, the text, the icon
  // and one "OK" button; returns when the user dismisses it. The window is active again
  // afterwards.
  void message_box(std::string_view caption, std::string_view text, MessageIcon icon);

  // The colour chooser (color_chooser.h), modal and owned by the window, on state; the window
  // is active again afterwards. The colour chosen, or none when the user cancels.
  std::optional<Rgb> choose_color(ColorChooserState& state);

  // The GTK window and a control's widget (null for an unknown id), for tests that look at what
  // is on screen.
  GtkWidget* native() const { return window_; }
  GtkWidget* native(ControlId control) const { return widget(control); }

 private:
  Window(const Toolkit& toolkit, GtkWidget* window, GtkWidget* fixed, GtkCssProvider* metrics);
  Result<ControlId> add(GtkWidget* widget, Rect place);
  GtkWidget* widget(ControlId control) const;
  GtkCssProvider* font_style();
  void activate();

  static int on_key_press(GtkWidget* window, void* event, Window* self);
  static int on_delete(GtkWidget* window, void* event, Window* self);
  static void on_clicked(GtkWidget* button, Window* self);
  static int on_termination(int fd, unsigned condition, void* self);
  void emit(const DialogEvent& event);

  const Toolkit& toolkit_;
  GtkWidget* window_;
  GtkWidget* fixed_;
  GtkCssProvider* metrics_;         // lets controls be as small as asked, with paddings scaled
  GtkCssProvider* font_ = nullptr;  // the toolkit's default font when font_family_ was made
  std::string font_key_;
  std::vector<GtkWidget*> controls_;  // index = id - 1
  std::function<void(const DialogEvent&)> handler_;
  GMainLoop* loop_ = nullptr;
  bool stop_requested_ = false;
  unsigned termination_watch_ = 0;  // the GLib source watching for a termination signal
};

}  // namespace pendravel::platform::dialog
