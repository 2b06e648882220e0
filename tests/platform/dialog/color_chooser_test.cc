// The colour chooser on a real X server, driven by xdotool: what it opens on, what it offers,
// what the keyboard and the mouse take from it, and what it keeps from one use to the next.

#include "platform/dialog/color_chooser.h"

// clang-format off
#include "platform/dialog/dialog_fixture.h"
#include "platform/dialog/dialog_driver.h"
// clang-format on

#include <fmt/format.h>

#include <cstdio>

namespace pendravel::platform::dialog {
namespace {

using testing::drive;
using testing::find_widget;
using testing::make_toolkit;
using testing::make_window;
using testing::on_gtk;
using testing::wait_until;
using testing::xdotool;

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

TEST(ColorChooser, RemembersTheLastColor) {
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

TEST(ColorChooser, HasATitle) {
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
TEST(ColorChooser, EnterTakesTheSwatchTheArrowKeysReached) {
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
TEST(ColorChooser, EnterInTheEditorTakesTheColourTyped) {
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
