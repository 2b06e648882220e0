#pragma once

// What the dialog toolkit tells its one event handler: keys that confirm or dismiss, clicks on
// buttons and the user's request to close the window.

#include <cstdint>
#include <variant>

namespace pendravel::platform::dialog {

// A control of a window, numbered from 1 in the order the controls were made. 0 stands for the
// window itself.
using ControlId = std::uint32_t;
inline constexpr ControlId kWindowItself = 0;

enum class Key { Enter, Escape };

// Enter (either key of that name) or Escape, pressed while the window had the keyboard; source is
// the control that had the focus, or the window when none had it.
struct KeyPressed {
  Key key;
  ControlId source = kWindowItself;
};

struct ButtonClicked {
  ControlId button;
};

// The window manager asks the window to close: its close button, its window menu, Alt+F4.
struct CloseRequested {};

using DialogEvent = std::variant<KeyPressed, ButtonClicked, CloseRequested>;

}  // namespace pendravel::platform::dialog
