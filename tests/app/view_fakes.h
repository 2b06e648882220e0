#pragma once

// Fakes for the view's tests: a clock the test sets, a renderer that records its calls and a
// preparation the test finishes.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "view.h"

namespace pendravel::testing {

// The view's clocks, set by the test: a monotonic instant and a system time.
struct FakeClock {
  static inline Instant monotonic_now{};
  static inline SystemTime system_now{};
  static Instant monotonic() { return monotonic_now; }
  static SystemTime system() { return system_now; }
  static ViewClock view_clock() { return {&monotonic, &system}; }
  static void advance(std::chrono::milliseconds by) {
    monotonic_now += by;
    system_now += by;
  }
};

class FakeRenderer : public renderer::ViewRenderer {
 public:
  explicit FakeRenderer(std::vector<std::string>& calls) : calls_(calls) {}
  void render(const ClockTime& t) override {
    calls_.push_back(
        fmt::format("render {:02}:{:02}:{:02}.{:03}", t.hour, t.minute, t.second, t.millisecond));
  }
  void resize(std::uint32_t width, std::uint32_t height) override {
    calls_.push_back(fmt::format("resize {}x{}", width, height));
  }
  std::optional<Instant> next_frame_due() const override { return frame_due; }
  bool device_lost() const override { return lost; }

  std::optional<Instant> frame_due;
  bool lost = false;

 private:
  std::vector<std::string>& calls_;
};

class FakePreparation : public ClockPreparation {
 public:
  explicit FakePreparation(Answer* answer) : answer_(answer) {}
  Answer poll() override { return std::move(*answer_); }
  std::optional<Instant> next_indicator_frame() const override { return indicator; }
  bool device_lost() const override { return lost; }
  std::optional<Instant> indicator;
  bool lost = false;

 private:
  Answer* answer_;
};

}  // namespace pendravel::testing
