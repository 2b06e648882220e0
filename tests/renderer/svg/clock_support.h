#pragma once

// Support of the SVG clock renderer's window tests: a clock the test sets, a renderer prepared
// to the end for a face in a window (waiting for the preparation's message, never sleeping), and
// pixel helpers for the window read back from the X server.

// clang-format off
#include "platform/gpu/gpu_fixture.h"
#include "support/log_capture.h"
#include "window_fixture.h"
// clang-format on

#include <cmath>
#include <memory>
#include <thread>
#include <optional>
#include <string_view>
#include <vector>

#include "renderer/svg/setup.h"

namespace pendravel::testing {

namespace csvg = renderer::svg;
using namespace std::chrono_literals;

// The monotonic clock and the local time of the set-up, both as the test sets them.
class FakeClock final : public csvg::Clock {
 public:
  renderer::Instant now() const override { return now_; }
  ClockTime local_time() const override { return local_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

  renderer::Instant now_ = std::chrono::steady_clock::now();
  ClockTime local_;
};

// Prepares the face in the window to the end; null (with a test failure) when it cannot.
inline std::unique_ptr<csvg::SvgClockRenderer> prepare_clock_renderer(
    const ViewSource& source, std::shared_ptr<shell::Window> window,
    std::shared_ptr<FakeClock> clock, const SettingsMap& settings = {}) {
  auto state = csvg::create_renderer(source, std::move(window), settings, clock);
  if (!state) {
    ADD_FAILURE() << state.error();
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  for (;;) {
    csvg::PreparationPoll poll = csvg::poll_preparation(*state);
    if (auto* ready = std::get_if<csvg::Ready>(&poll)) return std::move(ready->renderer);
    if (auto* failed = std::get_if<csvg::PreparationFailed>(&poll)) {
      ADD_FAILURE() << failed->error;
      return nullptr;
    }
    if (!state->receiver->wait_until(deadline)) {
      ADD_FAILURE() << "the preparation did not end";
      return nullptr;
    }
  }
}

inline std::unique_ptr<csvg::SvgClockRenderer> prepare_clock_renderer(
    std::string_view svg, std::shared_ptr<shell::Window> window, std::shared_ptr<FakeClock> clock,
    const SettingsMap& settings = {}) {
  return prepare_clock_renderer(ViewSource::from_svg_bytes(std::string(svg)), std::move(window),
                                std::move(clock), settings);
}

// Waits until the renderer's jobs have their results (or have ended).
inline void wait_for_jobs(const csvg::SvgClockRenderer& renderer) {
  ASSERT_TRUE(renderer.wait_for_jobs(std::chrono::steady_clock::now() + 300s));
}

// The window's pixels as 0x00RRGGBB once the GPU has presented everything.
inline std::vector<uint32_t> window_pixels(const csvg::SvgClockRenderer& renderer,
                                           shell::testing::TestDisplay& display,
                                           const shell::Window& window, uint32_t width,
                                           uint32_t height) {
  renderer.device()->wait_idle();
  return display.pixels(window.id(), width, height);
}

// The window's pixels once `shown` holds for them: a present reaches the X server on the
// driver's own schedule, so the test waits for the frame it expects (at most a minute) and
// answers the last pixels read.
template <class Predicate>
std::vector<uint32_t> await_pixels(const csvg::SvgClockRenderer& renderer,
                                   shell::testing::TestDisplay& display,
                                   const shell::Window& window, uint32_t width, uint32_t height,
                                   Predicate shown) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<uint32_t> pixels = window_pixels(renderer, display, window, width, height);
  while (!shown(pixels) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    pixels = display.pixels(window.id(), width, height);
  }
  return pixels;
}

inline int red(uint32_t p) { return p >> 16 & 255; }
inline int green(uint32_t p) { return p >> 8 & 255; }
inline int blue(uint32_t p) { return p & 255; }

// The pixel at angle degrees clockwise from straight up, r pixels from (cx, cy).
inline uint32_t pixel_at_angle(const std::vector<uint32_t>& pixels, uint32_t width, double cx,
                               double cy, double r, double degrees) {
  const double a = degrees * M_PI / 180.0;
  const int x = static_cast<int>(std::lround(cx + r * std::sin(a)));
  const int y = static_cast<int>(std::lround(cy - r * std::cos(a)));
  return pixels[static_cast<size_t>(y) * width + x];
}

// The middle of the one dark stretch on the circle, as an angle clockwise from straight up in
// [0, 360); nothing when the circle has no dark stretch or more than one.
inline std::optional<double> gap_angle(const std::vector<uint32_t>& pixels, uint32_t width,
                                       double cx, double cy, double r) {
  constexpr int kSteps = 1440;
  std::vector<bool> dark(kSteps);
  for (int i = 0; i < kSteps; ++i) {
    uint32_t p = pixel_at_angle(pixels, width, cx, cy, r, i * 360.0 / kSteps);
    dark[i] = std::max({red(p), green(p), blue(p)}) < 40;
  }
  int start = -1;
  for (int i = 0; i < kSteps; ++i) {
    if (dark[i] && !dark[(i + kSteps - 1) % kSteps]) {
      if (start >= 0) return std::nullopt;  // a second stretch
      start = i;
    }
  }
  if (start < 0) return std::nullopt;
  int length = 0;
  while (length < kSteps && dark[(start + length) % kSteps]) ++length;
  return std::fmod((start + (length - 1) / 2.0) * 360.0 / kSteps, 360.0);
}

// The smallest rectangle [left, right] x [top, bottom] of pixels for which `in` holds.
struct PixelBox {
  int left = -1, top = -1, right = -1, bottom = -1;
  bool empty() const { return left < 0; }
};
template <class Predicate>
PixelBox pixel_box(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                   Predicate in, int top = 0, int bottom = -1) {
  PixelBox box;
  if (bottom < 0) bottom = static_cast<int>(height);
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < static_cast<int>(width); ++x) {
      if (!in(pixels[static_cast<size_t>(y) * width + x])) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.top < 0) box.top = y;
      box.right = std::max(box.right, x);
      box.bottom = y;
    }
  }
  return box;
}

// The records of a target, "level message" each, in order.
inline std::vector<std::string> lines_of(const LogCapture& logs, std::string_view target) {
  std::vector<std::string> out;
  for (const LogRecord& r : logs.records()) {
    if (r.target != target) continue;
    auto level = spdlog::level::to_string_view(r.level);
    out.push_back(std::string(level.data(), level.size()) + " " + r.message);
  }
  return out;
}

}  // namespace pendravel::testing
