#include "platform/dialog/window.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace pendravel::platform::dialog {
namespace {

constexpr const char* kControlIdKey = "pendravel-control-id";

GtkCssProvider* css_provider(const std::string& text) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, text.c_str(), static_cast<gssize>(text.size()),
                                  nullptr);
  return provider;
}

// Theme sizes that would otherwise make controls larger than their place: minimum heights and
// widths, and paddings meant for touch-sized controls. What remains is scaled like the layout.
std::string metrics_css(const Toolkit& toolkit) {
  int pad = toolkit.to_pixels(4);
  int check = toolkit.to_pixels(13);
  return fmt::format(
      "* {{ min-height: 0; min-width: 0; }}\n"
      "entry {{ padding: 0 {0}px; }}\n"
      "button {{ padding: 0 {0}px; }}\n"
      "checkbutton {{ padding: 0; }}\n"
      "check {{ min-width: {1}px; min-height: {1}px; margin: 0 {0}px 0 0; }}\n",
      pad, check);
}

std::string font_css(const Font& font) {
  std::string family;
  for (char c : font.family) {
    if (c == '"' || c == '\\') family += '\\';
    family += c;
  }
  return fmt::format("* {{ font-family: \"{}\"; font-size: {}px; }}\n", family, font.pixel_height);
}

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

bool is_enter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}
constexpr int kCustomPerRow = 8;
// The title of the colour chooser's window, as the system's own colour dialog has it.
constexpr const char* kChooserTitle = "Color";

}  // namespace

Window::Window(const Toolkit& toolkit, GtkWidget* window, GtkWidget* fixed, GtkCssProvider* metrics)
    : toolkit_(toolkit), window_(window), fixed_(fixed), metrics_(metrics) {}

Result<std::unique_ptr<Window>> Window::create(const Toolkit& toolkit,
                                               const WindowAttributes& attributes) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("GTK cannot make a window");
  gtk_window_set_title(GTK_WINDOW(window), attributes.title.c_str());
  // A caption with a close button and nothing else: no sizing border, no minimise or maximise.
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_move(GTK_WINDOW(window), toolkit.to_pixels(attributes.position.x),
                  toolkit.to_pixels(attributes.position.y));
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  auto self = std::unique_ptr<Window>(
      new Window(toolkit, window, fixed, css_provider(metrics_css(toolkit))));
  self->set_client_size(attributes.client_size);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), self.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  gtk_widget_show_all(window);
  self->activate();
  return self;
}

Window::~Window() {
  handler_ = nullptr;
  gtk_widget_destroy(window_);
  g_object_unref(metrics_);
  if (font_ != nullptr) g_object_unref(font_);
  // Gone from the screen now, not at the next turn of some later loop.
  gdk_display_flush(gdk_display_get_default());
}

GtkCssProvider* Window::font_style() {
  const Font* font = toolkit_.default_font();
  if (font == nullptr) return nullptr;
  std::string key = font_css(*font);
  if (font_ == nullptr || key != font_key_) {
    if (font_ != nullptr) g_object_unref(font_);
    font_ = css_provider(key);
    font_key_ = std::move(key);
  }
  return font_;
}

Result<ControlId> Window::add(GtkWidget* widget, Rect place) {
  if (place.width <= 0 || place.height <= 0) {
    gtk_widget_destroy(widget);
    return fail(fmt::format("A control of {} x {} units has no area", place.width, place.height));
  }
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(metrics_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GtkCssProvider* font = font_style()) {
    // Inherited by the control's own parts, such as a button's label.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(font),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (GtkWidget* child = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(child),
                                   GTK_STYLE_PROVIDER(metrics_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_set_size_request(widget, toolkit_.to_pixels(place.width),
                              toolkit_.to_pixels(place.height));
  gtk_fixed_put(GTK_FIXED(fixed_), widget, toolkit_.to_pixels(place.x),
                toolkit_.to_pixels(place.y));
  controls_.push_back(widget);
  auto id = static_cast<ControlId>(controls_.size());
  g_object_set_data(G_OBJECT(widget), kControlIdKey, GUINT_TO_POINTER(id));
  gtk_widget_show_all(widget);
  return id;
}

Result<ControlId> Window::add_label(std::string_view text, Rect place) {
  GtkWidget* label = gtk_label_new(std::string(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
  return add(label, place);
}

Result<ControlId> Window::add_check_box(std::string_view text, Rect place, CheckState state) {
  GtkWidget* box = gtk_check_button_new_with_label(std::string(text).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), state == CheckState::Ticked);
  return add(box, place);
}

Result<ControlId> Window::add_text_field(std::string_view text, Rect place) {
  GtkWidget* entry = gtk_entry_new();
  // Without this the entry asks for room for its default number of characters.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
  gtk_entry_set_text(GTK_ENTRY(entry), std::string(text).c_str());
  return add(entry, place);
}

Result<ControlId> Window::add_button(std::string_view text, Rect place) {
  GtkWidget* button = gtk_button_new_with_label(std::string(text).c_str());
  auto id = add(button, place);
  if (id) g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), this);
  return id;
}

GtkWidget* Window::widget(ControlId control) const {
  if (control == kWindowItself || control > controls_.size()) return nullptr;
  return controls_[control - 1];
}

std::string Window::text(ControlId control) const {
  GtkWidget* w = widget(control);
  const char* text = nullptr;
  if (w == nullptr) return {};
  if (GTK_IS_ENTRY(w)) {
    text = gtk_entry_get_text(GTK_ENTRY(w));
  } else if (GTK_IS_LABEL(w)) {
    text = gtk_label_get_text(GTK_LABEL(w));
  } else if (GTK_IS_BUTTON(w)) {
    text = gtk_button_get_label(GTK_BUTTON(w));
  }
  return text != nullptr ? text : "";
}

void Window::set_text(ControlId control, std::string_view text) {
  GtkWidget* w = widget(control);
  std::string copy(text);
  if (w == nullptr) return;
  if (GTK_IS_ENTRY(w)) {
    gtk_entry_set_text(GTK_ENTRY(w), copy.c_str());
  } else if (GTK_IS_LABEL(w)) {
    gtk_label_set_text(GTK_LABEL(w), copy.c_str());
  } else if (GTK_IS_BUTTON(w)) {
    gtk_button_set_label(GTK_BUTTON(w), copy.c_str());
  }
}

CheckState Window::check_state(ControlId control) const {
  GtkWidget* w = widget(control);
  bool ticked =
      w != nullptr && GTK_IS_CHECK_BUTTON(w) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
  return ticked ? CheckState::Ticked : CheckState::Unticked;
}

void Window::focus(ControlId control) {
  if (GtkWidget* w = widget(control)) gtk_widget_grab_focus(w);
}

std::optional<ControlId> Window::focused() const {
  GtkWidget* w = gtk_window_get_focus(GTK_WINDOW(window_));
  if (w == nullptr) return std::nullopt;
  auto id = static_cast<ControlId>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kControlIdKey)));
  if (id == kWindowItself) return std::nullopt;
  return id;
}

