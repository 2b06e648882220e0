// The dialog toolkit on a real X server, driven by xdotool: where controls end up at two
// resolutions, which events reach the one handler, the loop and the message box.

#include "platform/dialog/window.h"

// clang-format off
#include "platform/dialog/dialog_fixture.h"
#include "platform/dialog/dialog_driver.h"
#include <gdk/gdkx.h>
// clang-format on

#include <fmt/format.h>

namespace pendravel::platform::dialog {
namespace {

using testing::drive;
using testing::in_child;
using testing::make_toolkit;
using testing::make_window;
using testing::on_gtk;
using testing::run_in_child;
using testing::send_close_request;
using testing::wait_until;
using testing::xdotool;

// GTK reads the display once per process, so the test runs itself again in a child whose DISPLAY
// names a display that does not answer; the parent only checks that the child exited with status
// 0, which it does only when every expectation below held there.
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
  // One function serves both processes: the child makes the toolkit and checks it, while the
  // parent sets the screen's resources, reruns the very test it is in by its full name, and clears
  // them again.
  if (in_child()) {
    auto toolkit = make_toolkit();
    ASSERT_NE(toolkit, nullptr);
    EXPECT_EQ(toolkit->dpi(), dpi);
    // Units are scaled by dpi / 96 and truncated: at 144 dpi, 12 units give 12 * 144 / 96 = 18
    // pixels; at 192, 24.
    EXPECT_EQ(toolkit->to_pixels(12), static_cast<int>(12 * dpi / 96));
    auto font = toolkit->create_font("Segoe UI", 12);
    ASSERT_TRUE(font.has_value()) << font.error();
    EXPECT_EQ(font->family, "Segoe UI");
    EXPECT_EQ(font->pixel_height, static_cast<int>(12 * dpi / 96));
    EXPECT_FALSE(font->matched_family.empty());
    return;
  }
  // The resources must be on the root window before the child starts, because GTK reads them only
  // when it connects; clearing them afterwards, even when the child failed, leaves later tests at
  // 96 dpi.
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
  // Asserted so that a run at the wrong resolution stops here instead of comparing every place at
  // the wrong scale.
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
  // The client area grows after the controls are placed, so the expected position keeps the
  // centring of the 380 x 300 area: at scale 1 that is x = (1280 - 380) / 2 = 450, y = (1024 -
  // 300) / 2 = 362, with a size of 380 x 371.
  window->set_client_size({380, 371});
  auto scaled = [scale](Rect r) {
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  // 1280 x 1024 screen: the 380 x 300 area is centred, then grows downwards.
  Rect client{(1280 - 380 * scale) / 2, (1024 - 300 * scale) / 2, 380 * scale, 371 * scale};
  // Everything is put into one string so that a mismatch shows every rectangle at once; it is read
  // inside wait_until, so on the main thread.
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
  // Each place in units is multiplied by the scale: at scale 2 the button at 131,67 75x23 is
  // expected at 262,134 150x46.
  std::string expected =
      fmt::format("client {},{} {}x{}", client.x, client.y, client.width, client.height);
  for (const Case& c : cases) {
    Rect r = scaled(c.place);
    expected += fmt::format("; {} {},{} {}x{}", c.kind, r.x, r.y, r.width, r.height);
  }
  std::string seen;
  // The loop runs on the main thread; the script waits for GTK to settle on the expected layout
  // and then ends the loop from the main thread, since run only returns after stop.
  drive([&] { window->run(); },
        [&] {
          EXPECT_TRUE(wait_until([&] { return (seen = layout()) == expected; })) << seen;
          on_gtk([&] { window->stop(); });
        });
  EXPECT_EQ(seen, expected);
  // Each control, and a button's or check box's label inside it, drawn in the default font.
  std::string fonts, expected_fonts;
  // The loop is over and this runs on the main thread, so GTK is asked directly rather than
  // through on_gtk.
  for (ControlId id : ids) {
    GtkWidget* w = window->native(id);
    std::vector<GtkWidget*> parts = {w};
    // A button or check box draws its text in a child label, whose font is checked as well.
    if (GTK_IS_BIN(w) && gtk_bin_get_child(GTK_BIN(w)) != nullptr) {
      parts.push_back(gtk_bin_get_child(GTK_BIN(w)));
    }
    for (GtkWidget* part : parts) {
      GtkStyleContext* style = gtk_widget_get_style_context(part);
      PangoFontDescription* font = nullptr;
      gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
      // GTK keeps sizes in points, which Pango draws at the display's resolution.
      double size = pango_font_description_get_size(font) / double(PANGO_SCALE);
      // A size in points becomes pixels at dpi / 72: 9 points at 96 dpi is 9 * 96 / 72 = 12
      // pixels.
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

// The resolution is read once per process, so the layout at 192 dpi is checked in a child started
// after the resources are set.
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
  // A width of 0 is refused, and the message gives both sizes in units.
  auto id = window->add_button("OK", {10, 10, 0, 23});
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "A control of 0 x 23 units has no area");
}

// Turns an event into text for comparison; any key other than Enter reads as Escape, and any event
// that is neither a key nor a click reads as "close".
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
  // Controls are numbered from 1 in the order they were added, whatever their kind.
  EXPECT_EQ(std::vector<ControlId>({label, field, box, button}),
            std::vector<ControlId>({1, 2, 3, 4}));
  std::vector<std::string> events;
  // Only a close request stops the loop here, so the script must end with one or the body never
  // returns.
  window->set_event_handler([&](const DialogEvent& e) {
    events.push_back(describe(e));
    if (std::holds_alternative<CloseRequested>(e)) window->stop();
  });
  // The field has the keyboard before the loop starts, so the typed text and the first keys go to
  // it.
  window->focus(field);
  drive(
      [&] {
        window->run();
        // Unbound, as a dialog does once its loop is over: later requests reach nobody.
        window->set_event_handler(nullptr);
      },
      [&] {
        // Keys sent before the window has the keyboard would go to whatever window does.
        ASSERT_TRUE(wait_until([] { return testing::is_active("Events"); }));
        // Typing reaches the field; Enter and Escape come from it, then from the button next
        // to it, where Tab goes.
        xdotool("type --delay 20 'ab'");
        xdotool("key Return Escape Tab Return");
        ASSERT_TRUE(wait_until([&] { return events.size() == 3; }));
        // Only the button's click counts as an event: after both clicks the count reaches 4, not
        // 5, while the check box changes state without telling the handler.
        testing::click(window->native(button));
        testing::click(window->native(box));
        ASSERT_TRUE(wait_until([&] { return events.size() == 4; }));
        // Sent as a window manager would send it, so it reaches the handler as the fifth event and
        // stops the loop.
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
  // An id no control has gives empty text.
  EXPECT_EQ(window->text(99), "");
}

TEST(Window, StopBeforeRunEndsTheNextRunAtOnce) {
  auto toolkit = make_toolkit();
  ASSERT_NE(toolkit, nullptr);
  auto window = make_window(*toolkit, "Stop");
  ASSERT_NE(window, nullptr);
  // The stop is kept until the next run, which then returns without any input.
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
        // Blocks until the box is closed, so shown changes only after the script's Enter.
        window->message_box("Hour ring color:", "Enter the color as #rrggbb.", MessageIcon::Error);
        shown = "closed";
      },
      [&] {
        ASSERT_TRUE(wait_until([] { return testing::is_active("Hour ring color:"); }));
        // The text reads "title: text [icon]", so a title that ends in a colon shows two of them.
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

}  // namespace
}  // namespace pendravel::platform::dialog
