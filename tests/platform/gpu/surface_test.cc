// Window surfaces on Xvfb: capabilities, configuration, presented frames read back from the X
// server, resizes while a frame is held, a window that goes away.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gpu/gpu.h"
#include "platform/gpu/surface_fixture.h"

namespace pendravel::testing {
namespace {

std::string joined(const gpu::SurfaceCapabilities& caps) {
  std::string out;
  for (auto f : caps.formats) out += std::string(gpu::format_name(f)) + " ";
  out += "|";
  for (auto m : caps.present_modes) out += " " + std::to_string(static_cast<int>(m));
  out += " |";
  for (auto a : caps.alpha_modes) out += " " + std::to_string(static_cast<int>(a));
  return out;
}

TEST_F(SurfaceTest, ListsFormatsInTheDriversOrderAndPresentModesInOurs) {
  // The driver lists Immediate, Mailbox, Fifo, FifoRelaxed; we prefer Fifo, FifoRelaxed,
  // Mailbox, Immediate. Opaque, Inherit.
  EXPECT_EQ(joined(surface_->capabilities(*adapter_)),
            "bgra8unorm-srgb bgra8unorm | 2 3 1 0 | 0 3");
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
  resize_window(400, 300);
  clear(*frame, {0, 0, 1, 1});
  frame->present();
  // The layer recreates the swapchain for the window's new size by itself.
  for (int i = 0; i < 3; ++i) {
    auto next = surface_->get_current_texture();
    ASSERT_TRUE(next) << gpu::describe(next.error());
    clear(*next, {0, 1, 0, 1});
    next->present();
    if (i == 2) {
      EXPECT_EQ(next->texture->size(), (gpu::Extent3d{400, 300, 1}));
    }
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
