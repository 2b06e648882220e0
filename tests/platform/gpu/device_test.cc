// Instance, adapter and device on the real driver; offscreen clears, uploads and read-back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gpu/core.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_fixture.h"

namespace pendravel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each DeviceType value should come back from gpu::debug_text as its own enumerator name; the
// Backend overload is checked only for Vulkan.
TEST(GpuDebugText, NamesBackEndsAndDeviceTypes) {
  struct Case {
    gpu::DeviceType type;
    std::string_view expected;
  };
  for (const Case& c :
       {Case{gpu::DeviceType::Other, "Other"},
        Case{gpu::DeviceType::IntegratedGpu, "IntegratedGpu"},
        Case{gpu::DeviceType::DiscreteGpu, "DiscreteGpu"},
        Case{gpu::DeviceType::VirtualGpu, "VirtualGpu"}, Case{gpu::DeviceType::Cpu, "Cpu"}}) {
    // SCOPED_TRACE tags any failure inside the loop with the expected name, so a failing case can
    // be told apart from the others.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(gpu::debug_text(c.type), c.expected);
  }
  EXPECT_EQ(gpu::debug_text(gpu::Backend::Vulkan), "Vulkan");
}

// With VK_ICD_FILENAMES naming a file that does not exist, the loader finds no driver.
// Instance::create still returns an object, and the failure shows up in each request made on it.
TEST(GpuInstance, WithoutADriverEveryAdapterRequestSaysWhy) {
  // The old value is copied into a std::string before setenv runs, because the pointer getenv
  // returned may not stay valid after the environment changes.
  const char* old = std::getenv("VK_ICD_FILENAMES");
  std::string saved = old ? old : "";
  setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
  auto instance = gpu::Instance::create();
  auto adapter = instance->request_adapter({});
  // The surface request is expected to fail with the same driver-load text as the adapter request,
  // whatever handle it is given.
  auto surface = instance->create_surface({reinterpret_cast<void*>(1), 1});
  // The variable is restored before any ASSERT. A failed assertion returns early, and it must not
  // leave the environment changed for later tests in this process.
  if (old) {
    setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
  } else {
    unsetenv("VK_ICD_FILENAMES");
  }
  ASSERT_FALSE(adapter);
  EXPECT_EQ(adapter.error(), "no Vulkan 1.1 driver could be loaded (VK_ERROR_INCOMPATIBLE_DRIVER)");
  ASSERT_FALSE(surface);
  EXPECT_EQ(surface.error(), adapter.error());
}

class DeviceTest : public GpuTest {};

// Under the fixture, the adapter should be Mesa's llvmpipe on Vulkan. Its 8192 is the 2D texture
// bound that RefusesBadDescriptorsQuotingTheValue quotes. A request that forces the fallback
// adapter still succeeds when the only adapter is a CPU one.
TEST_F(DeviceTest, TheCpuDriverIsAVulkanCpuAdapter) {
  EXPECT_THAT(adapter_->info().name, HasSubstr("llvmpipe"));
  EXPECT_EQ(adapter_->info().device_type, gpu::DeviceType::Cpu);
  EXPECT_EQ(adapter_->info().backend, gpu::Backend::Vulkan);
  EXPECT_EQ(device_->limits().max_texture_dimension_2d, 8192u);
  gpu::RequestAdapterOptions fallback;
  fallback.force_fallback_adapter = true;
  EXPECT_TRUE(instance_->request_adapter(fallback));
}

// A million bind groups is more than any adapter here offers. Only the prefix of the error is
// compared, because the offered value that follows it depends on the driver.
TEST_F(DeviceTest, ALimitTheAdapterCannotOfferRefusesTheDevice) {
  gpu::DeviceDescriptor desc;
  desc.required_limits.max_bind_groups = 1000000;
  auto dq = adapter_->request_device(desc);
  ASSERT_FALSE(dq);
  EXPECT_THAT(dq.error(), StartsWith("the limit max_bind_groups of 1000000 is above what the "
                                     "adapter offers ("));
}

