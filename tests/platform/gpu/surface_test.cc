// Window surfaces on Xvfb: capabilities, configuration, presented frames read back from the X
// server, resizes while a frame is held, a window that goes away.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_fixture.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Always
#undef Success
// clang-format on

namespace pendravel::testing {
namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::string joined(const gpu::SurfaceCapabilities& caps) {
  std::string out;
  for (auto f : caps.formats) out += std::string(gpu::format_name(f)) + " ";
  out += "|";
  for (auto m : caps.present_modes) out += " " + std::to_string(static_cast<int>(m));
  out += " |";
  for (auto a : caps.alpha_modes) out += " " + std::to_string(static_cast<int>(a));
  return out;
}

class SurfaceTest : public GpuTest {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X server (run under with_xvfb)";
    XSetErrorHandler(ignore_x_errors);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
    GpuTest::SetUp();
    auto surface = instance_->create_surface({display_, window_});
    ASSERT_TRUE(surface) << surface.error();
    surface_ = *surface;
  }

  void TearDown() override {
    surface_.reset();
    GpuTest::TearDown();
    if (window_) XDestroyWindow(display_, window_);
    if (display_) XCloseDisplay(display_);
  }

  gpu::SurfaceConfiguration config(uint32_t width, uint32_t height) {
    gpu::SurfaceConfiguration c;
    c.format = gpu::TextureFormat::Bgra8Unorm;
    c.width = width;
    c.height = height;
    c.present_mode = gpu::PresentMode::Fifo;
    return c;
  }

  void clear(const gpu::SurfaceTexture& frame, gpu::Color color) {
    auto view = *frame.texture->create_view();
    auto encoder = *device_->create_command_encoder({"Frame Encoder"});
    encoder->begin_render_pass({"Frame Pass", {{view, gpu::LoadOp::Clear, color}}}).end();
    auto commands = encoder->finish();
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_->submit(*commands));
  }

  // The window's pixel as 0xRRGGBB, as the X server holds it.
  unsigned long window_pixel(int x, int y) {
    device_->wait_idle();
    XSync(display_, False);
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::shared_ptr<gpu::Surface> surface_;
};

TEST_F(SurfaceTest, ListsWhatTheDriverOffersInItsOrder) {
  // Immediate, Mailbox, Fifo, FifoRelaxed; Opaque, Inherit.
  EXPECT_EQ(joined(surface_->capabilities(*adapter_)),
            "bgra8unorm-srgb bgra8unorm | 0 1 2 3 | 0 3");
}

TEST_F(SurfaceTest, PresentsAClearedFrame) {
  ASSERT_TRUE(surface_->configure(*device_, config(320, 240)));
  auto frame = surface_->get_current_texture();
  ASSERT_TRUE(frame) << gpu::describe(frame.error());
  EXPECT_EQ(frame->texture->size(), (gpu::Extent3d{320, 240, 1}));
  clear(*frame, {1.0, 128.0 / 255, 0.0, 1.0});
  frame->present();
  EXPECT_EQ(window_pixel(5, 5), 0xff8000u);
  EXPECT_EQ(window_pixel(319, 239), 0xff8000u);
}

TEST_F(SurfaceTest, RefusesAConfigurationTheSurfaceDoesNotOffer) {
  auto c = config(320, 240);
  c.format = gpu::TextureFormat::Rgba8Unorm;
  auto configured = surface_->configure(*device_, c);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error(),
            "Surface configuration: format rgba8unorm is not offered by the surface");
}

TEST_F(SurfaceTest, AWindowResizedWhileAFrameIsHeldGetsFramesOfTheNewSize) {
  ASSERT_TRUE(surface_->configure(*device_, config(320, 240)));
  auto frame = surface_->get_current_texture();
  ASSERT_TRUE(frame);
  XResizeWindow(display_, window_, 400, 300);
  XSync(display_, False);
  clear(*frame, {0, 0, 1, 1});
  frame->present();
  // The layer recreates the swapchain for the window's new size by itself.
  for (int i = 0; i < 3; ++i) {
    auto next = surface_->get_current_texture();
    ASSERT_TRUE(next) << gpu::describe(next.error());
    clear(*next, {0, 1, 0, 1});
    next->present();
    if (i == 2) EXPECT_EQ(next->texture->size(), (gpu::Extent3d{400, 300, 1}));
  }
  EXPECT_EQ(window_pixel(390, 290), 0x00ff00u);
  // Configured again with a size the window does not have: clamped to the window's.
  ASSERT_TRUE(surface_->configure(*device_, config(320, 240)));
  auto clamped = surface_->get_current_texture();
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->texture->size(), (gpu::Extent3d{400, 300, 1}));
}

TEST_F(SurfaceTest, AFrameDroppedUnpresentedIsHandedOutAgain) {
  ASSERT_TRUE(surface_->configure(*device_, config(320, 240)));
  for (int i = 0; i < 10; ++i) {
    auto frame = surface_->get_current_texture();
    ASSERT_TRUE(frame) << i << ": " << gpu::describe(frame.error());
  }
  auto frame = surface_->get_current_texture();
  ASSERT_TRUE(frame);
  clear(*frame, {1, 1, 1, 1});
  frame->present();
  EXPECT_EQ(window_pixel(0, 0), 0xffffffu);
}

TEST_F(SurfaceTest, ADestroyedWindowGivesAnErrorNotACrash) {
  ASSERT_TRUE(surface_->configure(*device_, config(320, 240)));
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  window_ = 0;
  bool failed = false;
  for (int i = 0; i < 5 && !failed; ++i) {
    auto frame = surface_->get_current_texture();
    if (!frame) {
      failed = true;
      EXPECT_THAT(frame.error(),
                  ::testing::AnyOf(gpu::SurfaceError::Lost, gpu::SurfaceError::Outdated));
      break;
    }
    clear(*frame, {0, 0, 0, 1});
    frame->present();
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace pendravel::testing
