/*
 * Tests the view that paces and draws the clock: the tick arithmetic, the conversion of system
 * time to a local time of day across the whole time_t range, and the View's life through
 * preparing, running, the message page and a lost GPU device. View tests move time only through
 * FakeClock's static instants, which they set before making a view and advance between redraws.
 * Renderers append their calls to string vectors, and those vectors, with the captured log lines,
 * are what the tests check.
 */
#include "view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "app/view_fakes.h"
#include "support/log_capture.h"

namespace pendravel {

// Failures show the time, not its bytes.
void PrintTo(const ClockTime& t, std::ostream* out) {
  *out << fmt::format("{:02}:{:02}:{:02}.{:03}", t.hour, t.minute, t.second, t.millisecond);
}

namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakePreparation;
using testing::FakeRenderer;

// 2026-12-16T12:00:00.250Z.
const SystemTime kNoonAndAQuarter = SystemTime::since_epoch(milliseconds(1797422400250));

TEST(NextTick, FiveMillisecondsAfterTheNextMultipleOfTheInterval) {
  struct Case {
    const char* name;
    SystemTime system;
    std::uint64_t interval;
    milliseconds expected;
  };
  // Each expected span runs to the next multiple of the interval strictly after the system time,
  // plus five ms. At 12:00:00.250 with 1000 ms, the next whole second is 750 ms away, giving 755.
  // Exactly on a second, a full interval passes, giving 1005. Interval 0 acts as 1 ms, so .250
  // gives 1 + 5 = 6. The time before the epoch is expected to give 1005.
  const Case cases[] = {
      {"12:00:00.250, 1000 ms", kNoonAndAQuarter, 1000, 755ms},
      {"on a multiple", SystemTime::since_epoch(milliseconds(1797422400000)), 1000, 1005ms},
      {"interval 0 counts as 1", kNoonAndAQuarter, 0, 6ms},
      {"interval 60000", kNoonAndAQuarter, 60000, 59755ms},
      {"before the epoch", SystemTime::since_epoch(milliseconds(-1500)), 1000, 1005ms},
      {"sub-millisecond part is cut", SystemTime::since_epoch(microseconds(1797422400250999)), 1000,
       755ms},
      {"9999-12-31 23:59:56.250", {253402300796, 250'000'000}, 1000, 755ms},
      // The milliseconds of the last second a time_t holds do not fit in 64 bits.
      {"the last second of a time_t, interval 60000",
       {std::numeric_limits<std::time_t>::max(), 250'000'000},
       60000,
       52755ms},
  };
  const Instant now = Instant(hours(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the last time_t second, 2^63 − 1 seconds leave 7 over a whole minute. At 7.250 s into
    // the minute, the next 60000 ms multiple is 52.750 s away, and adding 5 gives 52755.
    EXPECT_EQ(next_tick_after(now, c.system, c.interval) - now, c.expected);
  }
}

TEST(ClockTime, FromTheSecondsSinceMidnight) {
  // Milliseconds are cut from the nanoseconds, never rounded: 999 600 000 ns gives 999. A
  // nanosecond part of a full second or more is held at 999 ms, not carried into the seconds. 3661
  // s with 12 345 678 ns gives 1:01:01.012.
  EXPECT_EQ(clock_time_from(23 * 3600 + 59 * 60 + 59, 999'600'000), (ClockTime{23, 59, 59, 999}));
  EXPECT_EQ(clock_time_from(0, 0), (ClockTime{0, 0, 0, 0}));
  EXPECT_EQ(clock_time_from(10 * 3600 + 20 * 60 + 30, 1'500'000'000), (ClockTime{10, 20, 30, 999}));
  EXPECT_EQ(clock_time_from(3600 + 61, 12'345'678), (ClockTime{1, 1, 1, 12}));
}

TEST(ClockTime, InTheLocalTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  setenv("TZ", "Asia/Tokyo", 1);  // UTC+9, no summer time
  // tzset makes the C library read TZ again. Tokyo, at UTC+9, turns 12:00:00.250 UTC into
  // 21:00:00.250, and the milliseconds pass through unchanged.
  tzset();
  EXPECT_EQ(local_clock_time(kNoonAndAQuarter), (ClockTime{21, 0, 0, 250}));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_clock_time(kNoonAndAQuarter), (ClockTime{12, 0, 0, 250}));
  if (saved != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Sets TZ for the test's time and puts back what was there.
class ZoneScope {
 public:
  // An unset TZ leaves saved_ empty, so the destructor unsets TZ instead of setting it to an empty
  // string.
  ZoneScope() {
    const char* saved = std::getenv("TZ");
    if (saved != nullptr) saved_ = saved;
  }
  ~ZoneScope() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Without tzset: reading the zone anew is the code's own business.
  void set(const char* zone) { setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

// Every date a time_t holds, in the zone in force at the call.
TEST(ClockTime, AtAnyDateATimeHolds) {
  constexpr std::time_t kMax = std::numeric_limits<std::time_t>::max();
  constexpr std::time_t kMin = std::numeric_limits<std::time_t>::min();
  struct Case {
    const char* name;
    const char* zone;
    SystemTime time;
    ClockTime expected;
  };
  // Each expected time is the seconds modulo 86400 in the zone. 2^63 − 1 seconds leave 55807,
  // which is 15:30:07 in UTC and 00:30:07 nine hours on in Tokyo. The first time_t, −2^63, floors
  // to 86400 − 55808 = 30592 s, which is 08:29:52. Second −1 with 999 999 999 ns is the day's last
  // millisecond.
  const Case cases[] = {
      {"9999-12-31 23:59:56.250", "UTC", {253402300796, 250'000'000}, {23, 59, 56, 250}},
      {"9999-12-31 23:59:56 in Tokyo", "Asia/Tokyo", {253402300796, 0}, {8, 59, 56, 0}},
      // Past the last instant a count of nanoseconds in 64 bits reaches (2262-04-11 23:47:16).
      {"2262-04-12 12:34:56.789", "UTC", {9223418096, 789'000'000}, {12, 34, 56, 789}},
      {"1900-01-01 00:00:00", "UTC", {-2208988800, 0}, {0, 0, 0, 0}},
      {"a nanosecond before the epoch", "UTC", {-1, 999'999'999}, {23, 59, 59, 999}},
      // Years beyond an int.
      {"the last second of a time_t", "UTC", {kMax, 0}, {15, 30, 7, 0}},
      {"the last second of a time_t in Tokyo", "Asia/Tokyo", {kMax, 0}, {0, 30, 7, 0}},
      {"the first second of a time_t", "UTC", {kMin, 0}, {8, 29, 52, 0}},
  };
  ZoneScope zone;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // set does not call tzset, so each expectation also checks that local_clock_time reads the
    // zone in force at the call.
    zone.set(c.zone);
    EXPECT_EQ(local_clock_time(c.time), c.expected);
  }
}

TEST(ClockTime, TheZoneIsTheOneInForceAtEachCall) {
  ZoneScope zone;
  zone.set("Asia/Tokyo");
  EXPECT_EQ(local_clock_time(kNoonAndAQuarter), (ClockTime{21, 0, 0, 250}));
  // The expected 07:00:00.250 is five hours behind UTC at this instant.
  zone.set("America/New_York");
  EXPECT_EQ(local_clock_time(kNoonAndAQuarter), (ClockTime{7, 0, 0, 250}));
}

TEST(SystemTime, ReadingsAndSums) {
  // Negative readings floor the seconds and keep the nanoseconds in [0, 1e9): −1.5 s is −2 s plus
  // 500 000 000 ns. Adding 200 ms to 10.9 s carries into 11.1 s, and adding −1200 ms borrows back
  // down to 9.9 s.
  EXPECT_EQ(SystemTime::since_epoch(milliseconds(-1500)), (SystemTime{-2, 500'000'000}));
  EXPECT_EQ(SystemTime::since_epoch(nanoseconds(1'999'999'999)), (SystemTime{1, 999'999'999}));
  SystemTime time{10, 900'000'000};
  time += milliseconds(200);
  EXPECT_EQ(time, (SystemTime{11, 100'000'000}));
  time += milliseconds(-1200);
  EXPECT_EQ(time, (SystemTime{9, 900'000'000}));
  // The system clock's reading is of the right form and of this century.
  const SystemTime now = SystemTime::now();
  // Against the real clock only the form is checked: nanoseconds below a second and seconds past 1
  // 700 000 000.
  EXPECT_LT(now.nanoseconds, 1'000'000'000u);
  EXPECT_GT(now.seconds, 1'700'000'000);
}

class ViewTest : public ::testing::Test {
 protected:
  // Each view test starts in UTC, with the monotonic clock at one hour and the system clock at
  // 12:00:00.250, so rendered times and log lines are fixed.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    FakeClock::monotonic_now = Instant(hours(1));
    FakeClock::system_now = kNoonAndAQuarter;
  }
  std::vector<std::string> calls;
};

TEST_F(ViewTest, DrawsTheFirstFrameAtOnceThenAtEachTick) {
  auto renderer = std::make_unique<FakeRenderer>(calls);
  auto view = View::running(std::move(renderer), 1000, FakeClock::view_clock());
  ASSERT_TRUE(view->redraw().has_value());
  // The next whole second is 750 ms on, plus five gives 755 ms.
  EXPECT_EQ(view->next_tick() - FakeClock::monotonic_now, 755ms);
  FakeClock::advance(700ms);  // 12:00:00.950: no tick yet
  // This redraw comes before the tick and draws nothing, as the two recorded calls show.
  ASSERT_TRUE(view->redraw().has_value());
  FakeClock::advance(55ms);  // 12:00:01.005: the tick
  ASSERT_TRUE(view->redraw().has_value());
  // Drawn at 12:00:01.005, the next tick is 995 ms to 12:00:02 plus 5, which is 1000 ms.
  EXPECT_EQ(view->next_tick() - FakeClock::monotonic_now, 1000ms);
  EXPECT_THAT(calls, ElementsAre("render 12:00:00.250", "render 12:00:01.005"));
  // The renderer asks for no frame, so there is no wake besides the tick.
  EXPECT_FALSE(view->next_wake().has_value());
}

TEST_F(ViewTest, AnAnimatingRendererGetsFramesWithoutMovingTheTick) {
  auto renderer = std::make_unique<FakeRenderer>(calls);
  FakeRenderer* fake = renderer.get();
  auto view = View::running(std::move(renderer), 1000, FakeClock::view_clock());
  ASSERT_TRUE(view->redraw().has_value());
  const Instant tick = view->next_tick();
  // The renderer's own frame request becomes the view's next wake, and next_tick stays with the
  // clock.
  fake->frame_due = FakeClock::monotonic_now + 16ms;
  EXPECT_EQ(view->next_wake(), fake->frame_due);
  FakeClock::advance(10ms);
  ASSERT_TRUE(view->redraw().has_value());  // not yet due
  FakeClock::advance(6ms);
  ASSERT_TRUE(view->redraw().has_value());
  // The frame due at 16 ms draws 12:00:00.266 but leaves the tick where it was.
  EXPECT_EQ(view->next_tick(), tick);
  EXPECT_THAT(calls, ElementsAre("render 12:00:00.250", "render 12:00:00.266"));
}

TEST_F(ViewTest, TheReadyRendererTakesThePendingSizeAndDrawsInTheSameRedraw) {
  testing::LogCapture log;
  // Each poll moves this variable out, so the test switches the preparation to ready by assigning
  // a new answer.
  ClockPreparation::Answer answer = ClockPreparation::StillPreparing{};
  auto preparation = std::make_unique<FakePreparation>(&answer);
  preparation->indicator = FakeClock::monotonic_now + 16ms;
  auto view = View::preparing(std::move(preparation), 1000, FakeClock::view_clock());
  EXPECT_TRUE(view->is_preparing());
  EXPECT_EQ(view->next_indicator_frame(), FakeClock::monotonic_now + 16ms);
  ASSERT_TRUE(view->redraw().has_value());
  view->set_pending_size({640, 480});
  // Only the last pending size is kept, so the renderer gets a single resize to 800x600.
  view->set_pending_size({800, 600});
  EXPECT_TRUE(calls.empty());

  FakeClock::advance(300ms);
  // The renderer arrives 300 ms after the view was made, and that span is what the first-frame log
  // reports.
  answer = ClockPreparation::Ready{std::make_unique<FakeRenderer>(calls)};
  ASSERT_TRUE(view->redraw().has_value());
  EXPECT_FALSE(view->is_preparing());
  EXPECT_FALSE(view->pending_size().has_value());
  // Within the one redraw, the resize comes before the render, and afterwards the pending size is
  // cleared.
  EXPECT_THAT(calls, ElementsAre("resize 800x600", "render 12:00:00.550"));
  EXPECT_THAT(log.lines(), ::testing::Contains("info pendravel_core::view: First frame "
                                               "rendered 300ms after start"));
}

// The view starts before the clock's renderer is made: the first frame's time includes the
// renderer's creation (the GPU set-up) as well as the preparation.
TEST_F(ViewTest, TheFirstFrameIsTimedFromBeforeTheRendererIsMade) {
  testing::LogCapture log;
  ClockPreparation::Answer answer = ClockPreparation::StillPreparing{};
  // Read before create runs, because the clock maker itself spends 645 ms.
  const Instant start = FakeClock::monotonic_now;
  ViewMakers makers;
  makers.clock = [&]() -> Result<std::unique_ptr<ClockPreparation>> {
    FakeClock::advance(645ms);  // the GPU set-up
    return std::make_unique<FakePreparation>(&answer);
  };
  makers.message_page = []() -> Result<std::unique_ptr<renderer::ViewRenderer>> {
    ADD_FAILURE() << "the message page is made only when the clock cannot be";
    return fail("no page");
  };
  auto view = View::create(makers, 1000, FakeClock::view_clock());
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_TRUE((*view)->is_preparing());
  // The first frame is due from the start on.
  EXPECT_EQ((*view)->next_tick(), start);
  // The 645 ms in the maker plus the 655 ms here make 1300 ms, logged as 1.3s. The system time
  // reads 12:00:00.250 + 1.3 s = 12:00:01.550.
  FakeClock::advance(655ms);
  answer = ClockPreparation::Ready{std::make_unique<FakeRenderer>(calls)};
  ASSERT_TRUE((*view)->redraw().has_value());
  EXPECT_THAT(calls, ElementsAre("render 12:00:01.550"));
  // The per-frame time log comes before the first-frame log and shows whole seconds only.
  EXPECT_THAT(log.lines(), ElementsAre("debug pendravel_core::view: Time: 12:00:01",
                                       "info pendravel_core::view: First frame rendered 1.3s "
                                       "after start"));
}

// Without the clock the message page is shown; its instants are taken when it is made.
TEST_F(ViewTest, TheMessagePageStartsWhenItIsMade) {
  testing::LogCapture log;
  ViewMakers makers;
  makers.clock = []() -> Result<std::unique_ptr<ClockPreparation>> {
    // The 120 ms spent failing and the 30 ms spent making the page come before the page's start,
    // so the first frame does not count them.
    FakeClock::advance(120ms);
    return fail("no adapter");
  };
  makers.message_page = [&]() -> Result<std::unique_ptr<renderer::ViewRenderer>> {
    FakeClock::advance(30ms);
    return std::make_unique<FakeRenderer>(calls);
  };
  auto view = View::create(makers, 1000, FakeClock::view_clock());
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_FALSE((*view)->is_preparing());
  EXPECT_EQ((*view)->next_tick(), FakeClock::monotonic_now);
  FakeClock::advance(5ms);
  ASSERT_TRUE((*view)->redraw().has_value());
  // The system time is .250 + 120 + 30 + 5 ms = .405, but the log counts only the 5 ms since the
  // page was made.
  EXPECT_THAT(calls, ElementsAre("render 12:00:00.405"));
  EXPECT_THAT(log.lines(),
              ElementsAre("error pendravel_core::view: No GPU, showing a message instead of the "
                          "clock: no adapter",
                          "debug pendravel_core::view: Time: 12:00:00",
                          "info pendravel_core::view: First frame rendered 5ms after start"));

  // When the page cannot be made either, the view fails with the page's error.
  makers.message_page = []() -> Result<std::unique_ptr<renderer::ViewRenderer>> {
    return fail("Failed to create the drawing surface: no visual");
  };
  // The clock maker still fails, so create turns to the page and returns the page's error
  // unchanged.
  auto none = View::create(makers, 1000, FakeClock::view_clock());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Failed to create the drawing surface: no visual");
}

TEST_F(ViewTest, AFailedPreparationIsReportedAndEndsTheDrawing) {
  testing::LogCapture log;
  ClockPreparation::Answer answer = ClockPreparation::Failed{"no layers"};
  auto view =
      View::preparing(std::make_unique<FakePreparation>(&answer), 1000, FakeClock::view_clock());
  // The Failed answer comes back from the first redraw as that redraw's error, with the same text.
  Result<void> drawn = view->redraw();
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error(), "no layers");
  EXPECT_FALSE(view->is_preparing());
  EXPECT_EQ(view->renderer(), nullptr);
  EXPECT_THAT(log.lines(),
              ElementsAre("error pendravel_core::view: Renderer preparation failed: no layers"));
}

// A lost GPU device, found by the running renderer or while preparing: the view drops what it
// had and makes the clock again as at its start, or the message page when that fails; one error
// says so. Only when the page cannot be made either does the redraw fail (the run ends).
TEST_F(ViewTest, ALostDeviceMakesTheClockAgainOrTheMessagePage) {
  enum class LostIn { Renderer, Preparation };
  struct Case {
    const char* name;
    LostIn lost_in;
    bool clock_made;
    bool page_made;
    std::vector<std::string> calls;  // after the first frame
    std::vector<std::string> errors;
    bool redraw_fails;
  };
  const std::string lost =
      "error pendravel_core::view: The GPU device was lost, setting the "
      "clock up again";
  const std::string no_gpu =
      "error pendravel_core::view: No GPU, showing a message instead of the clock: no device";
  // The cases differ in where the loss shows up and in which makers succeed afterwards. Only the
  // second clock maker call varies, because the lambda below always answers the first call with a
  // preparation.
  const Case cases[] = {
      {"the renderer's, the clock made again",
       LostIn::Renderer,
       true,
       true,
       {"new render 12:00:00.300"},
       {lost},
       false},
      {"the preparation's, the clock made again",
       LostIn::Preparation,
       true,
       true,
       {"new render 12:00:00.300"},
       {lost},
       false},
      {"no clock: the page",
       LostIn::Renderer,
       false,
       true,
       {"page render 12:00:01.005"},
       {lost, no_gpu},
       false},
      {"neither",
       LostIn::Renderer,
       false,
       false,
       {},
       {lost, no_gpu, "error pendravel_core::view: Renderer creation failed: no surface"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's SetUp runs once per test, so each case resets TZ and both clocks itself.
    SetUp();
    testing::LogCapture log;
    std::vector<std::string> old_calls, new_calls, page_calls;
    ClockPreparation::Answer first = ClockPreparation::StillPreparing{};
    ClockPreparation::Answer second = ClockPreparation::StillPreparing{};
    int clocks_made = 0;
    FakePreparation* first_preparation = nullptr;
    ViewMakers makers;
    makers.clock = [&]() -> Result<std::unique_ptr<ClockPreparation>> {
      if (++clocks_made == 1) {
        auto preparation = std::make_unique<FakePreparation>(&first);
        // Kept so that the preparation case can mark its device lost after create has taken
        // ownership of it.
        first_preparation = preparation.get();
        return preparation;
      }
      if (!c.clock_made) return fail("no device");
      return std::make_unique<FakePreparation>(&second);
    };
    makers.message_page = [&]() -> Result<std::unique_ptr<renderer::ViewRenderer>> {
      if (!c.page_made) return fail("no surface");
      return std::make_unique<FakeRenderer>(page_calls);
    };
    auto view = View::create(makers, 1000, FakeClock::view_clock());
    ASSERT_TRUE(view.has_value()) << view.error();
    Result<void> drawn;
    if (c.lost_in == LostIn::Preparation) {
      first_preparation->lost = true;
      drawn = (*view)->redraw();
    } else {
      auto renderer = std::make_unique<FakeRenderer>(old_calls);
      FakeRenderer* fake = renderer.get();
      first = ClockPreparation::Ready{std::move(renderer)};
      ASSERT_TRUE((*view)->redraw().has_value());
      ASSERT_THAT(old_calls, ElementsAre("render 12:00:00.250"));
      // The loss takes effect only at the tick's redraw, and the old renderer still gets that
      // render, which makes its second call.
      fake->lost = true;
      FakeClock::advance(755ms);  // the tick
      drawn = (*view)->redraw();
      EXPECT_EQ(old_calls.size(), 2u);
    }
    EXPECT_EQ(drawn.has_value(), !c.redraw_fails);
    EXPECT_EQ(clocks_made, 2);
    if (c.clock_made) {
      EXPECT_TRUE((*view)->is_preparing());
      // The new clock is ready before the next tick: its first frame follows at once.
      FakeClock::monotonic_now = Instant(hours(1)) + 2s;
      FakeClock::system_now = kNoonAndAQuarter;
      FakeClock::system_now += 50ms;
      second = ClockPreparation::Ready{std::make_unique<FakeRenderer>(new_calls)};
      ASSERT_TRUE((*view)->redraw().has_value());
      for (auto& call : new_calls) call = "new " + call;
    }
    for (auto& call : page_calls) call = "page " + call;
    std::vector<std::string> calls_after = new_calls;
    // New clock calls come first and page calls after them, the order of each case's expected
    // list.
    calls_after.insert(calls_after.end(), page_calls.begin(), page_calls.end());
    EXPECT_EQ(calls_after, c.calls);
    std::vector<std::string> errors;
    // Only error lines are compared; the frames' debug and info lines are ignored.
    for (const std::string& line : log.lines()) {
      if (line.starts_with("error")) errors.push_back(line);
    }
    EXPECT_EQ(errors, c.errors);
  }
}

TEST_F(ViewTest, EachFrameLogsItsTime) {
  testing::LogCapture log;
  auto view = View::running(std::make_unique<FakeRenderer>(calls), 1000, FakeClock::view_clock());
  // 11 h 59 min 59 s after 12:00:00.250 is 23:59:59.250, and the log line drops the milliseconds.
  FakeClock::system_now += hours(11) + minutes(59) + seconds(59);  // 23:59:59.250
  ASSERT_TRUE(view->redraw().has_value());
  EXPECT_THAT(log.lines(), ::testing::Contains("debug pendravel_core::view: Time: 23:59:59"));
}

TEST(ViewMessage, Texts) {
  EXPECT_EQ(VIEW_MESSAGE.title, "The screensaver cannot run on this computer");
  EXPECT_THAT(VIEW_MESSAGE.lines,
              ElementsAre("No graphics card is available through Vulkan, Metal or Direct3D 12.",
                          "This is usual in a virtual machine."));
}

}  // namespace
}  // namespace pendravel
