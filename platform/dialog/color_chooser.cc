#include "platform/dialog/color_chooser.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dialog/modal.h"

namespace pendravel::platform::dialog {
namespace {

std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}
GdkRGBA to_gdk(Rgb c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0}; }
Rgb from_gdk(const GdkRGBA& c) { return Rgb{channel(c.red), channel(c.green), channel(c.blue)}; }

// The chooser's basic colours: five shades each of blue, green, yellow, orange, red, purple,
// brown, the light greys and the dark greys, one hue per column as GTK shows its own palette.
constexpr Rgb kBasicColors[] = {
    {0x99, 0xc1, 0xf1}, {0x62, 0xa0, 0xea}, {0x35, 0x84, 0xe4}, {0x1c, 0x71, 0xd8},
    {0x1a, 0x5f, 0xb4}, {0x8f, 0xf0, 0xa4}, {0x57, 0xe3, 0x89}, {0x33, 0xd1, 0x7a},
    {0x2e, 0xc2, 0x7e}, {0x26, 0xa2, 0x69}, {0xf9, 0xf0, 0x6b}, {0xf8, 0xe4, 0x5c},
    {0xf6, 0xd3, 0x2d}, {0xf5, 0xc2, 0x11}, {0xe5, 0xa5, 0x0a}, {0xff, 0xbe, 0x6f},
    {0xff, 0xa3, 0x48}, {0xff, 0x78, 0x00}, {0xe6, 0x61, 0x00}, {0xc6, 0x46, 0x00},
    {0xf6, 0x61, 0x51}, {0xed, 0x33, 0x3b}, {0xe0, 0x1b, 0x24}, {0xc0, 0x1c, 0x28},
    {0xa5, 0x1d, 0x2d}, {0xdc, 0x8a, 0xdd}, {0xc0, 0x61, 0xcb}, {0x91, 0x41, 0xac},
    {0x81, 0x3d, 0x9c}, {0x61, 0x35, 0x83}, {0xcd, 0xab, 0x8f}, {0xb5, 0x83, 0x5a},
    {0x98, 0x6a, 0x44}, {0x86, 0x5e, 0x3c}, {0x63, 0x45, 0x2c}, {0xff, 0xff, 0xff},
    {0xf6, 0xf5, 0xf4}, {0xde, 0xdd, 0xda}, {0xc0, 0xbf, 0xbc}, {0x9a, 0x99, 0x96},
    {0x77, 0x76, 0x7b}, {0x5e, 0x5c, 0x64}, {0x3d, 0x38, 0x46}, {0x24, 0x1f, 0x31},
    {0x00, 0x00, 0x00},
};
constexpr int kShadesPerHue = 5;
constexpr int kCustomPerRow = 8;
// The title of the colour chooser's window, as the system's own colour dialog has it.
constexpr const char* kChooserTitle = "Color";

// What one run of the colour chooser has seen: whether it has given its answer yet.
struct ChooserRun {
  bool answered = false;
};

void on_chooser_response(GtkDialog*, int, ChooserRun* run) { run->answered = true; }

bool showing_editor(GtkWidget* chooser) {
  gboolean editor = FALSE;
  g_object_get(chooser, "show-editor", &editor, nullptr);
  return editor != FALSE;
}

// Enter answers with the colour now shown, after the focused control has taken the key as GTK
// means it: a swatch is selected by it (a selected one answers at once), the editor's text
// field commits the colour typed, a button is clicked and the "+" opens the editor (which is
// not an answer). Left to GTK alone, the first Enter on a swatch only selects it, and
// answering before the focused control sees the key reads the colour selected before.
gboolean on_chooser_key(GtkWidget* chooser, GdkEventKey* key, ChooserRun* run) {
  if (!is_enter(key->keyval)) return FALSE;
  bool editor_before = showing_editor(chooser);
  gtk_window_propagate_key_event(GTK_WINDOW(chooser), key);
  if (!run->answered && showing_editor(chooser) == editor_before) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
  }
  return TRUE;
}

bool is_swatch(GtkWidget* widget) {
  return g_strcmp0(G_OBJECT_TYPE_NAME(widget), "GtkColorSwatch") == 0;
}
bool is_selected(GtkWidget* widget) {
  return (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_SELECTED) != 0;
}

