#pragma once

// A surface for a real X window (run under with_xvfb) on a device with the validation layer on:
// the fixture of the surface tests.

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

class SurfaceTest : public GpuTest {
 protected:
  void SetUp() override {
    // The driver's present thread may share the connection with this one.
    XInitThreads();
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

  // Resizes the window and waits until the X server has done it.
  void resize_window(uint32_t width, uint32_t height) {
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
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

 private:
  static int ignore_x_errors(Display*, XErrorEvent*) { return 0; }
};

}  // namespace pendravel::testing
