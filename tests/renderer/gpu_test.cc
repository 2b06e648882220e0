// The GPU context of the renderer: the surface format rule, a real window under Xvfb on the
// real driver (validation on), and a machine without a driver.

#include "renderer/gpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gpu/gpu_fixture.h"
#include "platform/shell/event_loop.h"
#include "support/log_capture.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Always
#undef Success
// clang-format on

namespace pendravel::renderer {
namespace {

namespace gpu = platform::gpu;
namespace shell = platform::shell;
using ::testing::Contains;
using ::testing::MatchesRegex;

TEST(ChooseSurfaceFormat, TakesTheFirstFormatThatIsNotSrgbElseTheFirst) {
  using F = gpu::TextureFormat;
  struct Case {
    std::vector<F> formats;
    F expected;
  };
  // Each case is a list of formats in the order they are offered. The first non-sRGB entry wins
  // wherever it appears, and an all-sRGB list falls back to its first entry.
  for (const Case& c : {Case{{F::Bgra8UnormSrgb, F::Bgra8Unorm}, F::Bgra8Unorm},
                        Case{{F::Rgba8Unorm, F::Bgra8Unorm}, F::Rgba8Unorm},
                        Case{{F::Rgba8UnormSrgb, F::Bgra8UnormSrgb, F::Bgra8Unorm}, F::Bgra8Unorm},
                        Case{{F::Rgba8UnormSrgb, F::Bgra8UnormSrgb}, F::Rgba8UnormSrgb},
                        Case{{F::Bgra8UnormSrgb}, F::Bgra8UnormSrgb}}) {
    SCOPED_TRACE(gpu::format_name(c.formats.front()));
    EXPECT_EQ(choose_surface_format(c.formats), c.expected);
  }
}

TEST(GpuContext, WithoutADriverTheProbeFailsBeforeAnySurface) {
  testing::GpuMessages messages;
  // Pointing the Vulkan loader's driver list at a missing file leaves it with no driver to load.
  // The 1 overwrites any value that is already set.
  setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
  // A window target that no surface could be made for: the probe must fail first.
  auto context = create_gpu_context(GpuWindow{});
  // The variable is unset before any assertion, so a failed ASSERT cannot leave later tests in
  // this process without a driver.
  unsetenv("VK_ICD_FILENAMES");
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(),
            "Failed to find adapter: no Vulkan 1.1 driver could be loaded "
            "(VK_ERROR_INCOMPATIBLE_DRIVER)");
}

// A window of the X server's own, for set-ups that need no event loop.
class XWindow {
 public:
  // With no X server, display_ stays null and no window is made. Callers check display() before
  // going on.
  XWindow(uint32_t width, uint32_t height) {
    display_ = XOpenDisplay(nullptr);
    if (display_) {
      window_ =
          XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
      XMapWindow(display_, window_);
      // The sync waits until the server has created and mapped the window, before a surface is
      // made for it.
      XSync(display_, False);
    }
  }
  ~XWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  Window window() const { return window_; }
  void resize(uint32_t width, uint32_t height) {
    XResizeWindow(display_, window_, width, height);
    // The sync makes the server apply the new size before the caller continues.
    XSync(display_, False);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST(GpuContext, ReadsTheWindowSizeOnceTheDeviceIsObtained) {
  XWindow x(200, 150);
  ASSERT_NE(x.display(), nullptr) << "no X server (run under with_xvfb)";
  testing::GpuMessages messages;
  testing::LogCapture logs;
  int reads = 0;
  bool adapter_logged_first = false;
  GpuWindow window;
  window.target = {x.display(), x.window()};
  // The callback counts its calls and checks whether the adapter line was already logged, which
  // shows the size is read only after the adapter and device are obtained.
  window.inner_size = [&] {
    ++reads;
    for (const std::string& line : logs.lines()) {
      if (line.find("GPU adapter: ") != std::string::npos) adapter_logged_first = true;
    }
    // The window changes size during the set-up: the configuration has the size read here.
    x.resize(300, 200);
    return shell::PhysicalSize{300, 200};
  };
  {
    auto context = create_gpu_context(window);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(fmt::format("{}x{}", context->surface_config.width, context->surface_config.height),
              "300x200");
    auto frame = context->surface->get_current_texture();
    ASSERT_TRUE(frame) << gpu::describe(frame.error());
    EXPECT_EQ(frame->texture->size(), (gpu::Extent3d{300, 200, 1}));
    context->device->wait_idle();
  }
  // Exactly one read: the size is not read again when configuring or when taking a frame.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(adapter_logged_first);
  EXPECT_THAT(messages.messages(), ::testing::IsEmpty());
}

TEST(GpuContext, AWindowWithoutASurfaceFailsBeforeItsSizeIsRead) {
  XWindow x(200, 150);
  ASSERT_NE(x.display(), nullptr) << "no X server (run under with_xvfb)";
  testing::GpuMessages messages;
  int reads = 0;
  GpuWindow window;
  // Window id 0 gives no surface. reads staying 0 shows the surface is made before the size is
  // read.
  window.target = {x.display(), 0};
  window.inner_size = [&] {
    ++reads;
    return shell::PhysicalSize{200, 150};
  };
  auto context = create_gpu_context(window);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "Failed to create surface: no X display or window to present to");
  EXPECT_EQ(reads, 0);
}

// Runs the shell's loop once: on resume makes a window and the GPU context for it, clears and
// presents one frame, reads the window back from the X server.
class ContextApp : public shell::ApplicationHandler {
 public:
  // exit is requested before anything that can fail, so every early return below still ends the
  // loop after this callback.
  void resumed(shell::ActiveEventLoop& loop) override {
    shell::WindowAttributes attributes;
    attributes.title = "Pendravel";
    attributes.inner_size = shell::LogicalSize{200, 150};
    auto window = loop.create_window(attributes);
    loop.exit();
    if (!window) {
      error = window.error();
      return;
    }
    // inner_size returns physical pixels, which the test compares with the doubled logical size.
    size = (*window)->inner_size();
    auto made = create_gpu_context(*window);
    if (!made) {
      error = made.error();
      return;
    }
    config = made->surface_config;
    auto frame = made->surface->get_current_texture();
    if (!frame) {
      error = std::string(gpu::describe(frame.error()));
      return;
    }
    auto view = *frame->texture->create_view();
    auto encoder = *made->device->create_command_encoder({"SvgClock Render Encoder"});
    encoder
        ->begin_render_pass(
            {"SvgClock Render Pass", {{view, gpu::LoadOp::Clear, {1.0, 128.0 / 255, 0.0, 1.0}}}})
        .end();
    // A failed submit is recorded in error, but the frame is still presented and the device waited
    // on.
    if (!made->queue->submit(*encoder->finish())) error = "submit failed";
    frame->present();
    // Waiting for the device before XGetImage makes sure the cleared frame has reached the window
    // when it is read back.
    made->device->wait_idle();
    auto handle = (*window)->xlib_handle();
    Display* display = static_cast<Display*>(handle.display);
    XSync(display, False);
    XImage* image =
        XGetImage(display, handle.window, 0, 0, size.width, size.height, AllPlanes, ZPixmap);
    if (image) {
      corner = XGetPixel(image, 0, 0);
      far_corner = XGetPixel(image, size.width - 1, size.height - 1);
      XDestroyImage(image);
    }
  }
  void window_event(shell::ActiveEventLoop&, shell::WindowId, const shell::WindowEvent&) override {}

