/*
 * Builds a GTK top-level window whose controls sit in a GtkFixed at places given in 1/96-inch
 * units, which the Toolkit turns into pixels, and turns the window's key, close and button signals
 * into DialogEvents for one handler. Each control gets an id one past its index in controls_, also
 * stored as object data on its widget, so the signal callbacks and focused() can map a widget back
 * to its id. Every control gets the window's metrics style sheet and, when the toolkit has a
 * default font, a cached font style sheet. run() turns a GLib loop on the default context until
 * stop() or a termination signal, and the modal boxes' loops run on that same context.
 */
#include "platform/dialog/window.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <functional>

#include "base/termination.h"
#include "platform/dialog/modal.h"

namespace pendravel::platform::dialog {
namespace {

// Object-data key under which add() stores each control's id on its widget; a widget never tagged
// reads back as 0.
constexpr const char* kControlIdKey = "pendravel-control-id";

// The CSS text is loaded at once; the caller owns the returned reference and must unref it.
GtkCssProvider* css_provider(const std::string& text) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, text.c_str(), static_cast<gssize>(text.size()),
                                  nullptr);
  return provider;
}

// Theme sizes that would otherwise make controls larger than their place: minimum heights and
// widths, and paddings meant for touch-sized controls. What remains is scaled like the layout.
std::string metrics_css(const Toolkit& toolkit) {
  // Both sizes follow the display's resolution: at 144 dpi, pad = lround(4 * 144 / 96) = 6 and
  // check = lround(13 * 144 / 96) = lround(19.5) = 20 pixels.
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

// The family is written inside a quoted CSS string, so quotes and backslashes get a backslash
// first: a family A"B becomes "A\"B".
std::string font_css(const Font& font) {
  std::string family;
  for (char c : font.family) {
    if (c == '"' || c == '\\') family += '\\';
    family += c;
  }
  return fmt::format("* {{ font-family: \"{}\"; font-size: {}px; }}\n", family, font.pixel_height);
}

}  // namespace

Window::Window(const Toolkit& toolkit, GtkWidget* window, GtkWidget* fixed, GtkCssProvider* metrics)
    : toolkit_(toolkit), window_(window), fixed_(fixed), metrics_(metrics) {}

Result<std::unique_ptr<Window>> Window::create(const Toolkit& toolkit,
                                               const WindowAttributes& attributes) {
  // The window is placed and sized while still hidden, then shown and activated once the whole
  // Window object exists.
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
  // Created after the GtkFixed so that set_client_size can size both the fixed and the window.
  auto self = std::unique_ptr<Window>(
      new Window(toolkit, window, fixed, css_provider(metrics_css(toolkit))));
  self->set_client_size(attributes.client_size);
  // The callbacks get the raw Window pointer; the destructor destroys window_, which ends these
  // connections with it.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), self.get());
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  gtk_widget_show_all(window);
  self->activate();
  return self;
}

// The handler is cleared first, so a signal that GTK emits while tearing the window down reaches
// no handler through emit().
Window::~Window() {
  handler_ = nullptr;
  gtk_widget_destroy(window_);
  g_object_unref(metrics_);
  if (font_ != nullptr) g_object_unref(font_);
  // Gone from the screen now, not at the next turn of some later loop.
  gdk_display_flush(gdk_display_get_default());
}

// Rebuilds the provider only when the toolkit's default font now gives different CSS than the
// cached one, so later set_default_font calls reach controls added afterwards. Returns null while
// the toolkit has no default font.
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

