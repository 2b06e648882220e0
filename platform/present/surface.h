#pragma once

// The software presenter: a buffer of 0x00RRGGBB pixels that is copied into a window of the
// shell. Used where nothing can be drawn through the GPU.
//
//   auto surface = Surface::create(window);      // once per window
//   surface->resize(width, height);              // before the first buffer, and on each change
//   std::span<uint32_t> pixels = surface->buffer();
//   ... fill pixels, row by row from the top-left corner ...
//   surface->present();
//
// Everything runs on the event-loop thread. Errors are texts that say what went wrong.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "platform/shell/window.h"

namespace pendravel::platform::present {

class Surface {
 public:
  // Errors: the window is gone, or its visual is not true colour of 16 or 32 bits a pixel
  // (any channel widths: the pixels are converted to them, and alpha bits are set opaque).
  [[nodiscard]] static Result<std::unique_ptr<Surface>> create(
      std::shared_ptr<shell::Window> window);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // Gives the buffer a new size; its pixels are black afterwards. Errors: a side of 0 or above
  // what X can draw (32767), or no memory for the buffer; the previous buffer then stays.
  [[nodiscard]] Result<void> resize(uint32_t width, uint32_t height);

  // The size of the buffer; absent before the first successful resize.
  std::optional<shell::PhysicalSize> size() const;

  // The pixels, width × height values row by row; empty before the first resize. The contents
  // stay as they were left between presents. Valid until the next resize.
  std::span<uint32_t> buffer();

  // Copies the buffer into the window at its top-left corner (what falls outside the window is
  // cut off). Errors: no size yet, the window is gone, the X server went away.
  [[nodiscard]] Result<void> present();

 private:
  struct Format;
  Surface(std::shared_ptr<shell::Window> window, void* gc, std::unique_ptr<Format> format);

  std::shared_ptr<shell::Window> window_;
  void* gc_;  // the X graphics context
  std::unique_ptr<Format> format_;
  struct Pixels;
  std::unique_ptr<Pixels> pixels_;
};

}  // namespace pendravel::platform::present
