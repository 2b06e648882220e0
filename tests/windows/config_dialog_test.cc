// The settings dialog as the settings run mode uses it (saved values loaded from a private hive,
// the dialog shown, the accepted values saved), on a real X server and driven by xdotool. What it
// did is read from the hive; what it shows is read from GTK's widgets and the screen.

#include "config_dialog.h"

#include <fmt/format.h>

#include <cmath>

#include "option_table.h"
#include "platform/registry/temp_hive.h"
#include "platform/registry/utf16.h"
#include "registry_store.h"

// Last: Xlib defines Status, None and other plain words as macros.
// clang-format off
#include "platform/dialog/dialog_driver.h"
#include <gdk/gdkx.h>
// clang-format on

namespace pendravel::windows {
namespace {

using platform::dialog::testing::drive;
using platform::dialog::testing::in_child;
using platform::dialog::testing::on_gtk;
using platform::dialog::testing::run_in_child;
using platform::dialog::testing::wait_until;
using platform::dialog::testing::xdotool;
namespace reg = registry;

constexpr const char* kTitle = "Orlet Settings";

// The settings run mode: load, show, save what was accepted. Gives what happened as text.
std::string run_settings_mode(const std::function<void()>& script) {
  std::string outcome;
  drive(
      [&] {
        SettingsMap saved = load_options("Orlet", option_table());
        auto shown =
            show_settings_dialog("Orlet", kVersionText, kMakerNotice, option_table(), saved);
        if (!shown) {
          outcome = "error: " + shown.error();
        } else if (!*shown) {
          outcome = "cancelled";
        } else {
          auto stored = save_options("Orlet", option_table(), **shown);
          outcome = stored ? "saved" : "cannot save: " + stored.error();
        }
      },
      script);
  return outcome;
}

// The option values in the hive, "id=type value" in table order, or "no key".
std::string hive_values() {
  reg::HKEY key = nullptr;
  if (!reg::reg_open_key_ex(reg::HKEY_CURRENT_USER, u"Software\\Pendravel\\Orlet", 0, reg::KEY_READ,
                            &key)
           .ok()) {
    return "no key";
  }
  std::vector<std::string> values;
  for (const OptionSpec& option : option_table()) {
    std::u16string name(option.id.begin(), option.id.end());
    auto value = query_registry_value(key, name);
    if (!value) continue;
    if (value->type == reg::REG_DWORD && value->data.size() == 4) {
      std::uint32_t n = value->data[0] | value->data[1] << 8 | value->data[2] << 16 |
                        static_cast<std::uint32_t>(value->data[3]) << 24;
      values.push_back(fmt::format("{}=DWORD {}", option.id, n));
    } else if (value->type == reg::REG_SZ) {
      auto text = registry_text(value->data, value->type);
      values.push_back(
          fmt::format("{}=SZ {} ({} bytes)", option.id, text ? *text : "?", value->data.size()));
    } else {
      values.push_back(fmt::format("{}=type {}", option.id, value->type));
    }
  }
  reg::reg_close_key(key);
  return fmt::format("{}", fmt::join(values, "; "));
}

void save(const SettingsMap& values) {
  auto saved = save_options("Orlet", option_table(), values);
  ASSERT_TRUE(saved.has_value()) << saved.error();
}

// The dialog's controls in the order they were made. On the main thread.
std::vector<GtkWidget*> controls() {
  std::vector<GtkWidget*> found;
  GtkWindow* window = platform::dialog::testing::find_window(kTitle);
  if (window == nullptr) return found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  for (GList* c = children; c != nullptr; c = c->next) found.push_back(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// One control as text: its kind, text (a check box also its tick), place and size.
std::string describe(GtkWidget* w, bool with_place) {
  std::string text;
  if (GTK_IS_CHECK_BUTTON(w)) {
    text = fmt::format("check box '{}' {}", gtk_button_get_label(GTK_BUTTON(w)),
                       gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? "ticked" : "unticked");
  } else if (GTK_IS_BUTTON(w)) {
    text = fmt::format("button '{}'", gtk_button_get_label(GTK_BUTTON(w)));
  } else if (GTK_IS_ENTRY(w)) {
    text = fmt::format("field '{}'", gtk_entry_get_text(GTK_ENTRY(w)));
  } else if (GTK_IS_LABEL(w)) {
    text = fmt::format("label '{}'", gtk_label_get_text(GTK_LABEL(w)));
  }
  if (with_place) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &x, &y);
    text += fmt::format(" {},{} {}x{}", x, y, gtk_widget_get_allocated_width(w),
                        gtk_widget_get_allocated_height(w));
  }
  return text;
}

// The whole dialog as text: window, client area, focus, then one line per control.
std::string dialog_text(bool with_place) {
  GtkWindow* window = platform::dialog::testing::find_window(kTitle);
  if (window == nullptr) return "no dialog";
  std::string text = fmt::format("'{}'", gtk_window_get_title(window));
  if (with_place) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    text +=
        fmt::format(" at {},{} {}x{}", x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  }
  GtkWidget* focus = gtk_window_get_focus(window);
  text += fmt::format(", focus {}\n", focus != nullptr ? describe(focus, false) : "none");
  for (GtkWidget* w : controls()) text += describe(w, with_place) + "\n";
  return text;
}

// The n-th control (from 0) whose text form begins with prefix. On the main thread.
GtkWidget* control(const std::string& prefix, int n = 0) {
  for (GtkWidget* w : controls()) {
    if (describe(w, false).rfind(prefix, 0) == 0 && n-- == 0) return w;
  }
  return nullptr;
}
GtkWidget* field(int n) { return control("field", n); }

bool dialog_active() { return platform::dialog::testing::is_active(kTitle); }

// Waits for the dialog to be on screen with the keyboard, at its final size and laid out, so that
// where its controls are is known.
void wait_for_dialog() {
  ASSERT_TRUE(wait_until([] {
    GtkWindow* window = platform::dialog::testing::find_window(kTitle);
    if (window == nullptr || !gtk_window_is_active(window)) return false;
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
    int wanted = 0;
    gtk_widget_get_size_request(fixed, nullptr, &wanted);
    if (gdk_window_get_height(gtk_widget_get_window(GTK_WIDGET(window))) != wanted) return false;
    for (GtkWidget* w : controls()) {
      int width = 0, height = 0;
      gtk_widget_get_size_request(w, &width, &height);
      if (gtk_widget_get_allocated_width(w) != width ||
          gtk_widget_get_allocated_height(w) != height) {
        return false;
      }
    }
    return true;
  })) << "no settings dialog";
}

void click(const std::string& prefix, int n = 0) {
  GtkWidget* w = on_gtk([&] { return control(prefix, n); });
  ASSERT_NE(w, nullptr) << prefix;
  platform::dialog::testing::click(w);
}

// Replaces the text of the n-th field as a user would: click, select all, type.
void type_into(int n, const std::string& text) {
  GtkWidget* w = on_gtk([&] { return field(n); });
  ASSERT_NE(w, nullptr);
  platform::dialog::testing::click(w);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_has_focus(w); }));
  xdotool("key ctrl+a BackSpace");
  if (!text.empty()) xdotool(fmt::format("type --delay 20 '{}'", text));
  ASSERT_TRUE(wait_until([&] { return text == gtk_entry_get_text(GTK_ENTRY(w)); }));
}

