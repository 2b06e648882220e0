#include "app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/view_fakes.h"
#include "support/log_capture.h"
// Last: it brings Xlib, whose macros would break the headers above.
#include "platform/shell/x_test_display.h"

namespace pendravel {
namespace {

using namespace std::chrono;
namespace shell = platform::shell;
using testing::FakeClock;
using testing::FakePreparation;
using testing::FakeRenderer;

TEST(InputExit, WhichEventsEndTheRun) {
  struct Case {
    const char* name;
    shell::WindowEvent event;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"key press", shell::KeyboardInput{shell::ElementState::Pressed, false, 38, 'a'},
       "key pressed"},
      {"key release", shell::KeyboardInput{shell::ElementState::Released, false, 38, 'a'},
       "key pressed"},
      {"synthetic key", shell::KeyboardInput{shell::ElementState::Pressed, true, 38, 'a'},
       std::nullopt},
      {"button", shell::MouseInput{}, "mouse or touch input"},
      {"button release", shell::MouseInput{shell::ElementState::Released}, "mouse or touch input"},
      {"wheel", shell::MouseWheel{0, 1}, "mouse or touch input"},
      {"touch", shell::Touch{}, "mouse or touch input"},
      {"first cursor position", shell::CursorMoved{500, 500, 500, 500}, std::nullopt},
      {"resize", shell::Resized{{10, 10}}, std::nullopt},
      {"redraw", shell::RedrawRequested{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputExit input;
    EXPECT_EQ(input.reason(c.event), c.expected);
  }
}

// A cursor at (x, y) on the screen, over a window whose corner is at (left, top).
shell::CursorMoved cursor_at(double x, double y, double left = 0, double top = 0) {
  return shell::CursorMoved{x - left, y - top, x, y};
}

TEST(InputExit, TheCursorMayMoveTenPixelsFromItsFirstPosition) {
  InputExit input;
  EXPECT_EQ(input.reason(cursor_at(100, 100)), std::nullopt);
  EXPECT_EQ(input.reason(cursor_at(108, 100)), std::nullopt);
  EXPECT_EQ(input.reason(cursor_at(108, 106)), std::nullopt);  // 10.0 away
  EXPECT_EQ(input.reason(cursor_at(100, 100)), std::nullopt);
  // Measured from the first position, not from the previous one.
  EXPECT_EQ(input.reason(cursor_at(91, 104)), std::nullopt);    // 9.85 away
  EXPECT_EQ(input.reason(cursor_at(108, 107)), "mouse moved");  // 10.63 away
}

// The distance is taken on the screen: a window that moves under a pointer standing still (a
// window manager putting it back where it was before full screen) moves no pointer, and a
// pointer that moves with its window has moved.
TEST(InputExit, TheCursorIsMeasuredOnTheScreen) {
  InputExit still;
  EXPECT_EQ(still.reason(cursor_at(700, 500)), std::nullopt);
  EXPECT_EQ(still.reason(cursor_at(700, 500, 560, 240)), std::nullopt);
  EXPECT_EQ(still.reason(cursor_at(711, 500, 560, 240)), "mouse moved");

  InputExit with_window;
  EXPECT_EQ(with_window.reason(cursor_at(700, 500)), std::nullopt);
  EXPECT_EQ(with_window.reason(cursor_at(730, 500, 30, 0)), "mouse moved");
}

class WakeUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::monotonic_now = steady_clock::now();
    FakeClock::system_now = SystemTime::since_epoch(milliseconds(1797422400250));
  }
  std::vector<std::string> calls;
};

TEST_F(WakeUpTest, WhilePreparingItRedrawsAtTheIndicatorsPace) {
  ClockPreparation::Answer answer = ClockPreparation::StillPreparing{};
  auto preparation = std::make_unique<FakePreparation>(&answer);
  FakePreparation* fake = preparation.get();
  auto view = View::preparing(std::move(preparation), 1000, FakeClock::view_clock());
  const Instant now = FakeClock::monotonic_now;

  WakeUp wake = choose_wake_up(*view, now);
  EXPECT_TRUE(wake.redraw);
  EXPECT_EQ(wake.wait_until, now);  // no indicator frame yet

  fake->indicator = now + 16ms;
  wake = choose_wake_up(*view, now);
  EXPECT_TRUE(wake.redraw);
  EXPECT_EQ(wake.wait_until, now + 16ms);
}

TEST_F(WakeUpTest, ARunningClockSleepsUntilItsTick) {
  auto renderer = std::make_unique<FakeRenderer>(calls);
  FakeRenderer* fake = renderer.get();
  auto view = View::running(std::move(renderer), 1000, FakeClock::view_clock());
  ASSERT_TRUE(view->redraw().has_value());
  const Instant now = FakeClock::monotonic_now;

  // The tick lies 755 ms ahead: no redraw, a wake-up about then (the clock is read afresh).
  const Instant before = steady_clock::now();
  WakeUp wake = choose_wake_up(*view, now);
  EXPECT_FALSE(wake.redraw);
  ASSERT_TRUE(wake.wait_until.has_value());
  EXPECT_GE(*wake.wait_until, before + 755ms);

  // The tick has come: a redraw, the wake-up left as it was.
  wake = choose_wake_up(*view, view->next_tick());
  EXPECT_TRUE(wake.redraw);
  EXPECT_FALSE(wake.wait_until.has_value());

  // The renderer asks for a frame ahead: wake then; once it has passed: redraw.
  fake->frame_due = now + 16ms;
  wake = choose_wake_up(*view, now);
  EXPECT_FALSE(wake.redraw);
  EXPECT_EQ(wake.wait_until, now + 16ms);
  wake = choose_wake_up(*view, now + 16ms);
  EXPECT_TRUE(wake.redraw);
  EXPECT_FALSE(wake.wait_until.has_value());
}

TEST(App, ConstructorsLogTheFormatAndTheInterval) {
  testing::LogCapture log;
  auto app = App::with_svg_bytes("<svg/>", 1000);
  EXPECT_EQ(app->update_interval_ms(), 1000u);
  EXPECT_EQ(app->source().format(), ClockFormat::Svg);
  EXPECT_TRUE(app->settings().empty());
  EXPECT_FALSE(app->preview().has_value());
  EXPECT_THAT(
      log.lines(),
      ::testing::ElementsAre(
          "info pendravel_core::view: Detected format: SVG Clock (metadata-driven)",
          "info pendravel_core::app: Update interval: 1000 ms", "info pendravel_core::app: "));
}

TEST(App, AFaceFileOfAnotherFormatIsRefused) {
  testing::LogCapture log;
  auto app = App::with_file("notes.txt", 1000);
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "Unsupported file format: notes.txt. Supported: .svg, .swf, .json");
  EXPECT_TRUE(log.lines().empty());
  auto swf = App::with_file("clock.SWF", 1000);
  ASSERT_TRUE(swf.has_value());
  EXPECT_EQ((*swf)->source().format(), ClockFormat::Swf);
}

