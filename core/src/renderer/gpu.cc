#include "renderer/gpu.h"

#include <fmt/format.h>

#include "base/log.h"
#include "platform/shell/window.h"

namespace pendravel::renderer {

namespace gpu = platform::gpu;

namespace {

constexpr std::string_view kTarget = "pendravel_core::renderer::svg::renderer";

}  // namespace

gpu::TextureFormat choose_surface_format(std::span<const gpu::TextureFormat> formats) {
  for (gpu::TextureFormat f : formats) {
    if (!gpu::is_srgb(f)) return f;
  }
  return formats.front();
}

Result<void> probe_adapter(gpu::Instance& instance) {
  // The adapter found is released at once: this only asks whether there is one at all.
  auto adapter = instance.request_adapter({});
  if (!adapter) return fail(fmt::format("Failed to find adapter: {}", adapter.error()));
  return {};
}

Result<GpuContext> create_gpu_context(const std::shared_ptr<platform::shell::Window>& window) {
  platform::shell::XlibHandle handle = window->xlib_handle();
  GpuWindow target;
  target.target.xlib_display = handle.display;
  target.target.xlib_window = handle.window;
  target.target.keep_alive = window;
  target.inner_size = [&window] { return window->inner_size(); };
  return create_gpu_context(target);
}

Result<GpuContext> create_gpu_context(const GpuWindow& window) {
  // The instance and the adapter live only for the set-up; the device keeps what it needs.
  std::shared_ptr<gpu::Instance> instance = gpu::Instance::create();
  PENDRAVEL_TRY_VOID(probe_adapter(*instance));

  auto surface = instance->create_surface(window.target);
  if (!surface) return fail(fmt::format("Failed to create surface: {}", surface.error()));

  gpu::RequestAdapterOptions options;
  options.compatible_surface = *surface;
  auto adapter = instance->request_adapter(options);
  if (!adapter) return fail(fmt::format("Failed to find adapter: {}", adapter.error()));
  const gpu::AdapterInfo& info = (*adapter)->info();
  log::target(kTarget).info("GPU adapter: {} ({}, {})", info.name, gpu::debug_text(info.backend),
                            gpu::debug_text(info.device_type));

  auto device = (*adapter)->request_device({});
  if (!device) return fail(fmt::format("Failed to create device: {}", device.error()));

  // Read now, not earlier: the window may change size while the device is being obtained.
  platform::shell::PhysicalSize size =
      window.inner_size ? window.inner_size() : platform::shell::PhysicalSize{};

  gpu::SurfaceCapabilities caps = (*surface)->capabilities(**adapter);
  if (caps.formats.empty() || caps.present_modes.empty() || caps.alpha_modes.empty()) {
    // A surface-compatible adapter always lists all three; an empty list means the window
    // went away between the two questions.
    return fail("Failed to create surface: the surface offers no format to present with");
  }
  gpu::SurfaceConfiguration config;
  config.usage = gpu::TextureUsage::RenderAttachment;
  config.format = choose_surface_format(caps.formats);
  config.width = size.width;
  config.height = size.height;
  config.present_mode = caps.present_modes.front();
  config.desired_maximum_frame_latency = 2;
  config.alpha_mode = caps.alpha_modes.front();
  auto configured = (*surface)->configure(*device->device, config);
  if (!configured) {
    return fail(fmt::format("Failed to create surface: {}", configured.error()));
  }
  return GpuContext{device->device, device->queue, *surface, config};
}

}  // namespace pendravel::renderer