std::string field_text(int n) {
  return on_gtk([n] { return std::string(gtk_entry_get_text(GTK_ENTRY(field(n)))); });
}

// Waits for the message box, gives its text, dismisses it with Enter and waits for the dialog.
std::string answer_message_box() {
  std::string text;
  EXPECT_TRUE(wait_until([&] {
    text = platform::dialog::testing::message_box_text();
    return !text.empty() && gtk_window_is_active(GTK_WINDOW(platform::dialog::testing::find_window(
                                text.substr(0, text.find(": Enter")))));
  }));
  xdotool("key Return");
  EXPECT_TRUE(wait_until([] { return platform::dialog::testing::message_box_text().empty(); }));
  EXPECT_TRUE(wait_until(dialog_active));
  return text;
}

// Units of 1/96 inch in pixels at a scale (DPI / 96), rounded to the nearest pixel with halves
// away from 0.
int px(double scale, int units) { return static_cast<int>(std::lround(units * scale)); }

// The built-in table's dialog at a scale, as dialog_text writes it.
std::string expected_layout(double s, const std::string& focus) {
  struct Row {
    std::string what;
    int x, y, width, height;
  };
  std::vector<Row> rows = {{"check box 'Seconds' ticked", 24, 24, 332, 17}};
  const char* colors[] = {"Hour ring color", "Minute ring color", "Second ring color",
                          "Background color"};
  int y = 48;
  for (const char* label : colors) {
    std::string value = std::string(label) == "Background color" ? "#000000" : "#c0a242";
    rows.push_back({fmt::format("label '{}:'", label), 24, y, 332, 15});
    rows.push_back({fmt::format("field '{}'", value), 24, y + 19, 100, 23});
    rows.push_back({"button 'Choose...'", 131, y + 19, 75, 23});
    rows.push_back({"button 'Default'", 213, y + 19, 75, 23});
    y += 49;
  }
  rows.push_back({"label 'Size, % (50 to 100):'", 24, y, 332, 15});
  rows.push_back({"field '90'", 24, y + 19, 100, 23});
  y += 49;
  EXPECT_EQ(y, 293);
  rows.push_back({"label 'Version 2.9.0-7'", 24, y + 24, 168, 15});
  rows.push_back({fmt::format("label '{}'", kMakerNotice), 24, y + 39, 168, 15});
  rows.push_back({"button 'OK'", 199, y + 24, 75, 23});
  rows.push_back({"button 'Cancel'", 281, y + 24, 75, 23});
  // Made at (300, 300) and centred on the 1280 x 1024 screen as 380 x 300, then grown downwards.
  std::string text =
      fmt::format("'Orlet Settings' at {},{} {}x{}, focus {}\n", (1280 - px(s, 380)) / 2,
                  (1024 - px(s, 300)) / 2, px(s, 380), px(s, 371), focus);
  for (const Row& r : rows) {
    text += fmt::format("{} {},{} {}x{}\n", r.what, px(s, r.x), px(s, r.y), px(s, r.width),
                        px(s, r.height));
  }
  return text;
}

