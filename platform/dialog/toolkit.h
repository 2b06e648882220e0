#pragma once

// The dialog toolkit over GTK 3: its set-up, the display's resolution and the default font.
//
//   auto toolkit = Toolkit::create();             // once the process wants dialogs
//   auto font = toolkit->create_font("Segoe UI", 12);
//   toolkit->set_default_font(*font);            // for every control made afterwards
//   auto window = Window::create(*toolkit, attributes);
//
// Layout units are 1/96 inch. The process is DPI-aware: GTK's own window scale stays at 1, and
// the toolkit turns units into physical pixels with the display's resolution (Xft.dpi, 96 when it
// is not set). Everything runs on the thread that created the toolkit, the process's main thread.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pendravel::platform::dialog {

// A font of the toolkit: the family asked for and its character height (the em size, without
// internal leading) in physical pixels. The family is matched by fontconfig whenever text is
// drawn, so a machine without it gets fontconfig's substitute.
struct Font {
  std::string family;
  int pixel_height = 0;
  std::string matched_family;  // what fontconfig gives for the family on this machine
};

class Toolkit {
 public:
  // Sets up GTK on the X display named by DISPLAY, with GTK's own settings (GSettings) kept in
  // this process's memory: the first call sets GSETTINGS_BACKEND=memory in the environment, and
  // DBUS_SESSION_BUS_ADDRESS=disabled: when neither that variable nor a bus socket in
  // XDG_RUNTIME_DIR names the session's bus (so that no bus is started for the dialogs), so it
  // must come before any other use of GTK or GIO, while no other thread reads the environment.
  // Errors: no display can be opened; GIO chose another settings backend earlier.
  [[nodiscard]] static Result<std::unique_ptr<Toolkit>> create();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  // Dots per inch of the display: Xft.dpi, or 96 when it is not set.
  double dpi() const { return dpi_; }

  // Units of 1/96 inch in physical pixels, rounded to the nearest pixel (halves away from 0).
  int to_pixels(int units) const;

  // A font whose character height is height_units. Errors: a height that is not positive, or
  // fontconfig finds no font at all for the family.
  [[nodiscard]] Result<Font> create_font(std::string_view family, int height_units) const;

  // The font of every control made after this call; before it, GTK's theme font.
  void set_default_font(const Font& font) { default_font_ = font; }
  const Font* default_font() const {
    return default_font_.pixel_height > 0 ? &default_font_ : nullptr;
  }

 private:
  explicit Toolkit(double dpi) : dpi_(dpi) {}

  double dpi_;
  Font default_font_;
};

}  // namespace pendravel::platform::dialog
