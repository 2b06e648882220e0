#pragma once

// The colour chooser of the toolkit: GTK's colour dialog in its basic form, with the basic
// colours of the system's own colour dialog and the custom colours the caller keeps.
//
//   ColorChooserState state;                         // black, and 16 black custom colours
//   std::optional<Rgb> c = window->choose_color(state);   // see Window::choose_color
//
// On the toolkit's thread only.

#include <array>
#include <optional>

#include "base/rgb.h"

// GTK's type, kept out of this header.
typedef struct _GtkWidget GtkWidget;

namespace pendravel::platform::dialog {

// What the colour chooser keeps from one use to the next: the colour last chosen, which the
// chooser opens on, and the custom colours it offers besides its basic ones.
struct ColorChooserState {
  Rgb color;
  std::array<Rgb, 16> custom_colors{};
};

// The colour chooser, modal, owned by the top-level window `owner` and titled "Color", opening
// in its basic form on state.color (the keyboard on that swatch) and offering
// state.custom_colors. It is confirmed by its select button, by a double click on a swatch, or
// by Enter, which takes the swatch the keyboard is on (a swatch clicked takes the keyboard) or,
// in the custom editor, the colour typed. Confirmed: state.color becomes the colour chosen (a
// colour of neither the basic nor the custom ones also becomes the first custom colour, the
// others moving down by one) and is returned. Cancelled: none, and the state stays. Either way
// the owner is active again afterwards. What GTK keeps of the chooser by itself is forgotten at
// each opening and never leaves the process.
std::optional<Rgb> run_color_chooser(GtkWidget* owner, ColorChooserState& state);

}  // namespace pendravel::platform::dialog
