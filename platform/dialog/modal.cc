#include "platform/dialog/modal.h"

#include <gtk/gtk.h>

namespace pendravel::platform::dialog {

// The current time, not the last input's: a window activated since then (by this very
// function) has moved X's focus later than any input, and an older time would be refused.
void activate_window(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

int run_modal(GtkWidget* dialog, GtkWidget* focus) {
  gtk_widget_show_all(dialog);
  if (focus != nullptr) gtk_widget_grab_focus(focus);
  activate_window(dialog);
  return gtk_dialog_run(GTK_DIALOG(dialog));
}

bool is_enter(unsigned int keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

}  // namespace pendravel::platform::dialog
