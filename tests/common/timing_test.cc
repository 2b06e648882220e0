// The phase timer's log lines, measured with a clock the test moves.

#include "timing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "support/log_capture.h"

namespace pendravel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The clock the tests move by hand: read_fake_now is given to PhaseTimer in place of the real
// clock, so each step's duration is exactly how far fake_now was advanced since the step before.
PhaseTimer::Clock::time_point fake_now;
PhaseTimer::Clock::time_point read_fake_now() { return fake_now; }

// Keeps only records with the timing target, in the order they were logged, so other output caught
// by the capture cannot upset the expected lists.
std::vector<std::string> timing_lines(const testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records()) {
    if (r.target == kTimingLogTarget) out.push_back(r.message);
  }
  return out;
}

TEST(PhaseTimer, EachStepMeasuresFromThePreviousOneAndTheTotalFromTheStart) {
  testing::LogCapture logs;
  // Totals are measured from the timer's construction at this point, not from the clock's epoch.
  fake_now = PhaseTimer::Clock::time_point(std::chrono::seconds(5));
  PhaseTimer timer("Resume", &read_fake_now);
  EXPECT_THAT(timing_lines(logs), IsEmpty());
  // 16,205,300 ns is printed as 16.2053ms: the unit is chosen by size and the trailing zeros of
  // the fraction are dropped.
  fake_now += nanoseconds(16'205'300);
  timer.step("window creation");
  fake_now += milliseconds(1500);
  timer.step("renderer setup");
  // No time passed since the last step, so this one reports 0ns.
  timer.step("nothing");
  fake_now += microseconds(2);
  timer.step("a little");
  // The total is the sum of all steps: 16.2053ms + 1.5s + 0ns + 2µs = 1.5162073s.
  timer.total();
  EXPECT_THAT(timing_lines(logs),
              ElementsAre("Resume: window creation took 16.2053ms",
                          "Resume: renderer setup took 1.5s", "Resume: nothing took 0ns",
                          "Resume: a little took 2µs", "Resume: total 1.5162073s"));
  // Every timing line is written at info level.
  for (const auto& r : logs.records()) {
    if (r.target == kTimingLogTarget) {
      EXPECT_EQ(r.level, spdlog::level::info);
    }
  }
}

TEST(PhaseTimer, WithInfoFilteredOutNothingIsWrittenButTheLapMoves) {
  testing::LogCapture logs;
  // The rule gives err for every target, so the timer's info lines are dropped.
  log::set_level_rule([](std::string_view) { return spdlog::level::err; });
  fake_now = PhaseTimer::Clock::time_point(std::chrono::seconds(5));
  PhaseTimer timer("Startup", &read_fake_now);
  fake_now += milliseconds(300);
  timer.step("gpu init");
  // The lap still moves to the step's time even though nothing was written.
  EXPECT_EQ(timer.lap(), fake_now);
  timer.total();
  EXPECT_THAT(timing_lines(logs), IsEmpty());
  // With the lap moved at the filtered step, this step measures 2ms rather than 302ms.
  log::set_level_rule([](std::string_view) { return spdlog::level::trace; });
  fake_now += milliseconds(2);
  timer.step("pipelines");
  EXPECT_THAT(timing_lines(logs), ElementsAre("Startup: pipelines took 2ms"));
}

TEST(PhaseTimer, ARealClockMeasuresSomethingSmall) {
  testing::LogCapture logs;
  // With no clock given the timer reads the real clock, so only the line's shape can be checked.
  PhaseTimer timer("Resize");
  timer.step("one");
  timer.step("two");
  const auto lines = timing_lines(logs);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("Resize: two took [0-9]+(\\.[0-9]+)?(ns|µs|ms|s)"));
}

}  // namespace
}  // namespace pendravel
