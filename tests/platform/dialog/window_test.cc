// The dialog toolkit on a real X server, driven by xdotool: where controls end up at two
// resolutions, which events reach the one handler, the loop, the message box and the chooser.

#include "platform/dialog/window.h"

// clang-format off
#include "platform/dialog/dialog_driver.h"
#include <gdk/gdkx.h>
// clang-format on

#include <fmt/format.h>

#include <cstdio>

namespace pendravel::platform::dialog {
namespace {

using testing::drive;
using testing::find_widget;
using testing::in_child;
using testing::on_gtk;
using testing::run_in_child;
using testing::send_close_request;
using testing::wait_until;
using testing::xdotool;

std::unique_ptr<Toolkit> make_toolkit() {
  auto toolkit = Toolkit::create();
  EXPECT_TRUE(toolkit.has_value()) << toolkit.error();
  return toolkit ? std::move(*toolkit) : nullptr;
}

std::unique_ptr<Window> make_window(const Toolkit& toolkit, const std::string& title,
                                    Size client = {380, 300}) {
  WindowAttributes a;
  a.title = title;
  a.position = {40, 30};
  a.client_size = client;
  auto window = Window::create(toolkit, a);
  EXPECT_TRUE(window.has_value()) << window.error();
  return window ? std::move(*window) : nullptr;
}

TEST(Toolkit, NoDisplayIsAnError) {
  if (!in_child()) {
    EXPECT_EQ(run_in_child("Toolkit.NoDisplayIsAnError", {{"DISPLAY", ":98765"}}), 0);
    return;
  }
  auto toolkit = Toolkit::create();
  ASSERT_FALSE(toolkit.has_value());
  EXPECT_EQ(toolkit.error(), "Cannot open the X display ':98765'");
}

// Xft.dpi in the screen's resources, read when GTK connects: 96 without it.
void expect_resolution(const std::string& resources, double dpi) {
  SCOPED_TRACE(resources);
  if (in_child()) {
    auto toolkit = make_toolkit();
    ASSERT_NE(toolkit, nullptr);
    EXPECT_EQ(toolkit->dpi(), dpi);
    EXPECT_EQ(toolkit->to_pixels(12), static_cast<int>(12 * dpi / 96));
    auto font = toolkit->create_font("Segoe UI", 12);
    ASSERT_TRUE(font.has_value()) << font.error();
    EXPECT_EQ(font->family, "Segoe UI");
    EXPECT_EQ(font->pixel_height, static_cast<int>(12 * dpi / 96));
    EXPECT_FALSE(font->matched_family.empty());
    return;
  }
  testing::set_x_resources(resources);
  EXPECT_EQ(run_in_child(
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
            0);
  testing::set_x_resources("");
}

TEST(Toolkit, ResolutionUnset) { expect_resolution("", 96); }
TEST(Toolkit, ResolutionFromXftDpi) { expect_resolution("Xft.dpi:\t192\n", 192); }
TEST(Toolkit, ResolutionFromXftDpiBesideOtherResources) {
  expect_resolution("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144);
}

TEST(Toolkit, FontHeightMustBePositive) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto font = toolkit->create_font("Segoe UI", 0);
  ASSERT_FALSE(font.has_value());
  EXPECT_EQ(font.error(), "Font height 0 is not positive");
}

// Every kind of control at a place in units; GTK must lay each out exactly there, scaled.
void expect_layout(int scale) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  ASSERT_EQ(toolkit->dpi(), 96.0 * scale);
  auto font = toolkit->create_font("Segoe UI", 12);
  ASSERT_TRUE(font.has_value());
  toolkit->set_default_font(*font);
  auto window = make_window(*toolkit, "Layout");
  ASSERT_NE(window, nullptr);
  window->center_in_work_area({380, 300});
  struct Case {
    const char* kind;
    Rect place;
  };
  const Case cases[] = {
      {"check box", {24, 24, 332, 17}},  {"label", {24, 48, 332, 15}},
      {"text field", {24, 67, 100, 23}}, {"button", {131, 67, 75, 23}},
      {"button", {213, 67, 75, 23}},     {"label", {24, 141, 168, 15}},
  };
  std::vector<ControlId> ids;
  for (const Case& c : cases) {
    std::string kind = c.kind;
    Result<ControlId> id = kind == "check box"
                               ? window->add_check_box("Seconds", c.place, CheckState::Ticked)
                           : kind == "label"      ? window->add_label("Hour ring color:", c.place)
                           : kind == "text field" ? window->add_text_field("#c0a242", c.place)
                                                  : window->add_button("Choose...", c.place);
    ASSERT_TRUE(id.has_value()) << id.error();
    ids.push_back(*id);
  }
  window->set_client_size({380, 371});
  auto scaled = [scale](Rect r) {
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  // 1280 x 1024 screen: the 380 x 300 area is centred, then grows downwards.
  Rect client{(1280 - 380 * scale) / 2, (1024 - 300 * scale) / 2, 380 * scale, 371 * scale};
  auto layout = [&] {
    std::string text =
        fmt::format("client {},{} {}x{}", window->client_rect().x, window->client_rect().y,
                    window->client_rect().width, window->client_rect().height);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      Rect r = window->control_rect(ids[i]);
      text += fmt::format("; {} {},{} {}x{}", cases[i].kind, r.x, r.y, r.width, r.height);
    }
    return text;
  };
  std::string expected =
      fmt::format("client {},{} {}x{}", client.x, client.y, client.width, client.height);
  for (const Case& c : cases) {
    Rect r = scaled(c.place);
    expected += fmt::format("; {} {},{} {}x{}", c.kind, r.x, r.y, r.width, r.height);
  }
  std::string seen;
  drive([&] { window->run(); },
        [&] {
          EXPECT_TRUE(wait_until([&] { return (seen = layout()) == expected; })) << seen;
          on_gtk([&] { window->stop(); });
        });
  EXPECT_EQ(seen, expected);
  // Each control, and a button's or check box's label inside it, drawn in the default font.
  std::string fonts, expected_fonts;
  for (ControlId id : ids) {
    GtkWidget* w = window->native(id);
    std::vector<GtkWidget*> parts = {w};
    if (GTK_IS_BIN(w) && gtk_bin_get_child(GTK_BIN(w)) != nullptr) {
      parts.push_back(gtk_bin_get_child(GTK_BIN(w)));
    }
    for (GtkWidget* part : parts) {
      GtkStyleContext* style = gtk_widget_get_style_context(part);
      PangoFontDescription* font = nullptr;
      gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
      // GTK keeps sizes in points, which Pango draws at the display's resolution.
      double size = pango_font_description_get_size(font) / double(PANGO_SCALE);
      double pixels =
          pango_font_description_get_size_is_absolute(font) ? size : size * toolkit->dpi() / 72.0;
      fonts += fmt::format("{} {}px; ", pango_font_description_get_family(font), pixels);
      expected_fonts += fmt::format("Segoe UI {}px; ", 12 * scale);
      pango_font_description_free(font);
    }
  }
  EXPECT_EQ(fonts, expected_fonts);
}

TEST(Window, ControlsSitWhereAsked) { expect_layout(1); }

TEST(Window, ControlsScaleWithTheResolution) {
  if (!in_child()) {
    testing::set_x_resources("Xft.dpi:\t192\n");
    EXPECT_EQ(run_in_child("Window.ControlsScaleWithTheResolution"), 0);
    testing::set_x_resources("");
    return;
  }
  expect_layout(2);
}

TEST(Window, ControlsWithoutAreaAreRefused) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Refusals");
  ASSERT_NE(window, nullptr);
  auto id = window->add_button("OK", {10, 10, 0, 23});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "A control of 0 x 23 units has no area");
}