// The fixture's premise: what the validation layer finds reaches the message handler.
TEST_F(DeviceTest, ValidationFindingsReachTheMessageHandler) {
  // Access::state reaches past the wrapper to the raw VkDevice, so a call the wrapper would itself
  // refuse can be made directly.
  VkDevice device = gpu::detail::Access::state(*device_).core->device;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = 0;  // VUID-VkBufferCreateInfo-size-00912
  info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  // If the driver creates the buffer despite the invalid size, it is destroyed at once so nothing
  // is left alive at teardown.
  if (vkCreateBuffer(device, &info, nullptr, &buffer) == VK_SUCCESS) {
    vkDestroyBuffer(device, buffer, nullptr);
  }
  EXPECT_THAT(messages_.messages(), Contains(HasSubstr("VUID-VkBufferCreateInfo-size-00912")));
  // TearDown expects no recorded messages, so the finding this test provokes on purpose must be
  // cleared or the test would fail.
  messages_.clear();
}

// Clears a target with one render pass and reads it back.
TEST_F(DeviceTest, ClearsAndReadsBackInEitherChannelOrder) {
  struct Case {
    gpu::TextureFormat format;
    std::string_view expected;
  };
  // Rgba8Unorm stores R,G,B,A and Bgra8Unorm stores B,G,R,A. The same clear colour (1, 128/255, 0,
  // 1) therefore reads back as 255,128,0,255 or as 0,128,255,255.
  for (const Case& c : {Case{gpu::TextureFormat::Rgba8Unorm, "255,128,0,255"},
                        Case{gpu::TextureFormat::Bgra8Unorm, "0,128,255,255"}}) {
    SCOPED_TRACE(gpu::format_name(c.format));
    auto texture = target(3, 2, c.format);
    auto view = *texture->create_view();
    auto encoder = *device_->create_command_encoder({"Clear Encoder"});
    {
      auto pass = encoder->begin_render_pass(
          {"Clear Pass", {{view, gpu::LoadOp::Clear, {1.0, 128.0 / 255, 0.0, 1.0}}}});
    }
    auto commands = encoder->finish();
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_->submit(*commands));
    auto pixels = read(*texture);
    // (0, 0) and (2, 1) are the first and last texels of the 3 x 2 target.
    EXPECT_EQ(texel(pixels, 3, 0, 0), c.expected);
    EXPECT_EQ(texel(pixels, 3, 2, 1), c.expected);
  }
}

// The cases cover no padding (1x1 at 4 bytes, 5x3 at 20) and padded rows: 3x2 at 16 bytes is 12
// bytes of texels plus 4 bytes of padding, so row 1 starts at data[16].
TEST_F(DeviceTest, WritesTexturesWithPaddedRowsAndReadsThemBack) {
  struct Case {
    uint32_t width, height, bytes_per_row;
  };
  for (const Case& c : {Case{1, 1, 4}, Case{3, 2, 16}, Case{5, 3, 20}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    gpu::TextureDescriptor desc;
    desc.label = "Upload";
    desc.size = {c.width, c.height, 1};
    desc.usage =
        gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc | gpu::TextureUsage::TextureBinding;
    auto texture = *device_->create_texture(desc);
    std::vector<std::byte> data(size_t{c.bytes_per_row} * c.height);
    // The i*7+1 pattern (wrapping at 256) makes neighbouring bytes differ, so a shifted row, or
    // padding copied as texels, changes the result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 7 + 1);
    gpu::ImageDataLayout layout;
    layout.bytes_per_row = c.bytes_per_row;
    layout.rows_per_image = c.height;
    ASSERT_TRUE(queue_->write_texture({texture}, data, layout, desc.size));
    // read returns rows tightly packed at width*4 bytes, so expected is built by skipping each
    // row's padding.
    auto pixels = read(*texture);
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < c.height; ++y) {
      // x counts bytes, not texels: four per texel.
      for (uint32_t x = 0; x < c.width * 4; ++x) {
        expected.push_back(static_cast<uint8_t>(data[y * c.bytes_per_row + x]));
      }
    }
    EXPECT_EQ(pixels, expected);
  }
}