// A preview's parent that goes between the check of its handle and the making of the window
// (a settings page closed at once) ends the run as a closed window does, not the process.
TEST(App, APreviewWhoseParentGoesBeforeItsWindowIsMadeEnds) {
  shell::testing::Watchdog watchdog(60);
  auto loop = shell::EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();
  shell::testing::TestDisplay settings_page;
  const ::Window parent = settings_page.create_window(0, 0, 152, 112);
  // The handle check of a preview run passes...
  auto size = (*loop)->client_size(parent);
  ASSERT_TRUE(size.has_value()) << size.error();
  // ...and then the page closes.
  settings_page.destroy(parent);

  testing::LogCapture log;
  auto app = App::with_svg_bytes("<svg/>", 1000);
  app->set_preview({parent, size->width, size->height});
  Result<void> ran = (*loop)->run(*app);
  EXPECT_TRUE(ran.has_value()) << ran.error();
  EXPECT_THAT(log.lines(),
              ::testing::ElementsAre(
                  ::testing::_, ::testing::_, ::testing::_,
                  fmt::format("info pendravel_core::app: The preview's parent window {} is gone: "
                              "Cannot use window {} as the parent: Window {} does not exist: "
                              "BadWindow (invalid Window parameter)",
                              parent, parent, parent),
                  "info pendravel_core::app: Window closed"));
}

}  // namespace
}  // namespace pendravel
