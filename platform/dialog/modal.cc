#include "platform/dialog/modal.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "base/termination.h"

namespace pendravel::platform::dialog {
namespace {

// The dialogs run_modal runs, the innermost last.
std::vector<GtkWidget*>& running_modals() {
  static std::vector<GtkWidget*> dialogs;
  return dialogs;
}

}  // namespace

// The current time, not the last input's: a window activated since then (by this very
// function) has moved X's focus later than any input, and an older time would be refused.
void activate_window(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

int run_modal(GtkWidget* dialog, GtkWidget* focus) {
  if (termination::caught_signal() != 0) return GTK_RESPONSE_DELETE_EVENT;
  gtk_widget_show_all(dialog);
  if (focus != nullptr) gtk_widget_grab_focus(focus);
  activate_window(dialog);
  running_modals().push_back(dialog);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::erase(running_modals(), dialog);
  return response;
}

void dismiss_modals() {
  // A copy: each answer ends its dialog's loop only once this callback returns, but a dialog
  // may go from the list meanwhile.
  const std::vector<GtkWidget*> dialogs = running_modals();
  for (GtkWidget* dialog : dialogs)
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

bool is_enter(unsigned int keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

}  // namespace pendravel::platform::dialog