// For each text field of the built-in table's dialog at a scale: whether the screen is white just
// inside its four corners and not white just outside them.
std::string screen_field_boxes(double s) {
  int left = (1280 - px(s, 380)) / 2, top = (1024 - px(s, 300)) / 2;
  std::string text;
  for (int y : {67, 116, 165, 214, 263}) {
    int x0 = left + px(s, 24), y0 = top + px(s, y), x1 = x0 + px(s, 100) - 1,
        y1 = y0 + px(s, 23) - 1;
    auto white = [](int x, int y) {
      return platform::dialog::testing::screen_pixel(x, y) == 0xFFFFFF ? 'W' : '-';
    };
    text += fmt::format("{}{}{}{}/{}{}{}{} ", white(x0 + 3, y0 + 3), white(x1 - 3, y0 + 3),
                        white(x0 + 3, y1 - 3), white(x1 - 3, y1 - 3), white(x0 - 1, y0 - 1),
                        white(x1 + 1, y0 - 1), white(x0 - 1, y1 + 1), white(x1 + 1, y1 + 1));
  }
  return text;
}

void expect_defaults_then_enter(double scale) {
  testing::TempHive hive;
  std::string shown, field_boxes;
  const std::string expected_boxes = "WWWW/---- WWWW/---- WWWW/---- WWWW/---- WWWW/---- ";
  std::string expected = expected_layout(scale, "check box 'Seconds' ticked");
  EXPECT_EQ(run_settings_mode([&] {
              wait_for_dialog();
              EXPECT_TRUE(wait_until([&] { return (shown = dialog_text(true)) == expected; }));
              // On the screen: each text field's white box starts and ends where its place says,
              // on the window's background.
              EXPECT_TRUE(wait_until(
                  [&] { return (field_boxes = screen_field_boxes(scale)) == expected_boxes; }));
              xdotool("key Return");
            }),
            "saved");
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(hive_values(), "seconds=DWORD 1; size=DWORD 90");
  EXPECT_EQ(field_boxes, expected_boxes);
}