std::string describe(const DialogEvent& event) {
  if (const auto* key = std::get_if<KeyPressed>(&event)) {
    return fmt::format("{} on {}", key->key == Key::Enter ? "Enter" : "Escape", key->source);
  }
  if (const auto* click = std::get_if<ButtonClicked>(&event)) {
    return fmt::format("click on {}", click->button);
  }
  return "close";
}

TEST(Window, EventsReachTheOneHandler) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Events");
  ASSERT_NE(window, nullptr);
  ControlId label = *window->add_label("Name:", {24, 24, 100, 15});
  ControlId field = *window->add_text_field("", {24, 43, 100, 23});
  ControlId box = *window->add_check_box("Tick", {24, 80, 100, 17}, CheckState::Unticked);
  ControlId button = *window->add_button("Press", {150, 43, 75, 23});
  EXPECT_EQ(std::vector<ControlId>({label, field, box, button}),
            std::vector<ControlId>({1, 2, 3, 4}));
  std::vector<std::string> events;
  window->set_event_handler([&](const DialogEvent& e) {
    events.push_back(describe(e));
    if (std::holds_alternative<CloseRequested>(e)) window->stop();
  });
  window->focus(field);
  drive(
      [&] {
        window->run();
        // Unbound, as a dialog does once its loop is over: later requests reach nobody.
        window->set_event_handler(nullptr);
      },
      [&] {
        ASSERT_TRUE(wait_until([] { return testing::is_active("Events"); }));
        // Typing reaches the field; Enter and Escape come from it, then from the button next
        // to it, where Tab goes.
        xdotool("type --delay 20 'ab'");
        xdotool("key Return Escape Tab Return");
        ASSERT_TRUE(wait_until([&] { return events.size() == 3; }));
        testing::click(window->native(button));
        testing::click(window->native(box));
        ASSERT_TRUE(wait_until([&] { return events.size() == 4; }));
        send_close_request(window->native());
        ASSERT_TRUE(wait_until([&] { return events.size() == 5; }));
      });
  EXPECT_EQ(fmt::format("{}", fmt::join(events, "; ")),
            "Enter on 2; Escape on 2; Enter on 4; click on 4; close");
  EXPECT_EQ(window->text(field), "ab");
  EXPECT_EQ(window->check_state(box), CheckState::Ticked);  // clicked once
  window->set_text(field, "cd");
  EXPECT_EQ(window->text(field), "cd");
  EXPECT_EQ(window->text(label), "Name:");
  EXPECT_EQ(window->text(button), "Press");
  EXPECT_EQ(window->text(99), "");
}