// Calls f on each swatch among the widget and its descendants, inner ones included.
void for_each_swatch(GtkWidget* widget, const std::function<void(GtkWidget*)>& f) {
  if (is_swatch(widget)) f(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        for_each_swatch(child, *static_cast<const std::function<void(GtkWidget*)>*>(data));
      },
      const_cast<std::function<void(GtkWidget*)>*>(&f));
}

// A swatch selected by the mouse takes the keyboard too, as in the system's own colour dialog:
// Enter then takes it, and the arrow keys move from it. GTK leaves the focus where it was.
void on_swatch_state(GtkWidget* swatch, GtkStateFlags previous, gpointer) {
  if (is_selected(swatch) && (previous & GTK_STATE_FLAG_SELECTED) == 0 &&
      !gtk_widget_has_focus(swatch)) {
    gtk_widget_grab_focus(swatch);
  }
}

// GTK's chooser shows, besides the palettes given to it, a row of custom colours it keeps in
// GSettings (in memory: see Toolkit::create) from its earlier uses in this process, and opens
// on its last selection. The custom colours the program keeps are a palette of their own, so
// GTK's copy would show them twice.
void forget_gtk_chooser_state() {
  GSettings* settings = g_settings_new("org.gtk.Settings.ColorChooser");
  g_settings_reset(settings, "custom-colors");
  g_settings_reset(settings, "selected-color");
  g_object_unref(settings);
}

}  // namespace

std::optional<Rgb> run_color_chooser(GtkWidget* owner, ColorChooserState& state) {
  forget_gtk_chooser_state();
  GtkWidget* chooser = gtk_color_chooser_dialog_new(kChooserTitle, GTK_WINDOW(owner));
  GtkColorChooser* cc = GTK_COLOR_CHOOSER(chooser);
  gtk_color_chooser_set_use_alpha(cc, FALSE);
  std::vector<GdkRGBA> basic;
  for (Rgb c : kBasicColors) basic.push_back(to_gdk(c));
  std::vector<GdkRGBA> custom;
  for (Rgb c : state.custom_colors) custom.push_back(to_gdk(c));
  // The first palette given replaces GTK's own, so the basic colours come first, then the custom.
  gtk_color_chooser_add_palette(cc, GTK_ORIENTATION_VERTICAL, kShadesPerHue,
                                static_cast<int>(basic.size()), basic.data());
  gtk_color_chooser_add_palette(cc, GTK_ORIENTATION_HORIZONTAL, kCustomPerRow,
                                static_cast<int>(custom.size()), custom.data());
  GdkRGBA initial = to_gdk(state.color);
  gtk_color_chooser_set_rgba(cc, &initial);
  g_object_set(chooser, "show-editor", FALSE, nullptr);
  ChooserRun run;
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), &run);
  g_signal_connect(chooser, "key-press-event", G_CALLBACK(on_chooser_key), &run);
  // The keyboard starts on the colour the chooser opens on, so that Enter takes it and the
  // arrow keys move from it; GTK would start on the first swatch.
  GtkWidget* selected = nullptr;
  for_each_swatch(chooser, [&selected](GtkWidget* swatch) {
    if (is_selected(swatch)) selected = swatch;
    g_signal_connect(swatch, "state-flags-changed", G_CALLBACK(on_swatch_state), nullptr);
  });
  int response = run_modal(chooser, selected);
  std::optional<Rgb> chosen;
  if (response == GTK_RESPONSE_OK) {
    GdkRGBA rgba = {};
    gtk_color_chooser_get_rgba(cc, &rgba);
    chosen = from_gdk(rgba);
  }
  activate_window(owner);
  gtk_widget_destroy(chooser);
  if (!chosen) return std::nullopt;
  state.color = *chosen;
  bool offered = std::ranges::find(kBasicColors, *chosen) != std::end(kBasicColors) ||
                 std::ranges::find(state.custom_colors, *chosen) != state.custom_colors.end();
  if (!offered) {
    std::shift_right(state.custom_colors.begin(), state.custom_colors.end(), 1);
    state.custom_colors[0] = *chosen;
  }
  return chosen;
}

}  // namespace pendravel::platform::dialog