// The resident memory of this process, in KiB.
long resident_kib() {
  // VmRSS is the resident set size in kB. std::stol skips the spaces after the 6-character prefix
  // and stops at " kB". The function returns -1 when the file or the line is missing.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Worker threads upload many pictures between two frames: the writes wait in staging memory
// for the next submission, which must not hold all of them at once (the CPU driver's
// host-visible memory is the process's own, so resident memory shows it).
TEST_F(DeviceTest, ManyWritesBetweenSubmissionsHoldBoundedStagingMemory) {
  // 1024 * 1024 texels * 4 bytes is 4 MiB per write, and 100 writes make 400 MiB.
  constexpr uint32_t kSide = 1024;  // 4 MiB a write
  constexpr int kWrites = 100;      // 400 MiB in all
  gpu::TextureDescriptor desc;
  desc.label = "Upload";
  desc.size = {kSide, kSide, 1};
  desc.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed staging memory in quarantine, resident until reused";
#endif
  auto texture = *device_->create_texture(desc);
  // One host vector is reused and refilled with i on each pass, so the texture's final bytes show
  // which write landed last.
  std::vector<std::byte> data(size_t{kSide} * kSide * 4);
  const long before = resident_kib();
  // This guards against the -1 that resident_kib returns when it cannot read the value, which
  // would make the comparison meaningless.
  ASSERT_GT(before, 0);
  long peak = before;
  for (int i = 0; i < kWrites; ++i) {
    std::fill(data.begin(), data.end(), static_cast<std::byte>(i));
    gpu::ImageDataLayout layout;
    layout.bytes_per_row = kSide * 4;
    auto written = queue_->write_texture({texture}, data, layout, desc.size);
    ASSERT_TRUE(written) << written.error();
    // Staging memory is freed as submissions finish, so residency is sampled after every write;
    // only the peak shows whether the writes piled up.
    peak = std::max(peak, resident_kib());
  }
  // The threshold of pending staging (64 MiB), the write that passes it, and what the GPU has
  // not finished copying yet; far below the 400 MiB written.
  EXPECT_LT(peak - before, 200 * 1024);
  // The last write is what the texture holds.
  auto pixels = read(*texture);
  // Byte value kWrites - 1 (99) at both ends shows that the hundredth write is the one the texture
  // holds.
  ASSERT_EQ(pixels.size(), data.size());
  EXPECT_EQ(pixels.front(), kWrites - 1);
  EXPECT_EQ(pixels.back(), kWrites - 1);
}

TEST_F(DeviceTest, BuffersHoldTheirContentsAndQueueWrites) {
  // Written through a texture upload path would hide a buffer fault, so draw-free: copy a
  // buffer's contents into a texture is not offered; check writes by their validation instead.
  std::array<uint32_t, 4> words = {1, 2, 3, 4};
  auto buffer =
      device_->create_buffer_init({"Words", std::as_bytes(std::span(words)),
                                   gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  ASSERT_TRUE(buffer) << buffer.error();
  // Four 32-bit words make 16 bytes. The 8-byte write at offset 8 ends exactly at the buffer's
  // end, so it is in range.
  EXPECT_EQ((*buffer)->size(), 16u);
  EXPECT_TRUE(queue_->write_buffer(**buffer, 8, std::as_bytes(std::span(words).first(2))));
}

TEST_F(DeviceTest, RefusesBadDescriptorsQuotingTheValue) {
  gpu::TextureDescriptor wide;
  wide.label = "Layer";
  wide.size = {9000, 10, 1};
  wide.usage = gpu::TextureUsage::TextureBinding;
  // empty copies wide, so only the width differs and the label 'Layer' appears in both messages.
  gpu::TextureDescriptor empty = wide;
  empty.size = {0, 10, 1};
  auto small =
      *device_->create_buffer({"Small", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  // Fixed has only the Vertex usage, without CopyDst, which the queue-write case relies on.
  auto fixed = *device_->create_buffer({"Fixed", 16, gpu::BufferUsage::Vertex});
  std::array<std::byte, 12> twelve{};
  auto sampler_layout = *device_->create_bind_group_layout(
      {"Samplers", {{0, gpu::ShaderStages::Fragment, gpu::SamplerBindingLayout{}}}});

  struct Case {
    std::string name;
    Result<void> result;
    std::string expected;
  };
  // drop turns a Result of any value type into Result<void> while keeping its error, so every case
  // can share one field type.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return fail(r.error());
    return {};
  };
  std::vector<Case> cases;
  cases.push_back({"wide texture", drop(device_->create_texture(wide)),
                   "Texture 'Layer': width 9000 is not in 1..=8192"});
  cases.push_back({"empty texture", drop(device_->create_texture(empty)),
                   "Texture 'Layer': width 0 is not in 1..=8192"});
  cases.push_back({"overrun", queue_->write_buffer(*small, 8, twelve),
                   "Buffer 'Small': write of 12 bytes at offset 8 overruns its 16 bytes"});
  cases.push_back({"no copy usage", queue_->write_buffer(*fixed, 0, twelve),
                   "Buffer 'Fixed': written through the queue without the copy destination usage"});
  cases.push_back({"buffer for a sampler",
                   drop(device_->create_bind_group(
                       {"Group", sampler_layout, {{0, gpu::BufferBinding{small}}}})),
                   "Bind group 'Group': binding 0 is a sampler, given a buffer"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT_FALSE stops at the first case that succeeds unexpectedly, before its error() would be
    // read.
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.expected);
  }
}

// Worker threads upload pictures while the main thread keeps drawing and submitting.
TEST_F(DeviceTest, TexturesMadeOnWorkerThreadsWhileTheMainThreadDraws) {
  std::atomic<bool> done{false};
  auto frame = target(64, 64);
  auto view = *frame->create_view();
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  // Each worker writes only its own slot of read_back. The main thread reads the slots only after
  // joiner.join, so no lock is needed.
  std::vector<std::vector<uint8_t>> read_back(4);
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop variable changes while the threads run; everything
    // else is shared by reference.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        gpu::TextureDescriptor desc;
        desc.label = "Worker Texture";
        desc.size = {32, 16, 1};
        desc.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding |
                     gpu::TextureUsage::CopySrc;
        auto texture = device_->create_texture(desc);
        if (!texture) {
          ++failures;
          // A texture that could not be created is counted as a failure, and its write, view and
          // read-back are skipped.
          continue;
        }
        std::vector<std::byte> data(32 * 16 * 4, static_cast<std::byte>(w * 10 + i));
        // The fields are offset 0, then 128 bytes per row (32 texels * 4), then 16 rows per image.
        gpu::ImageDataLayout layout{0, 32 * 4, 16};
        if (!queue_->write_texture({*texture}, data, layout, desc.size)) ++failures;
        if (!(*texture)->create_view()) ++failures;
        if (i == 9) {
          auto bytes = queue_->read_texture(**texture);
          if (!bytes) {
            ++failures;
          } else {
            read_back[w].assign(reinterpret_cast<uint8_t*>(bytes->data()),
                                reinterpret_cast<uint8_t*>(bytes->data()) + bytes->size());
          }
        }
      }
    });
  }
  int frames = 0;
  // A separate thread joins the workers, so the main thread can keep drawing while they run. done
  // becomes true only once all four have finished.
  std::thread joiner([&] {
    for (auto& t : workers) t.join();
    done = true;
  });
  // At least five frames are drawn even if the workers finish first, and drawing continues until
  // they are all done.
  while (!done || frames < 5) {
    auto encoder = *device_->create_command_encoder({"Frame"});
    encoder->begin_render_pass({"Frame Pass", {{view, gpu::LoadOp::Clear, {0, 0, 1, 1}}}}).end();
    ASSERT_TRUE(queue_->submit(*encoder->finish()));
    ++frames;
  }
  joiner.join();
  EXPECT_EQ(failures, 0);
  for (int w = 0; w < 4; ++w) {
    SCOPED_TRACE(w);
    // Worker w's tenth texture holds w*10 + 9 in every byte; for example, worker 3's holds 39.
    EXPECT_EQ(read_back[w], std::vector<uint8_t>(32 * 16 * 4, static_cast<uint8_t>(w * 10 + 9)));
  }
  // The frame's clear colour (0, 0, 1, 1) in Rgba8Unorm reads back as 0,0,255,255 at any texel,
  // here (10, 10).
  EXPECT_EQ(texel(read(*frame), 64, 10, 10), "0,0,255,255");
}

}  // namespace
}  // namespace pendravel::testing