TEST(Window, StopBeforeRunEndsTheNextRunAtOnce) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Stop");
  ASSERT_NE(window, nullptr);
  window->stop();
  window->run();  // returns: nothing else would end it
  SUCCEED();
}

TEST(Window, MessageBoxIsOwnedAndModal) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Owner");
  ASSERT_NE(window, nullptr);
  std::string shown;
  drive(
      [&] {
        window->message_box("Hour ring color:", "Enter the color as #rrggbb.", MessageIcon::Error);
        shown = "closed";
      },
      [&] {
        ASSERT_TRUE(wait_until([] { return testing::is_active("Hour ring color:"); }));
        EXPECT_EQ(on_gtk([] { return testing::message_box_text(); }),
                  "Hour ring color:: Enter the color as #rrggbb. [dialog-error]");
        EXPECT_TRUE(on_gtk([&] {
          GtkWindow* box = testing::find_window("Hour ring color:");
          return gtk_window_get_transient_for(box) == GTK_WINDOW(window->native()) &&
                 gtk_window_get_modal(box);
        }));
        xdotool("key Return");
        // The owner has the keyboard again once the box is gone.
        EXPECT_TRUE(wait_until([] { return testing::is_active("Owner"); }));
      });
  EXPECT_EQ(shown, "closed");
}

// Opens the chooser, runs script against it, and gives what it answered.
std::optional<Rgb> choose(Window& window, ColorChooserState& state,
                          const std::function<void(GtkWindow*)>& script) {
  std::optional<Rgb> chosen;
  drive(
      [&] { chosen = window.choose_color(state); },
      [&] {
        GtkWindow* chooser = nullptr;
        ASSERT_TRUE(wait_until([&] {
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w != nullptr; w = w->next) {
            if (GTK_IS_COLOR_CHOOSER_DIALOG(w->data) && gtk_window_is_active(GTK_WINDOW(w->data))) {
              chooser = GTK_WINDOW(w->data);
            }
          }
          g_list_free(windows);
          return chooser != nullptr;
        }));
        script(chooser);
        ASSERT_TRUE(wait_until([&] { return testing::is_active("Chooser owner"); }));
      });
  return chosen;
}

std::optional<Rgb> parse_hex(const char* text) {
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(text, "#%02x%02x%02x", &r, &g, &b) != 3) return std::nullopt;
  return Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
             static_cast<std::uint8_t>(b)};
}

std::string text(std::optional<Rgb> c) {
  return c ? fmt::format("#{:02x}{:02x}{:02x}", c->r, c->g, c->b) : "none";
}

constexpr GdkRGBA kCustom = {0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1.0};