TEST(ConfigDialog, NothingSavedShowsTheDefaultsAndEnterSavesThem) { expect_defaults_then_enter(1); }

TEST(ConfigDialog, EveryControlDoublesAtTwiceTheResolution) {
  if (!in_child()) {
    platform::dialog::testing::set_x_resources("Xft.dpi:\t192\n");
    EXPECT_EQ(run_in_child("ConfigDialog.EveryControlDoublesAtTwiceTheResolution"), 0);
    platform::dialog::testing::set_x_resources("");
    return;
  }
  expect_defaults_then_enter(2);
}

// At 144 DPI each unit is 1.5 pixels: every place and size rounds on its own (17 units of a check
// box's height to 26 pixels, a field at y = 67 to 101), not as a sum of rounded parts.
TEST(ConfigDialog, EveryControlRoundsToThePixelAtAFractionalResolution) {
  if (!in_child()) {
    platform::dialog::testing::set_x_resources("Xft.dpi:\t144\n");
    EXPECT_EQ(run_in_child("ConfigDialog.EveryControlRoundsToThePixelAtAFractionalResolution"), 0);
    platform::dialog::testing::set_x_resources("");
    return;
  }
  expect_defaults_then_enter(1.5);
}

TEST(ConfigDialog, SavedValuesShownAndDefaultRestoresTheTableDefault) {
  testing::TempHive hive;
  save({{"seconds", SettingValue::boolean(false)},
        {"hourcolor", SettingValue::color({255, 0, 0})},
        {"minutecolor", SettingValue::color({0, 255, 0})},
        {"backgroundcolor", SettingValue::color({0, 0, 16})},
        {"size", SettingValue::number(70)}});
  std::string before;
  EXPECT_EQ(run_settings_mode([&] {
              wait_for_dialog();
              before = on_gtk([] { return dialog_text(false); });
              click("button 'Default'", 0);
              ASSERT_TRUE(wait_until([] { return field_text(0) == "#c0a242"; }));
              click("button 'Default'", 3);
              ASSERT_TRUE(wait_until([] { return field_text(3) == "#000000"; }));
              xdotool("key Return");
            }),
            "saved");
  EXPECT_EQ(before,
            "'Orlet Settings', focus check box 'Seconds' unticked\n"
            "check box 'Seconds' unticked\n"
            "label 'Hour ring color:'\nfield '#ff0000'\nbutton 'Choose...'\nbutton 'Default'\n"
            "label 'Minute ring color:'\nfield '#00ff00'\nbutton 'Choose...'\nbutton 'Default'\n"
            "label 'Second ring color:'\nfield '#c0a242'\nbutton 'Choose...'\nbutton 'Default'\n"
            "label 'Background color:'\nfield '#000010'\nbutton 'Choose...'\nbutton 'Default'\n"
            "label 'Size, % (50 to 100):'\nfield '70'\n"
            "label 'Version 2.9.0-7'\n"
            "label '\u00a9 Pendravel developers'\nbutton 'OK'\nbutton 'Cancel'\n");
  EXPECT_EQ(hive_values(), "seconds=DWORD 0; minutecolor=SZ #00ff00 (16 bytes); size=DWORD 70");
}