// Takes ownership of the widget: on a place without area it is destroyed here, and otherwise it
// goes into the fixed.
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
  // CSS properties such as min-height and padding are not inherited, so a bin's child (a button's
  // or check box's label) needs the metrics provider on its own style context.
  if (GtkWidget* child = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(child),
                                   GTK_STYLE_PROVIDER(metrics_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_set_size_request(widget, toolkit_.to_pixels(place.width),
                              toolkit_.to_pixels(place.height));
  gtk_fixed_put(GTK_FIXED(fixed_), widget, toolkit_.to_pixels(place.x),
                toolkit_.to_pixels(place.y));
  // Ids start at 1: the third control added gets id 3 and sits at controls_[2], which is how
  // widget() finds it again.
  controls_.push_back(widget);
  auto id = static_cast<ControlId>(controls_.size());
  g_object_set_data(G_OBJECT(widget), kControlIdKey, GUINT_TO_POINTER(id));
  gtk_widget_show_all(widget);
  return id;
}

Result<ControlId> Window::add_label(std::string_view text, Rect place) {
  GtkWidget* label = gtk_label_new(std::string(text).c_str());
  // Text starts at the top-left corner of its place instead of GTK's default centring.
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

// Id kWindowItself and any id past the last control give null; any other id is a 1-based index
// into controls_.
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

// A control that is not a check button, or an unknown id, reads as Unticked.
CheckState Window::check_state(ControlId control) const {
  GtkWidget* w = widget(control);
  bool ticked =
      w != nullptr && GTK_IS_CHECK_BUTTON(w) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
  return ticked ? CheckState::Ticked : CheckState::Unticked;
}

void Window::focus(ControlId control) {
  if (GtkWidget* w = widget(control)) gtk_widget_grab_focus(w);
}

// Maps GTK's focus widget back to its id through the object data that add() set; a widget without
// it reads back as 0.
std::optional<ControlId> Window::focused() const {
  GtkWidget* w = gtk_window_get_focus(GTK_WINDOW(window_));
  if (w == nullptr) return std::nullopt;
  auto id = static_cast<ControlId>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kControlIdKey)));
  if (id == kWindowItself) return std::nullopt;
  return id;
}

// The monitor is chosen at the centre that a window of area's size would have at the window's
// current position. Example at 96 dpi: work area (0, 0, 1920, 1040) and area 400 x 300 move the
// window to (760, 370).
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

// The fixed's size request keeps the client area from shrinking below the size, and the resize
// asks for exactly that size, so the window takes it even though the user cannot resize it.
void Window::set_client_size(Size size) {
  int width = toolkit_.to_pixels(size.width);
  int height = toolkit_.to_pixels(size.height);
  gtk_widget_set_size_request(fixed_, width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

// Screen coordinates and the GdkWindow's size in pixels; before the window is realized it has no
// GdkWindow and the result is empty.
Rect Window::client_rect() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return {};
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  return Rect{x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
}

// Coordinates are translated from the widget into window_, so they are relative to the client
// area; an unrealized widget has no layout yet and gives an empty rectangle.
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
  // Enter and Escape are reported with the focused control's id, or kWindowItself when no control
  // has the focus. Returning TRUE keeps the key from reaching that control.
  self->emit(KeyPressed{which, self->focused().value_or(kWindowItself)});
  return TRUE;
}

int Window::on_delete(GtkWidget*, void*, Window* self) {
  self->emit(CloseRequested{});
  return TRUE;  // the window stays until its owner destroys it
}

// Reads back the id that add() stored on the button.
void Window::on_clicked(GtkWidget* button, Window* self) {
  auto id =
      static_cast<ControlId>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), kControlIdKey)));
  self->emit(ButtonClicked{id});
}

// The dismissed modal boxes' loops end first, so run_modal calls return before the handler hears
// of the close. The source is removed by returning G_SOURCE_REMOVE, so its id is zeroed here to
// keep run() from removing it a second time.
int Window::on_termination(int, unsigned, void* data) {
  auto* self = static_cast<Window*>(data);
  self->termination_watch_ = 0;
  dismiss_modals();
  self->emit(CloseRequested{});
  return G_SOURCE_REMOVE;
}

// A stop() made while no loop ran is used up here: this run() returns at once and the next one
// runs normally.
void Window::run() {
  if (stop_requested_) {
    stop_requested_ = false;
    return;
  }
  // On the default context, so that the modal boxes' own loops hear of the signal as well.
  if (termination::wake_fd() >= 0 && termination_watch_ == 0) {
    termination_watch_ =
        g_unix_fd_add(termination::wake_fd(), G_IO_IN,
                      reinterpret_cast<GUnixFDSourceFunc>(&Window::on_termination), this);
  }
  // loop_ is set only while the loop turns, which is how stop() tells quitting from requesting.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  loop_ = loop;
  g_main_loop_run(loop);
  loop_ = nullptr;
  stop_requested_ = false;
  g_main_loop_unref(loop);
  // The watch lives only while run() does, so no signal reaches a window that is not running.
  if (termination_watch_ != 0) {
    g_source_remove(termination_watch_);
    termination_watch_ = 0;
  }
}

// Quits the running loop, or leaves a request that the next run() honours.
void Window::stop() {
  if (loop_ != nullptr) {
    g_main_loop_quit(loop_);
  } else {
    stop_requested_ = true;
  }
}

void Window::activate() { activate_window(window_); }

// Blocks in run_modal until the box is answered; the window is activated again before the box is
// destroyed, so the keyboard returns to it.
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
  return run_color_chooser(window_, state);
}

}  // namespace pendravel::platform::dialog
