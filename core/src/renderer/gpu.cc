#include "renderer/gpu.h"

#include <fmt/format.h>

#include "base/log.h"
#include "platform/present/surface.h"
#include "platform/shell/window.h"

namespace pendravel::renderer {

namespace gpu = platform::gpu;

namespace {

constexpr std::string_view kTarget = "pendravel_core::renderer::svg::renderer";

// Copies frames the Vulkan driver cannot present into the window through the software
// presenter, made at the first frame (only this road needs it). Runs on the drawing thread.
class FrameCopier {
 public:
  explicit FrameCopier(std::weak_ptr<platform::shell::Window> window)
      : window_(std::move(window)) {}

  void copy(std::span<const std::byte> texels, uint32_t width, uint32_t height,
            gpu::TextureFormat format) {
    if (!presenter_) {
      auto window = window_.lock();
      if (!window) return;
      auto made = platform::present::Surface::create(window);
      if (!made) {
        log::target(kTarget).warn("Frames cannot be copied into the window: {}", made.error());
        window_.reset();  // said once
        return;
      }
      presenter_ = std::move(*made);
    }
    auto size = presenter_->size();
    if (!size || size->width != width || size->height != height) {
      if (auto resized = presenter_->resize(width, height); !resized) {
        log::target(kTarget).warn("The frame was not copied: {}", resized.error());
        return;
      }
    }
    // 4 bytes a texel; the window takes 0x00RRGGBB. Alpha is dropped as an opaque swapchain
    // drops it, so the window shows what a presented frame would.
    const bool bgra =
        format == gpu::TextureFormat::Bgra8Unorm || format == gpu::TextureFormat::Bgra8UnormSrgb;
    const auto* in = reinterpret_cast<const uint8_t*>(texels.data());
    std::span<uint32_t> out = presenter_->buffer();
    const size_t count = std::min(out.size(), texels.size() / 4);
    for (size_t i = 0; i < count; ++i, in += 4) {
      const uint32_t r = bgra ? in[2] : in[0];
      const uint32_t b = bgra ? in[0] : in[2];
      out[i] = r << 16 | uint32_t{in[1]} << 8 | b;
    }
    if (auto presented = presenter_->present(); !presented) {
      log::target(kTarget).debug("The frame was not copied: {}", presented.error());
    }
  }

 private:
  std::weak_ptr<platform::shell::Window> window_;
  std::unique_ptr<platform::present::Surface> presenter_;
};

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
  // Held by the surface, which holds the window too (keep_alive): the copier needs no hold.
  auto copier = std::make_shared<FrameCopier>(window);
  target.target.copy_frame = [copier](std::span<const std::byte> texels, uint32_t width,
                                      uint32_t height, gpu::TextureFormat format) {
    copier->copy(texels, width, height, format);
  };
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
  if (std::string reason = (*surface)->copy_reason(); !reason.empty()) {
    log::target(kTarget).info("Frames are copied into the window: {}", reason);
  }
  return GpuContext{device->device, device->queue, *surface, config};
}

}  // namespace pendravel::renderer