  std::string error;
  shell::PhysicalSize size;
  gpu::SurfaceConfiguration config;
  // The corners stay 0 if XGetImage returns nothing, so the colour checks then fail.
  unsigned long corner = 0, far_corner = 0;
};

TEST(GpuContext, ConfiguresAWindowInPhysicalPixelsAndPresents) {
  // Two physical pixels per logical one, as a high-density screen would have it.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // A Xft.dpi of 192 is twice the usual 96, which gives the two physical pixels per logical one.
  const char resources[] = "Xft.dpi:\t192\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                  sizeof(resources) - 1);
  XSync(display, False);

  testing::GpuMessages messages;
  testing::LogCapture logs;
  ContextApp app;
  {
    auto loop = shell::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    ASSERT_TRUE((*loop)->run(app));
  }
  // Removing the property keeps later tests in this process at the default scale.
  XDeleteProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER);
  XCloseDisplay(display);
  ASSERT_EQ(app.error, "");
  // The logical 200x150 times two is 400x300.
  EXPECT_EQ(app.size, (shell::PhysicalSize{400, 300}));
  EXPECT_EQ(fmt::format("{} {}x{} mode {} latency {} alpha {} views {}",
                        gpu::format_name(app.config.format), app.config.width, app.config.height,
                        static_cast<int>(app.config.present_mode),
                        app.config.desired_maximum_frame_latency,
                        static_cast<int>(app.config.alpha_mode), app.config.view_formats.size()),
            "bgra8unorm 400x300 mode 2 latency 2 alpha 0 views 0");  // mode Fifo
  // The clear colour (1, 128/255, 0) reads back as red ff, green 80, blue 00.
  EXPECT_EQ(app.corner, 0xff8000u);
  EXPECT_EQ(app.far_corner, 0xff8000u);
  EXPECT_THAT(logs.lines(), Contains(MatchesRegex("info pendravel_core::renderer::svg::renderer: "
                                                  "GPU adapter: llvmpipe .* \\(Vulkan, Cpu\\)")));
  EXPECT_THAT(messages.messages(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace pendravel::renderer
