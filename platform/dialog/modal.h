#pragma once

// What the toolkit's windows and the modal boxes they own share over GTK: giving a window the
// keyboard, running a modal dialog to its answer, and the keys that confirm. On the toolkit's
// thread only.

// GTK's type, kept out of this header.
typedef struct _GtkWidget GtkWidget;

namespace pendravel::platform::dialog {

// Gives a shown top-level window the keyboard. Without a window manager nothing else would; with
// one, this asks it to.
void activate_window(GtkWidget* window);

// Shows a modal GtkDialog, active from the start with the keyboard on `focus` (when given), and
// runs it to its answer, which it returns (a GtkResponseType or the dialog's own). The dialog
// stays the caller's to destroy. After a termination signal (base/termination.h) the answer is
// GTK_RESPONSE_DELETE_EVENT, as when the user closes the box: at once, without showing it.
int run_modal(GtkWidget* dialog, GtkWidget* focus = nullptr);

// Answers every modal dialog that run_modal runs now with GTK_RESPONSE_DELETE_EVENT.
void dismiss_modals();

// Whether a GDK key value is one of the Enter keys (main, keypad, ISO).
bool is_enter(unsigned int keyval);

}  // namespace pendravel::platform::dialog