void Window::center_in_work_area(Size area) {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  int width = toolkit_.to_pixels(area.width);
  int height = toolkit_.to_pixels(area.height);
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
  if (monitor == nullptr) return;
  GdkRectangle work = {};
  gdk_monitor_get_workarea(monitor, &work);
  gtk_window_move(GTK_WINDOW(window_), work.x + (work.width - width) / 2,
                  work.y + (work.height - height) / 2);
}

void Window::set_client_size(Size size) {
  int width = toolkit_.to_pixels(size.width);
  int height = toolkit_.to_pixels(size.height);
  gtk_widget_set_size_request(fixed_, width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

Rect Window::client_rect() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return {};
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  return Rect{x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
}

Rect Window::control_rect(ControlId control) const {
  GtkWidget* w = widget(control);
  int x = 0, y = 0;
  if (w == nullptr || !gtk_widget_get_realized(w) ||
      !gtk_widget_translate_coordinates(w, window_, 0, 0, &x, &y)) {
    return {};
  }
  return Rect{x, y, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)};
}

void Window::set_event_handler(std::function<void(const DialogEvent&)> handler) {
  handler_ = std::move(handler);
}

void Window::emit(const DialogEvent& event) {
  // A copy: the handler may replace or clear itself while it runs.
  if (auto handler = handler_) handler(event);
}

int Window::on_key_press(GtkWidget*, void* event, Window* self) {
  auto* key = static_cast<GdkEventKey*>(event);
  // Seen here before the focused control: Enter confirms and Escape dismisses from anywhere.
  Key which;
  if (is_enter(key->keyval)) {
    which = Key::Enter;
  } else if (key->keyval == GDK_KEY_Escape) {
    which = Key::Escape;
  } else {
    return FALSE;
  }
  self->emit(KeyPressed{which, self->focused().value_or(kWindowItself)});
  return TRUE;
}

int Window::on_delete(GtkWidget*, void*, Window* self) {
  self->emit(CloseRequested{});
  return TRUE;  // the window stays until its owner destroys it
}

void Window::on_clicked(GtkWidget* button, Window* self) {
  auto id =
      static_cast<ControlId>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), kControlIdKey)));
  self->emit(ButtonClicked{id});
}

void Window::run() {
  if (stop_requested_) {
    stop_requested_ = false;
    return;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  loop_ = loop;
  g_main_loop_run(loop);
  loop_ = nullptr;
  stop_requested_ = false;
  g_main_loop_unref(loop);
}

void Window::stop() {
  if (loop_ != nullptr) {
    g_main_loop_quit(loop_);
  } else {
    stop_requested_ = true;
  }
}

namespace {

// Gives a shown top-level window the keyboard. Without a window manager nothing else would; with
// one, this asks it to. The current time, not the last input's: a window activated since then
// (by this very function) has moved X's focus later than any input, and an older time would be
// refused.
void activate_window(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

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

// Runs a modal dialog of the window's to its answer, active from the start.
int run_modal(GtkWidget* dialog, GtkWidget* focus = nullptr) {
  gtk_widget_show_all(dialog);
  if (focus != nullptr) gtk_widget_grab_focus(focus);
  activate_window(dialog);
  return gtk_dialog_run(GTK_DIALOG(dialog));
}

}  // namespace

void Window::activate() { activate_window(window_); }

void Window::message_box(std::string_view caption, std::string_view text, MessageIcon icon) {
  // The one icon there is.
  GtkMessageType type = icon == MessageIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER;
  const char* icon_name = "dialog-error";
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window_),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", std::string(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(caption).c_str());
  // GTK 3 shows a message type's icon only when it is given.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box),
                               gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
  run_modal(box);
  activate();
  gtk_widget_destroy(box);
}

std::optional<Rgb> Window::choose_color(ColorChooserState& state) {
  forget_gtk_chooser_state();
  GtkWidget* chooser = gtk_color_chooser_dialog_new(kChooserTitle, GTK_WINDOW(window_));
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
  activate();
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