TEST(ConfigDialog, ColoursEqualToTheDefaultOrEmptyStoreNothing) {
  testing::TempHive hive;
  save({{"hourcolor", SettingValue::color({1, 2, 3})},
        {"minutecolor", SettingValue::color({4, 5, 6})},
        {"secondcolor", SettingValue::color({7, 8, 9})}});
  EXPECT_EQ(run_settings_mode([&] {
              wait_for_dialog();
              type_into(0, "#C0A242");
              type_into(1, "");
              type_into(2, "  FF0000");
              type_into(3, "##202020");
              click("check box");  // untick
              click("button 'OK'");
            }),
            "saved");
  EXPECT_EQ(hive_values(),
            "seconds=DWORD 0; secondcolor=SZ #ff0000 (16 bytes); "
            "backgroundcolor=SZ #202020 (16 bytes); size=DWORD 90");
}

TEST(ConfigDialog, ABadColourIsReportedAndTheDialogStaysOpen) {
  testing::TempHive hive;
  std::string message, focus;
  EXPECT_EQ(
      run_settings_mode([&] {
        wait_for_dialog();
        type_into(0, "red");
        xdotool("key Return");
        message = answer_message_box();
        focus = on_gtk([] { return dialog_text(false).substr(0, dialog_text(false).find('\n')); });
        xdotool("key Escape");
      }),
      "cancelled");
  EXPECT_EQ(message,
            "Hour ring color:: Enter the color as #rrggbb, for example #202020. [dialog-error]");
  EXPECT_EQ(focus, "'Orlet Settings', focus field 'red'");
  EXPECT_FALSE(hive.exists());
}

TEST(ConfigDialog, ABadSizeIsReported) {
  struct Case {
    const char* typed;
    const char* outcome;
  };
  const Case cases[] = {
      {"49", "Size, % (50 to 100):: Enter a whole number from 50 to 100. [dialog-error]"},
      {"abc", "Size, % (50 to 100):: Enter a whole number from 50 to 100. [dialog-error]"},
      {"101", "Size, % (50 to 100):: Enter a whole number from 50 to 100. [dialog-error]"},
      {"75.0", "Size, % (50 to 100):: Enter a whole number from 50 to 100. [dialog-error]"},
      {"", "Size, % (50 to 100):: Enter a whole number from 50 to 100. [dialog-error]"},
      {" +75 ", "saved size=DWORD 75"},
      {"50", "saved size=DWORD 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    testing::TempHive hive;
    std::string seen;
    std::string outcome = run_settings_mode([&] {
      wait_for_dialog();
      type_into(4, c.typed);
      xdotool("key Return");
      if (std::string(c.outcome).rfind("saved", 0) == 0) return;
      seen = answer_message_box();
      seen += on_gtk([] {
        GtkWidget* f = gtk_window_get_focus(platform::dialog::testing::find_window(kTitle));
        return f == field(4) ? "" : " (focus elsewhere)";
      });
      click("button 'Cancel'");
    });
    if (outcome == "saved") {
      seen = "saved " + hive_values().substr(hive_values().find("size"));
    } else {
      EXPECT_EQ(outcome, "cancelled");
      EXPECT_FALSE(hive.exists());
    }
    EXPECT_EQ(seen, c.outcome);
  }
}

TEST(ConfigDialog, OfABadColourAndABadSizeOnlyTheColourIsReported) {
  testing::TempHive hive;
  std::vector<std::string> messages;
  EXPECT_EQ(run_settings_mode([&] {
              wait_for_dialog();
              type_into(3, "#12345");
              type_into(4, "49");
              xdotool("key Return");
              messages.push_back(answer_message_box());
              type_into(3, "#123456");
              xdotool("key Return");
              messages.push_back(answer_message_box());
              type_into(4, "55");
              xdotool("key Return");
            }),
            "saved");
  EXPECT_EQ(fmt::format("{}", fmt::join(messages, "\n")),
            "Background color:: Enter the color as #rrggbb, for example #202020. [dialog-error]\n"
            "Size, % (50 to 100):: Enter a whole number from 50 to 100. [dialog-error]");
  EXPECT_EQ(hive_values(), "seconds=DWORD 1; backgroundcolor=SZ #123456 (16 bytes); size=DWORD 55");
}

void send_close_request() {
  platform::dialog::testing::send_close_request(
      on_gtk([] { return GTK_WIDGET(platform::dialog::testing::find_window(kTitle)); }));
}

TEST(ConfigDialog, EscapeCancelAndCloseLeaveTheHiveUntouched) {
  struct Case {
    const char* name;
    std::function<void()> dismiss;
  };
  const Case cases[] = {
      {"Escape", [] { xdotool("key Escape"); }},
      {"Cancel", [] { click("button 'Cancel'"); }},
      {"close", [] { send_close_request(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHive hive;
    save({{"hourcolor", SettingValue::color({1, 2, 3})}, {"size", SettingValue::number(60)}});
    std::string before = hive.read();
    EXPECT_EQ(run_settings_mode([&] {
                wait_for_dialog();
                type_into(0, "#445566");
                type_into(4, "80");
                click("check box");
                c.dismiss();
                EXPECT_TRUE(wait_until(
                    [] { return platform::dialog::testing::find_window(kTitle) == nullptr; }));
              }),
              "cancelled");
    EXPECT_EQ(hive.read(), before);
  }
}

// Waits for the colour chooser to be active and gives it.
GtkWindow* wait_for_chooser() {
  GtkWindow* chooser = nullptr;
  EXPECT_TRUE(wait_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_COLOR_CHOOSER_DIALOG(w->data) && gtk_window_is_active(GTK_WINDOW(w->data))) {
        chooser = GTK_WINDOW(w->data);
      }
    }
    g_list_free(windows);
    return chooser != nullptr;
  }));
  return chooser;
}

