#pragma once

// What draws into a view's window: the SVG clock renderer, or the software message page when
// the clock cannot be drawn. The view owns its renderer exclusively and destroys it with itself.
// All operations run on the event-loop thread, one at a time.

#include <chrono>
#include <cstdint>
#include <optional>

#include "timing.h"

namespace pendravel::renderer {

using Instant = std::chrono::steady_clock::time_point;

class ViewRenderer {
 public:
  virtual ~ViewRenderer() = default;

  // Draws and presents one frame for the clock time. A frame that cannot be drawn is skipped
  // inside the renderer; nothing is reported.
  virtual void render(const ClockTime& time) = 0;

  // The window's new inner size in physical pixels. A zero width or height is ignored.
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;

  // When the renderer needs its next frame although the clock has not ticked; absent when the
  // next tick is soon enough.
  virtual std::optional<Instant> next_frame_due() const = 0;

  // Whether the renderer can no longer draw because its GPU device is lost (a GPU reset, video
  // memory lost across a suspend). The view then makes a new renderer; the message page,
  // which draws without a GPU, never is.
  virtual bool device_lost() const { return false; }
};

}  // namespace pendravel::renderer