TEST(Window, ColorChooserRemembersTheLastColor) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Chooser owner");
  ASSERT_NE(window, nullptr);
  ColorChooserState state;
  auto enter = [](GtkWindow*) { xdotool("key Return"); };
  // Black at first.
  EXPECT_EQ(text(choose(*window, state, enter)), "#000000");
  // A basic colour picked with the mouse, found on screen.
  EXPECT_EQ(text(choose(*window, state,
                        [](GtkWindow* chooser) {
                          ASSERT_TRUE(testing::click_swatch(chooser, 0x3584e4));
                          xdotool("key Return");
                        })),
            "#3584e4");
  EXPECT_EQ(text(state.color), "#3584e4");
  // It opens on that colour now; Escape cancels and keeps it.
  EXPECT_EQ(text(choose(*window, state, enter)), "#3584e4");
  EXPECT_EQ(text(choose(*window, state, [](GtkWindow*) { xdotool("key Escape"); })), "none");
  EXPECT_EQ(text(state.color), "#3584e4");
  // A colour among none of those offered joins the custom colours, first.
  EXPECT_EQ(text(state.custom_colors[0]), "#000000");
  state.color = Rgb{0x12, 0x34, 0x56};
  EXPECT_EQ(text(choose(*window, state, enter)), "#123456");
  EXPECT_EQ(text(state.custom_colors[0]), "#123456");
  EXPECT_EQ(text(state.custom_colors[1]), "#000000");
  // The custom colours are offered the next time, once: GTK's own row of custom colours, which
  // it would fill from its earlier uses, stays empty. Choosing it again adds nothing.
  int shown = 0;
  EXPECT_EQ(text(choose(*window, state,
                        [&](GtkWindow* chooser) {
                          shown = on_gtk([chooser] {
                            int n = 0;
                            find_widget(GTK_WIDGET(chooser), [&n](GtkWidget* w) {
                              if (g_strcmp0(G_OBJECT_TYPE_NAME(w), "GtkColorSwatch") != 0) {
                                return false;
                              }
                              GdkRGBA* c = nullptr;
                              g_object_get(w, "rgba", &c, nullptr);
                              n += c != nullptr && gdk_rgba_equal(c, &kCustom);
                              if (c != nullptr) gdk_rgba_free(c);
                              return false;
                            });
                            return n;
                          });
                          xdotool("key Return");
                        })),
            "#123456");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(text(state.custom_colors[1]), "#000000");
}

TEST(Window, ColorChooserHasATitle) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Chooser owner");
  ASSERT_NE(window, nullptr);
  ColorChooserState state;
  std::string title;
  choose(*window, state, [&](GtkWindow* chooser) {
    title = on_gtk([chooser] { return std::string(gtk_window_get_title(chooser)); });
    xdotool("key Escape");
  });
  EXPECT_EQ(title, "Color");
}

// The arrow keys move the keyboard among the swatches, from the one the chooser opens on (or the
// one last clicked); Enter takes the swatch the keyboard is on, not the one selected before.
TEST(Window, ColorChooserEnterTakesTheSwatchTheArrowKeysReached) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Chooser owner");
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* opens_on;
    const char* keys;
    const char* chosen;
  };
  // The basic colours stand in columns of five shades, one hue per column.
  const Case cases[] = {
      {"#3584e4", "Right Down", "#2ec27e"},
      {"#000000", "Up Up", "#3d3846"},
      {"#f6d32d", "Left", "#33d17a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ColorChooserState state;
    state.color = *parse_hex(c.opens_on);
    EXPECT_EQ(text(choose(*window, state,
                          [&](GtkWindow*) { xdotool(fmt::format("key {} Return", c.keys)); })),
              c.chosen);
    EXPECT_EQ(text(state.color), c.chosen);
  }
  // After a click the arrow keys move from the swatch clicked.
  ColorChooserState state;
  EXPECT_EQ(text(choose(*window, state,
                        [](GtkWindow* chooser) {
                          ASSERT_TRUE(testing::click_swatch(chooser, 0x3584e4));
                          xdotool("key Down Return");
                        })),
            "#1c71d8");
}

// In the custom editor ("+"), Enter takes the colour typed into its text field.
TEST(Window, ColorChooserEnterInTheEditorTakesTheColourTyped) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Chooser owner");
  ASSERT_NE(window, nullptr);
  ColorChooserState state;
  std::optional<Rgb> chosen = choose(*window, state, [](GtkWindow* chooser) {
    testing::type_into_chooser_editor(chooser, "#123456");
    xdotool("key Return");
  });
  EXPECT_EQ(text(chosen), "#123456");
  EXPECT_EQ(text(state.custom_colors[0]), "#123456");
}

}  // namespace
}  // namespace pendravel::platform::dialog