TEST(ConfigDialog, TheChooserOpensOnTheColourChosenInAnotherRow) {
  testing::TempHive hive;
  std::vector<std::string> fields;
  EXPECT_EQ(run_settings_mode([&] {
              wait_for_dialog();
              // The first time it shows black, whatever the row holds; Enter takes it.
              click("button 'Choose...'", 1);
              ASSERT_NE(wait_for_chooser(), nullptr);
              xdotool("key Return");
              ASSERT_TRUE(wait_until(dialog_active));
              fields.push_back(field_text(1));
              // A colour picked with the mouse from the first row's chooser...
              click("button 'Choose...'", 0);
              GtkWindow* chooser = wait_for_chooser();
              ASSERT_NE(chooser, nullptr);
              ASSERT_TRUE(platform::dialog::testing::click_swatch(chooser, 0x3584e4));
              xdotool("key Return");
              ASSERT_TRUE(wait_until(dialog_active));
              fields.push_back(field_text(0));
              // ...is where the second row's chooser opens; Escape there changes nothing.
              click("button 'Choose...'", 2);
              ASSERT_NE(wait_for_chooser(), nullptr);
              xdotool("key Escape");
              ASSERT_TRUE(wait_until(dialog_active));
              fields.push_back(field_text(2));
              click("button 'Choose...'", 2);
              ASSERT_NE(wait_for_chooser(), nullptr);
              xdotool("key Return");
              ASSERT_TRUE(wait_until(dialog_active));
              fields.push_back(field_text(2));
              xdotool("key Return");
            }),
            "saved");
  EXPECT_EQ(fmt::format("{}", fmt::join(fields, " ")), "#000000 #3584e4 #c0a242 #3584e4");
  EXPECT_EQ(hive_values(),
            "seconds=DWORD 1; hourcolor=SZ #3584e4 (16 bytes); minutecolor=SZ #000000 (16 bytes); "
            "secondcolor=SZ #3584e4 (16 bytes); size=DWORD 90");
}

