#pragma once

// The GPU context of the SVG clock renderer: device, queue, window surface and the surface's
// configuration, obtained once per renderer at set-up on the event-loop thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/gpu/gpu.h"
#include "platform/shell/events.h"

namespace pendravel::platform::shell {
class Window;
}

namespace pendravel::renderer {

struct GpuContext {
  // Shared with worker threads (textures of element renderers) and the loading indicator.
  std::shared_ptr<platform::gpu::Device> device;
  std::shared_ptr<platform::gpu::Queue> queue;
  // Used on the event-loop thread only; holds a reference to its window.
  std::shared_ptr<platform::gpu::Surface> surface;
  // The configuration last applied to the surface; its format never changes.
  platform::gpu::SurfaceConfiguration surface_config;
};

// What create_gpu_context needs of a window: where to present (target.keep_alive, the window's
// shared handle, is held by the surface) and how to read its inner size in physical pixels,
// which is asked once, after the device is obtained.
struct GpuWindow {
  platform::gpu::SurfaceTarget target;
  std::function<platform::shell::PhysicalSize()> inner_size;
};

// Sets up the GPU for a window: instance, adapter probe, surface, adapter for the surface,
// device, then the window's inner size and the surface's configuration. For a shell window the
// surface falls back on copying its frames into the window through the software presenter
// where the driver cannot present to it (platform::gpu::SurfaceTarget::copy_frame), logging
// "Frames are copied into the window: {}" with the reason at info level. Fails with "Failed to
// find adapter: {}", "Failed to create surface: {}" or "Failed to create device: {}", the
// placeholder being the GPU layer's reason; what was made so far is released. Logs "GPU
// adapter: {} ({:?}, {:?})" at info level under pendravel_core::renderer::svg::renderer.
[[nodiscard]] Result<GpuContext> create_gpu_context(
    const std::shared_ptr<platform::shell::Window>& window);
[[nodiscard]] Result<GpuContext> create_gpu_context(const GpuWindow& window);

// Requests an adapter without a surface and releases it at once: "Failed to find adapter: {}"
// when there is none.
[[nodiscard]] Result<void> probe_adapter(platform::gpu::Instance& instance);

// The surface format of the set-up: the first listed format that is not an sRGB format, or the
// first listed format when every one is sRGB. `formats` must not be empty.
platform::gpu::TextureFormat choose_surface_format(
    std::span<const platform::gpu::TextureFormat> formats);

}  // namespace pendravel::renderer
