#pragma once

// Test fixtures of the GPU layer: a device on the real driver (Mesa's CPU driver here) with the
// Khronos validation layer on, whose every message fails the test, and pixel read-back helpers.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"

namespace pendravel::testing {

namespace gpu = platform::gpu;

// Records every validation and driver warning or error while it lives.
class GpuMessages {
 public:
  GpuMessages() {
    // The Vulkan loader unloads the driver and the layer with the last instance; kept loaded,
    // their process-lifetime allocations stay attributable (and suppressible) in leak reports.
    static const bool pinned = [] {
      for (const char* library : {"libvulkan_lvp.so", "libvulkan_radeon.so", "libvulkan_intel.so",
                                  "libvulkan_intel_hasvk.so", "libVkLayer_khronos_validation.so",
                                  "libVkLayer_MESA_device_select.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
      }
      return true;
    }();
    (void)pinned;
    setenv("PENDRAVEL_GPU_VALIDATION", "1", 1);
    gpu::set_message_handler([this](gpu::MessageSeverity severity, std::string_view text) {
      if (severity < gpu::MessageSeverity::Warning) return;
      std::lock_guard lock(mutex_);
      messages_.emplace_back(text);
    });
  }
  ~GpuMessages() { gpu::set_message_handler({}); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = gpu::Instance::create({gpu::InstanceFlags::Debug | gpu::InstanceFlags::Validation});
    auto adapter = instance_->request_adapter({});
    ASSERT_TRUE(adapter) << adapter.error();
    adapter_ = *adapter;
    auto dq = adapter_->request_device({});
    ASSERT_TRUE(dq) << dq.error();
    device_ = dq->device;
    queue_ = dq->queue;
  }

  // Releases everything first so that messages raised on destruction count too.
  void TearDown() override {
    if (device_) device_->wait_idle();
    queue_.reset();
    device_.reset();
    adapter_.reset();
    instance_.reset();
    EXPECT_THAT(messages_.messages(), ::testing::IsEmpty());
  }

  // An offscreen target that can be drawn into and read back.
  std::shared_ptr<gpu::Texture> target(uint32_t width, uint32_t height,
                                       gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm,
                                       gpu::TextureUsage extra = gpu::TextureUsage::None) {
    gpu::TextureDescriptor desc;
    desc.label = "Test Target";
    desc.size = {width, height, 1};
    desc.format = format;
    desc.usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc | extra;
    auto texture = device_->create_texture(desc);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? *texture : nullptr;
  }

  // The texels of a texture as 4-byte groups.
  std::vector<uint8_t> read(const gpu::Texture& texture) {
    auto bytes = queue_->read_texture(texture);
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) return {};
    std::vector<uint8_t> out(bytes->size());
    std::memcpy(out.data(), bytes->data(), out.size());
    return out;
  }

  GpuMessages messages_;
  std::shared_ptr<gpu::Instance> instance_;
  std::shared_ptr<gpu::Adapter> adapter_;
  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<gpu::Queue> queue_;
};

// "r,g,b,a" of the texel at (x, y) of an image `width` texels wide.
inline std::string texel(std::span<const uint8_t> pixels, uint32_t width, uint32_t x,
                         uint32_t y) {
  size_t i = (size_t{y} * width + x) * 4;
  if (i + 3 >= pixels.size()) return "out of range";
  return std::to_string(pixels[i]) + "," + std::to_string(pixels[i + 1]) + "," +
         std::to_string(pixels[i + 2]) + "," + std::to_string(pixels[i + 3]);
}

}  // namespace pendravel::testing