// The chooser by keyboard alone, from the dialog: Tab to a row's "Choose..." button, Space to
// open the chooser (titled "Color"), the arrow keys to a swatch and Enter to take it; then the
// custom editor ("+"), a colour typed into its field and Enter.
TEST(ConfigDialog, TheChooserByKeyboardGivesTheSwatchReachedAndTheColourTyped) {
  testing::TempHive hive;
  std::string title;
  std::vector<std::string> fields;
  EXPECT_EQ(run_settings_mode([&] {
              wait_for_dialog();
              // From "Seconds": the first row's field, then its "Choose..." button.
              xdotool("key Tab Tab");
              ASSERT_TRUE(wait_until(
                  [] { return gtk_widget_has_focus(control("button 'Choose...'", 0)); }));
              xdotool("key space");
              GtkWindow* chooser = wait_for_chooser();
              ASSERT_NE(chooser, nullptr);
              title = on_gtk([chooser] { return std::string(gtk_window_get_title(chooser)); });
              // It opens on black, the last of the dark greys.
              xdotool("key Up Up Return");
              ASSERT_TRUE(wait_until(dialog_active));
              fields.push_back(field_text(0));
              // The second row's chooser opens on that colour; its "+" opens the editor.
              click("button 'Choose...'", 1);
              chooser = wait_for_chooser();
              ASSERT_NE(chooser, nullptr);
              platform::dialog::testing::type_into_chooser_editor(chooser, "#123456");
              xdotool("key Return");
              ASSERT_TRUE(wait_until(dialog_active));
              fields.push_back(field_text(1));
              xdotool("key Return");
            }),
            "saved");
  EXPECT_EQ(title, "Color");
  EXPECT_EQ(fmt::format("{}", fmt::join(fields, " ")), "#3d3846 #123456");
  EXPECT_EQ(hive_values(),
            "seconds=DWORD 1; hourcolor=SZ #3d3846 (16 bytes); minutecolor=SZ #123456 (16 bytes); "
            "size=DWORD 90");
}

// Enter confirms the dialog from whichever control has the keyboard, a button too: it neither
// clicks the button nor lets GTK do so.
TEST(ConfigDialog, EnterWithAButtonFocusedConfirms) {
  struct Case {
    const char* button;
    int n;
  };
  const Case cases[] = {{"button 'Choose...'", 0},
                        {"button 'Default'", 0},
                        {"button 'Cancel'", 0},
                        {"button 'OK'", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    testing::TempHive hive;
    std::string chooser;
    EXPECT_EQ(
        run_settings_mode([&] {
          wait_for_dialog();
          type_into(0, "#112233");
          on_gtk([&] { gtk_widget_grab_focus(control(c.button, c.n)); });
          ASSERT_TRUE(wait_until([&] { return gtk_widget_has_focus(control(c.button, c.n)); }));
          xdotool("key Return");
          EXPECT_TRUE(
              wait_until([] { return platform::dialog::testing::find_window(kTitle) == nullptr; }));
          chooser = on_gtk([] {
            return platform::dialog::testing::find_window("Color") != nullptr ? "chooser" : "";
          });
        }),
        "saved");
    EXPECT_EQ(chooser, "");
    EXPECT_EQ(hive_values(), "seconds=DWORD 1; hourcolor=SZ #112233 (16 bytes); size=DWORD 90");
  }
}

TEST(ConfigDialog, NoDisplayIsTheError) {
  if (!in_child()) {
    EXPECT_EQ(run_in_child("ConfigDialog.NoDisplayIsTheError", {{"DISPLAY", ":98765"}}), 0);
    return;
  }
  testing::TempHive hive;
  auto shown = show_settings_dialog("Orlet", kVersionText, kMakerNotice, option_table(), {});
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "Cannot open the X display ':98765'");
}

}  // namespace
}  // namespace pendravel::windows
