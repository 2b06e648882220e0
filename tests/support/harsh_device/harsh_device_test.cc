// The harsh device through the real loader and the CPU driver: each setting seen as a program
// sees it. The loader reads the environment when an instance is made, so every case runs in a
// child process of its own that sets the variables first (a death test that must exit with 0);
// where a case compares with the driver itself, the child makes an instance without the layer
// before it enables it.

// gtest first: Xlib defines None and other plain words as macros, which gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <X11/Xlib.h>
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan.h>
// clang-format on

#include "support/harsh_device.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pendravel::testing {
namespace {

using Settings = std::map<std::string, std::string>;

// Runs `body` in a child process with the layer and `settings` enabled; the test fails if the
// child fails an expectation or if its standard error stream does not match `stderr_regex`.
void in_child(const Settings& settings, const std::function<void()>& body,
              const std::string& stderr_regex = "harsh device: active") {
  // EXPECT_EXIT forks, and the block runs only in the child. The child must exit with code 0, and
  // its standard error must match `stderr_regex` somewhere. The default regex needs the layer's
  // active line, so a child that never loaded the layer fails even if every expectation passed.
  // The settings are applied before `body` because the loader reads them only when an instance is
  // made. Intercepting the child's results matters because the parent's reporter never sees them,
  // so they must become an exit code and text.
  EXPECT_EXIT(
      {
        // The child's failures are kept and written to its standard error stream, which the
        // parent shows when the child fails.
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
          set_harsh_device_env(settings);
          body();
        }
        int failures = 0;
        for (int i = 0; i < results.size(); ++i) {
          // Only failed parts are counted and printed, and passing results are skipped. For
          // example, two failed EXPECTs print two lines and exit 1, and the parent then shows that
          // text under its own failure.
          const auto& r = results.GetTestPartResult(i);
          if (!r.failed()) continue;
          ++failures;
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                       r.message());
        }
        std::exit(failures ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), stderr_regex);
}

// Stops the layer from being loaded by the next instance of this process.
void without_layer() {
  // Only this child's environment changes, and only instances made afterwards are affected. The
  // variables stay unset until set_harsh_device_env is called again.
  unsetenv("VK_INSTANCE_LAYERS");
  unsetenv("VK_ADD_LAYER_PATH");
}

// Owns one VkInstance and its first physical device. Failures are reported as expectations rather
// than thrown, so the members may stay VK_NULL_HANDLE after a failed creation.
struct Instance {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;

  // With `surfaces`, the generic and Xlib surface extensions are enabled, which
  // vkCreateXlibSurfaceKHR and the surface queries need. The API version asks for Vulkan 1.3.
  explicit Instance(bool surfaces = false) {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    std::vector<const char*> extensions;
    if (surfaces) extensions = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME};
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    EXPECT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    // A count of 1 fetches only the first device, so a driver with more devices answers
    // VK_INCOMPLETE, and that is accepted as well.
    uint32_t count = 1;
    VkResult result = vkEnumeratePhysicalDevices(instance, &count, &physical);
    EXPECT_TRUE(result == VK_SUCCESS || result == VK_INCOMPLETE) << result;
    EXPECT_NE(physical, VK_NULL_HANDLE);
  }
  // Everything made from the instance must be gone before this runs. For that reason the tests put
  // devices, swapchains and surfaces in inner blocks or destroy them first.
  ~Instance() { vkDestroyInstance(instance, nullptr); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Reads the properties through whatever layers are loaded, so with the layer enabled these are
  // the values it reports.
  VkPhysicalDeviceProperties properties() const {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(physical, &p);
    return p;
  }
  // Same as properties(), for the memory heaps and types that the memory tests compare.
  VkPhysicalDeviceMemoryProperties memory() const {
    VkPhysicalDeviceMemoryProperties m;
    vkGetPhysicalDeviceMemoryProperties(physical, &m);
    return m;
  }
};

// One device with one queue from family 0. `result` is kept instead of asserted, so a test can
// expect creation to fail. `device` and `queue` then stay VK_NULL_HANDLE.
struct Device {
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkResult result = VK_ERROR_UNKNOWN;

  // `next` becomes the pNext chain of VkDeviceCreateInfo, which is how the feature tests pass
  // their structures. `extensions` is taken by value and lives until the call returns.
  Device(const Instance& instance, std::vector<const char*> extensions = {},
         const void* next = nullptr) {
    float priority = 1;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueFamilyIndex = 0;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = next;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // The queue is fetched only after a successful creation. After a failure it stays
    // VK_NULL_HANDLE.
    result = vkCreateDevice(instance.physical, &info, nullptr, &device);
    if (result == VK_SUCCESS) vkGetDeviceQueue(device, 0, 0, &queue);
  }
  // Vulkan allows destroying VK_NULL_HANDLE, so a device whose creation failed needs no special
  // case here.
  ~Device() { vkDestroyDevice(device, nullptr); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Returns null for a command that the device does not expose. The API version test relies on
  // that to see which commands are hidden.
  PFN_vkVoidFunction function(const char* name) const { return vkGetDeviceProcAddr(device, name); }

  // An empty submission that signals a new fence; the fence is returned for waiting.
  VkResult submit(VkFence* fence) const {
    // The fence starts unsignaled and belongs to the caller, who destroys it. A submission with no
    // batches still signals the fence once earlier work on the queue is done.
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    EXPECT_EQ(vkCreateFence(device, &info, nullptr, fence), VK_SUCCESS);
    return vkQueueSubmit(queue, 0, nullptr, *fence);
  }
  // `type` is passed on unchecked, so a test can ask for an index beyond the reported types and
  // see the error.
  VkResult allocate(uint32_t type, VkDeviceSize size, VkDeviceMemory* memory) const {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    return vkAllocateMemory(device, &info, nullptr, memory);
  }
  // A zero-filled create info is a valid sampler with nearest filtering and repeat addressing. It
  // is only ever counted, never used.
  VkResult create_sampler(VkSampler* sampler) const {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    return vkCreateSampler(device, &info, nullptr, sampler);
  }
  // A fixed 4096-byte transfer-source buffer with exclusive sharing. It is used for memory
  // requirements and for the lost-device checks.
  VkResult create_buffer(VkBuffer* buffer) const {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = 4096;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    return vkCreateBuffer(device, &info, nullptr, buffer);
  }
};

// A window of the test's X server (with_xvfb) and a Vulkan surface for it.
struct Window {
  // Stays null when no X server can be opened. The constructor then returns early and the
  // destructor does nothing.
  Display* display = nullptr;
  ::Window window = 0;

  Window() {
    display = XOpenDisplay(nullptr);
    EXPECT_NE(display, nullptr);
    if (!display) return;
    // The 64×48 size matches the extent the lost-surface test writes into its hand-built
    // swapchain. XSync makes sure the server has created and mapped the window before a surface is
    // made from it.
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~Window() {
    if (!display) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The caller destroys the returned surface, and must do so before the instance it was made from.
  VkSurfaceKHR surface(const Instance& instance) const {
    VkXlibSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    info.dpy = display;
    info.window = window;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateXlibSurfaceKHR(instance.instance, &info, nullptr, &surface), VK_SUCCESS);
    return surface;
  }
};

// The usual two-call enumeration. The resize keeps only what the second call wrote, in case it
// reports fewer modes than the first.
std::vector<VkPresentModeKHR> present_modes(const Instance& instance, VkSurfaceKHR surface) {
  uint32_t count = 0;
  EXPECT_EQ(vkGetPhysicalDeviceSurfacePresentModesKHR(instance.physical, surface, &count, nullptr),
            VK_SUCCESS);
  std::vector<VkPresentModeKHR> modes(count);
  EXPECT_EQ(
      vkGetPhysicalDeviceSurfacePresentModesKHR(instance.physical, surface, &count, modes.data()),
      VK_SUCCESS);
  modes.resize(count);
  return modes;
}

// Present modes.

TEST(HarshDeviceTest, ListsThePresentModesInTheOrderOfMesaOrNvidia) {
  // `order` is the full order the layer should report for `setting`. Modes the driver lacks are
  // dropped before comparing.
  struct Case {
    const char* setting;
    std::vector<VkPresentModeKHR> order;
  };
  const Case cases[] = {
      {"mesa",
       {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
        VK_PRESENT_MODE_FIFO_RELAXED_KHR}},
      {"nvidia",
       {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
        VK_PRESENT_MODE_MAILBOX_KHR}},
  };
  // Each setting runs in a child of its own. SCOPED_TRACE labels the parent's failure with the
  // setting.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Settings settings{{"PENDRAVEL_HARSH_PRESENT_MODES", c.setting}};
    // The driver is asked first, without the layer, which modes it has. The expected list is then
    // `order` filtered to those modes. For example, if the driver has FIFO, MAILBOX and IMMEDIATE,
    // "mesa" expects IMMEDIATE, MAILBOX, FIFO and "nvidia" expects FIFO, IMMEDIATE, MAILBOX.
    in_child(settings, [&] {
      // The window outlives both instances, and each instance makes its own surface from it.
      Window window;
      std::vector<VkPresentModeKHR> driver;
      {
        // The inner block destroys the layerless instance before the layered one is made.
        without_layer();
        Instance instance(true);
        VkSurfaceKHR surface = window.surface(instance);
        driver = present_modes(instance, surface);
        vkDestroySurfaceKHR(instance.instance, surface, nullptr);
      }
      // The order matters only with at least two modes, one of them FIFO.
      ASSERT_GE(driver.size(), 2u);
      // FIFO is always offered by a conforming driver, so the assertion mostly guards the test's
      // own premise.
      ASSERT_NE(std::find(driver.begin(), driver.end(), VK_PRESENT_MODE_FIFO_KHR), driver.end());
      std::vector<VkPresentModeKHR> expected;
      for (VkPresentModeKHR mode : c.order) {
        if (std::find(driver.begin(), driver.end(), mode) != driver.end()) expected.push_back(mode);
      }
      // Needed again because without_layer removed the layer variables in this child.
      set_harsh_device_env(settings);
      Instance instance(true);
      VkSurfaceKHR surface = window.surface(instance);
      EXPECT_EQ(present_modes(instance, surface), expected);
      // A short array gets the first modes and VK_INCOMPLETE.
      uint32_t count = 1;
      // Left uninitialised on purpose. The call must write it, and the comparison with expected[0]
      // shows that it did.
      VkPresentModeKHR first;
      EXPECT_EQ(
          vkGetPhysicalDeviceSurfacePresentModesKHR(instance.physical, surface, &count, &first),
          VK_INCOMPLETE);
      // After a short array the count stays at the number written, here 1, not the total.
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(first, expected[0]);
      vkDestroySurfaceKHR(instance.instance, surface, nullptr);
    });
  }
}

// A swapchain of a window's surface, presenting each image it acquires.
class Swapchain {
 public:
  // Setup order: capabilities, the first surface format, a present mode, the swapchain, its
  // images, one pre-recorded transition per image, and then one fence shared by acquire and
  // present. If swapchain creation fails, it returns early with the later handles left null, which
  // the destructor may still destroy. `device` is held by reference and must outlive this object.
  Swapchain(const Instance& instance, const Device& device, VkSurfaceKHR surface)
      : device_(device) {
    VkSurfaceCapabilitiesKHR capabilities;
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(instance.physical, surface, &capabilities),
              VK_SUCCESS);
    // A count of 1 reads only the first format, so VK_INCOMPLETE is accepted. `count` is reused
    // below, where the image query overwrites it with the number of images.
    uint32_t count = 1;
    VkSurfaceFormatKHR format;
    VkResult formats =
        vkGetPhysicalDeviceSurfaceFormatsKHR(instance.physical, surface, &count, &format);
    EXPECT_TRUE(formats == VK_SUCCESS || formats == VK_INCOMPLETE) << formats;
    std::vector<VkPresentModeKHR> modes = present_modes(instance, surface);
    // No waiting for a vertical blank where the driver can do without.
    bool immediate =
        std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    // The minimum image count and the current extent come from the surface. On X11 the extent is
    // the window's 64×48 size.
    info.minImageCount = capabilities.minImageCount;
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = capabilities.currentExtent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // IMMEDIATE is used when offered, so acquires don't wait for a vertical blank. Otherwise FIFO,
    // which every driver must support.
    info.presentMode = immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    result_ = vkCreateSwapchainKHR(device.device, &info, nullptr, &swapchain_);
    if (result_ != VK_SUCCESS) return;
    EXPECT_EQ(vkGetSwapchainImagesKHR(device.device, swapchain_, &count, nullptr), VK_SUCCESS);
    images_.resize(count);
    EXPECT_EQ(vkGetSwapchainImagesKHR(device.device, swapchain_, &count, images_.data()),
              VK_SUCCESS);
    // A pool with no flags is enough: each buffer is recorded once here and resubmitted for every
    // present of its image, never re-recorded.
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    EXPECT_EQ(vkCreateCommandPool(device.device, &pool_info, nullptr, &pool_), VK_SUCCESS);
    VkCommandBufferAllocateInfo buffers{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    buffers.commandPool = pool_;
    buffers.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One buffer per image, so present() can pick the buffer by the acquired image index.
    buffers.commandBufferCount = count;
    transitions_.resize(count);
    EXPECT_EQ(vkAllocateCommandBuffers(device.device, &buffers, transitions_.data()), VK_SUCCESS);
    // Each image goes to the presentable layout before it is presented.
    for (uint32_t i = 0; i < count; ++i) {
      VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      EXPECT_EQ(vkBeginCommandBuffer(transitions_[i], &begin), VK_SUCCESS);
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = images_[i];
      barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      // From TOP_OF_PIPE to BOTTOM_OF_PIPE with no access masks: only a layout change. It starts
      // from UNDEFINED every time, which discards contents, and nothing is drawn anyway.
      vkCmdPipelineBarrier(transitions_[i], VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                           &barrier);
      EXPECT_EQ(vkEndCommandBuffer(transitions_[i]), VK_SUCCESS);
    }
    // The fence starts unsignaled. acquire() and present() each wait for and reset it before
    // returning, so between calls it stays unsignaled. That lets the tests read VK_NOT_READY from
    // it to show a failed acquire signalled nothing.
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    EXPECT_EQ(vkCreateFence(device.device, &fence_info, nullptr, &fence_), VK_SUCCESS);
  }
  // The pool frees the command buffers with it. The device itself is destroyed later, by Device.
  ~Swapchain() {
    vkDestroyFence(device_.device, fence_, nullptr);
    vkDestroyCommandPool(device_.device, pool_, nullptr);
    vkDestroySwapchainKHR(device_.device, swapchain_, nullptr);
  }
  Swapchain(const Swapchain&) = delete;
  Swapchain& operator=(const Swapchain&) = delete;

  VkResult result() const { return result_; }
  VkFence fence() const { return fence_; }

  // An acquire that signals the fence, waited for when it succeeds.
  VkResult acquire(uint64_t timeout, uint32_t* index) {
    // No semaphore is passed, only the fence. It is waited for only on SUCCESS or SUBOPTIMAL.
    // After NOT_READY, TIMEOUT or a lost result the fence is left alone, so callers can check that
    // it was not signalled.
    VkResult result =
        vkAcquireNextImageKHR(device_.device, swapchain_, timeout, VK_NULL_HANDLE, fence_, index);
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) {
      EXPECT_EQ(vkWaitForFences(device_.device, 1, &fence_, VK_TRUE, UINT64_MAX), VK_SUCCESS);
      EXPECT_EQ(vkResetFences(device_.device, 1, &fence_), VK_SUCCESS);
    }
    return result;
  }
  // Moves the image to the presentable layout (on the queue), then presents it.
  VkResult present(uint32_t index) {
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &transitions_[index];
    // If the transition submit fails, for example on a lost device, that result is returned and
    // nothing is presented.
    VkResult result = vkQueueSubmit(device_.queue, 1, &submit, fence_);
    if (result != VK_SUCCESS) return result;
    EXPECT_EQ(vkWaitForFences(device_.device, 1, &fence_, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    EXPECT_EQ(vkResetFences(device_.device, 1, &fence_), VK_SUCCESS);
    // The present waits on no semaphore. The fence wait above already made sure the transition
    // finished first.
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain_;
    info.pImageIndices = &index;
    return vkQueuePresentKHR(device_.queue, &info);
  }
  // Both, for a frame that should work.
  void frame() {
    // An ASSERT here leaves only frame(), not the calling test. The failure is still recorded and
    // reaches the child's exit code.
    uint32_t index = 0;
    ASSERT_EQ(acquire(UINT64_MAX, &index), VK_SUCCESS);
    ASSERT_EQ(present(index), VK_SUCCESS);
  }

 private:
  const Device& device_;
  VkResult result_ = VK_ERROR_UNKNOWN;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> transitions_;
  VkFence fence_ = VK_NULL_HANDLE;
};

// The device extension every swapchain test enables.
const std::vector<const char*> kSwapchain = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

// Acquire timeouts and lost surfaces.

TEST(HarshDeviceTest, TimesOutTheConfiguredAcquires) {
  using namespace std::chrono_literals;
  // One acquire in sequence: its timeout and the result the layer should give it.
  struct Acquire {
    uint64_t timeout;  // nanoseconds
    VkResult expected;
  };
  // An infinite timeout, which the layer is expected to cut short, and a 30 ms finite one.
  constexpr uint64_t kForever = UINT64_MAX;
  constexpr uint64_t k30ms = 30'000'000;
  struct Case {
    const char* setting;
    std::vector<Acquire> acquires;
  };
  // Vulkan reports a failed acquire as VK_NOT_READY when the timeout is 0 and as VK_TIMEOUT
  // otherwise. The expected results follow that rule. In "2:2:4" acquire 6 times out even though
  // its timeout is infinite, and in "3:1" only the third zero-timeout acquire fails.
  const Case cases[] = {
      // Acquires 2 and 3, then every 4: 6 and 7.
      {"2:2:4",
       {{kForever, VK_SUCCESS},
        {0, VK_NOT_READY},
        {k30ms, VK_TIMEOUT},
        {kForever, VK_SUCCESS},
        {kForever, VK_SUCCESS},
        {kForever, VK_TIMEOUT},
        {0, VK_NOT_READY},
        {kForever, VK_SUCCESS}}},
      // Only acquire 3.
      {"3:1",
       {{0, VK_SUCCESS},
        {0, VK_SUCCESS},
        {0, VK_NOT_READY},
        {0, VK_SUCCESS},
        {0, VK_SUCCESS},
        {0, VK_SUCCESS},
        {0, VK_SUCCESS}}},
  };
  // Each setting gets a fresh child, so the acquire count starts again from 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    in_child({{"PENDRAVEL_HARSH_ACQUIRE_TIMEOUTS", c.setting}}, [&] {
      Window window;
      Instance instance(true);
      VkSurfaceKHR surface = window.surface(instance);
      {
        Device device(instance, kSwapchain);
        ASSERT_EQ(device.result, VK_SUCCESS);
        Swapchain swapchain(instance, device, surface);
        ASSERT_EQ(swapchain.result(), VK_SUCCESS);
        // Counts from 1, the same numbering the setting uses.
        int number = 0;
        for (const Acquire& a : c.acquires) {
          SCOPED_TRACE(++number);
          // A steady clock measures the real wait, unaffected by changes to the wall clock.
          auto start = std::chrono::steady_clock::now();
          uint32_t index = 0;
          VkResult result = swapchain.acquire(a.timeout, &index);
          auto waited = std::chrono::steady_clock::now() - start;
          EXPECT_EQ(result, a.expected);
          // Each successful image is presented straight away, which returns it to the swapchain.
          // Otherwise later acquires could run out of images for reasons other than the setting.
          if (result == VK_SUCCESS) {
            EXPECT_EQ(swapchain.present(index), VK_SUCCESS);
            continue;
          }
          // A timed-out acquire signals nothing, and waits for its timeout, at most a second.
          EXPECT_EQ(vkGetFenceStatus(device.device, swapchain.fence()), VK_NOT_READY);
          // 25 ms leaves slack under the 30 ms timeout. There is no upper bound.
          if (a.timeout == k30ms) {
            EXPECT_GE(waited, 25ms);
          }
          // An infinite timeout is expected to end after about a second. 900 ms checks that the
          // layer did wait, and 10 s catches a hang.
          if (a.timeout == kForever) {
            EXPECT_GE(waited, 900ms);
            EXPECT_LT(waited, 10s);
          }
        }
      }
      vkDestroySurfaceKHR(instance.instance, surface, nullptr);
    });
  }
}

// Acquires 1 and 2 come from the two frames, and acquire 3 still succeeds. From then on the first
// surface is lost for every surface query and for creating a swapchain. The device is made before
// the surface here, so it outlives both surfaces.
TEST(HarshDeviceTest, LosesTheFirstSurfaceAfterItsNthAcquire) {
  in_child({{"PENDRAVEL_HARSH_LOSE_SURFACE_AFTER_ACQUIRES", "3"}}, [] {
    Window window;
    Instance instance(true);
    Device device(instance, kSwapchain);
    ASSERT_EQ(device.result, VK_SUCCESS);
    VkSurfaceKHR first = window.surface(instance);
    {
      Swapchain swapchain(instance, device, first);
      ASSERT_EQ(swapchain.result(), VK_SUCCESS);
      swapchain.frame();
      swapchain.frame();
      uint32_t index = 0;
      ASSERT_EQ(swapchain.acquire(UINT64_MAX, &index), VK_SUCCESS);
      // Lost after the third acquire: its own present already fails.
      EXPECT_EQ(swapchain.present(index), VK_ERROR_SURFACE_LOST_KHR);
      // The fence is still NOT_READY, which shows the lost acquire signalled nothing.
      EXPECT_EQ(swapchain.acquire(UINT64_MAX, &index), VK_ERROR_SURFACE_LOST_KHR);
      EXPECT_EQ(vkGetFenceStatus(device.device, swapchain.fence()), VK_NOT_READY);
      VkBool32 supported;
      // Queue family 0 is the one the device uses.
      EXPECT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(instance.physical, 0, first, &supported),
                VK_ERROR_SURFACE_LOST_KHR);
      VkSurfaceCapabilitiesKHR capabilities;
      EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(instance.physical, first, &capabilities),
                VK_ERROR_SURFACE_LOST_KHR);
      uint32_t count = 0;
      EXPECT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(instance.physical, first, &count, nullptr),
                VK_ERROR_SURFACE_LOST_KHR);
      EXPECT_EQ(
          vkGetPhysicalDeviceSurfacePresentModesKHR(instance.physical, first, &count, nullptr),
          VK_ERROR_SURFACE_LOST_KHR);
    }
    // Written by hand because the capability and format queries on the lost surface now fail. The
    // fixed 64×48 extent matches the window.
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = first;
    info.minImageCount = 2;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageExtent = {64, 48};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainKHR again = VK_NULL_HANDLE;
    // The lost surface refuses a new swapchain too, even after the old one is gone.
    EXPECT_EQ(vkCreateSwapchainKHR(device.device, &info, nullptr, &again),
              VK_ERROR_SURFACE_LOST_KHR);
    // Destroyed before the second surface is made, so only a new surface of the same window is
    // tested.
    vkDestroySurfaceKHR(instance.instance, first, nullptr);
    // A new surface of the same window works, and the device never stopped working.
    VkSurfaceKHR second = window.surface(instance);
    {
      Swapchain swapchain(instance, device, second);
      ASSERT_EQ(swapchain.result(), VK_SUCCESS);
      // Five frames make more than three acquires, which shows the count applied only to the first
      // surface.
      for (int i = 0; i < 5; ++i) swapchain.frame();
    }
    vkDestroySurfaceKHR(instance.instance, second, nullptr);
  });
}

// Building the swapchain submits nothing, so the present() inside the first frame is submit 1. The
// next acquire still works because acquiring is not a submit, and the following submit reports the
// loss.
TEST(HarshDeviceTest, ALostDeviceRefusesAcquireAndPresent) {
  in_child({{"PENDRAVEL_HARSH_LOSE_DEVICE_AFTER_SUBMITS", "1"}}, [] {
    Window window;
    Instance instance(true);
    VkSurfaceKHR surface = window.surface(instance);
    {
      Device device(instance, kSwapchain);
      ASSERT_EQ(device.result, VK_SUCCESS);
      Swapchain swapchain(instance, device, surface);
      ASSERT_EQ(swapchain.result(), VK_SUCCESS);
      swapchain.frame();  // the one submit that works
      uint32_t index = 0;
      ASSERT_EQ(swapchain.acquire(UINT64_MAX, &index), VK_SUCCESS);
      EXPECT_EQ(swapchain.present(index), VK_ERROR_DEVICE_LOST);  // its submit
      VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      // Even an empty present, with no swapchains, reports the lost device.
      EXPECT_EQ(vkQueuePresentKHR(device.queue, &info), VK_ERROR_DEVICE_LOST);
      // A zero timeout is enough, since the lost result does not depend on waiting.
      EXPECT_EQ(swapchain.acquire(0, &index), VK_ERROR_DEVICE_LOST);
    }
    vkDestroySurfaceKHR(instance.instance, surface, nullptr);
  });
}

// API versions.

TEST(HarshDeviceTest, ReportsTheApiVersionAndOnlyItsCommands) {
  // With no setting the driver's own version applies, which the test requires to be 1.3.
  struct Case {
    const char* setting;  // none: the driver's version
    uint32_t minor;
    bool has_1_2_commands;
    bool has_1_3_commands;
  };
  for (const Case& c :
       {Case{nullptr, 3, true, true}, Case{"1.2", 2, true, false}, Case{"1.1", 1, false, false}}) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    Settings settings;
    if (c.setting) settings["PENDRAVEL_HARSH_API_VERSION"] = c.setting;
    in_child(settings, [&] {
      // The layer is expected to change only the minor number and keep the driver's patch number.
      uint32_t driver_patch;
      {
        without_layer();
        Instance driver;
        driver_patch = VK_API_VERSION_PATCH(driver.properties().apiVersion);
        // Without a 1.3 driver the expectations below make no sense, so the child stops here.
        ASSERT_EQ(VK_API_VERSION_MINOR(driver.properties().apiVersion), 3u);
      }
      set_harsh_device_env(settings);
      Instance instance;
      uint32_t version = instance.properties().apiVersion;
      EXPECT_EQ(VK_API_VERSION_MINOR(version), c.minor);
      EXPECT_EQ(VK_API_VERSION_PATCH(version), driver_patch);
      // The properties2 query must report the same version as the plain query.
      VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
      vkGetPhysicalDeviceProperties2(instance.physical, &properties2);
      EXPECT_EQ(properties2.properties.apiVersion, version);

      // The three extensions make the KHR-suffixed names valid under any version. Creating a
      // device with them must also succeed when 1.1 is reported.
      Device device(instance, {VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME,
                               VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME,
                               VK_KHR_TIMELINE_SEMAPHORE_EXTENSION_NAME});
      ASSERT_EQ(device.result, VK_SUCCESS);
      // Core 1.3 names must be present exactly when the reported version is 1.3.
      for (const char* name : {"vkCmdBeginRendering", "vkCmdEndRendering", "vkCmdPipelineBarrier2",
                               "vkQueueSubmit2"}) {
        EXPECT_EQ(device.function(name) != nullptr, c.has_1_3_commands) << name;
      }
      // The core 1.2 names, present for 1.2 and 1.3 and hidden for 1.1.
      for (const char* name : {"vkWaitSemaphores", "vkGetSemaphoreCounterValue"}) {
        EXPECT_EQ(device.function(name) != nullptr, c.has_1_2_commands) << name;
      }
      // The extensions' names of the same commands stay.
      for (const char* name :
           {"vkCmdBeginRenderingKHR", "vkCmdEndRenderingKHR", "vkCmdPipelineBarrier2KHR",
            "vkQueueSubmit2KHR", "vkWaitSemaphoresKHR", "vkQueueSubmit", "vkCmdDraw"}) {
        // vkQueueSubmit and vkCmdDraw are Vulkan 1.0 commands and must never be hidden.
        EXPECT_NE(device.function(name), nullptr) << name;
      }
    });
  }
}

TEST(HarshDeviceTest, RefusesTheFeaturesOfNewerVersions) {
  struct Case {
    const char* setting;
    VkStructureType features;
    VkResult expected;
    const char* complaint;
  };
  // A null complaint means the child's standard error only needs the active line.
  const Case cases[] = {
      {"1.2", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, VK_ERROR_FEATURE_NOT_PRESENT,
       "vkCreateDevice: VkPhysicalDeviceVulkan13Features in the pNext chain of a Vulkan 1.2"},
      {"1.2", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, VK_SUCCESS, nullptr},
      {"1.1", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, VK_ERROR_FEATURE_NOT_PRESENT,
       "vkCreateDevice: VkPhysicalDeviceVulkan12Features in the pNext chain of a Vulkan 1.1"},
      {"1.1", VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, VK_ERROR_FEATURE_NOT_PRESENT,
       "vkCreateDevice: VkPhysicalDeviceVulkan11Features in the pNext chain of a Vulkan 1.1"},
      {nullptr, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, VK_SUCCESS, nullptr},
  };
  for (const Case& c : cases) {
    // The structure type is printed as its number.
    SCOPED_TRACE(std::string(c.setting ? c.setting : "unset") + " " + std::to_string(c.features));
    Settings settings;
    if (c.setting) settings["PENDRAVEL_HARSH_API_VERSION"] = c.setting;
    in_child(
        settings,
        [&] {
          Instance instance;
          // Room for the largest of the three structures, every feature off.
          struct {
            VkStructureType sType;
            void* pNext;
            VkBool32 features[64];
          } features{};
          features.sType = c.features;
          Device device(instance, {}, &features);
          EXPECT_EQ(device.result, c.expected);
        },
        c.complaint ? std::string("harsh device: ") + c.complaint : "harsh device: active");
  }
}

// The chain is features2 → dynamic rendering → 1.2 → 1.3, and 1.2 is reported. The layer must fill
// the 1.2 structure and the extension structure, and leave the 1.3 structure as the program set
// it.
TEST(HarshDeviceTest, LeavesTheStructuresOfNewerVersionsUntouched) {
  in_child({{"PENDRAVEL_HARSH_API_VERSION", "1.2"}}, [&] {
    Instance instance;
    // 7 is neither VK_TRUE nor VK_FALSE, so any write to a marked field shows.
    constexpr VkBool32 kMark = 7;
    VkPhysicalDeviceVulkan13Features features13{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    features13.dynamicRendering = kMark;
    VkPhysicalDeviceVulkan12Features features12{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &features13};
    features12.timelineSemaphore = kMark;
    VkPhysicalDeviceDynamicRenderingFeatures dynamic{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES, &features12};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &dynamic};
    vkGetPhysicalDeviceFeatures2(instance.physical, &features);
    EXPECT_EQ(features13.dynamicRendering, kMark);
    // VK_TRUE here also requires the driver to support timeline semaphores and dynamic rendering.
    EXPECT_EQ(features12.timelineSemaphore, VK_TRUE);
    EXPECT_EQ(dynamic.dynamicRendering, VK_TRUE);
    // The chain is as the program made it.
    EXPECT_EQ(features.pNext, &dynamic);
    EXPECT_EQ(dynamic.pNext, &features12);
    EXPECT_EQ(features12.pNext, &features13);

    VkPhysicalDeviceVulkan13Properties properties13{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
    // A mark that no driver's own value is expected to match, so it shows whether the 1.3
    // properties were left alone.
    properties13.maxInlineUniformBlockSize = 12345;
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2,
                                           &properties13};
    vkGetPhysicalDeviceProperties2(instance.physical, &properties);
    EXPECT_EQ(properties13.maxInlineUniformBlockSize, 12345u);
    EXPECT_EQ(properties.pNext, &properties13);
  });
}

// Samplers.

TEST(HarshDeviceTest, LimitsTheLiveSamplersExactlyAtTheReportedCount) {
  // The layer must report 5 as the limit. The stderr regex requires the complaint for the sixth
  // live sampler.
  constexpr uint32_t kLimit = 5;
  in_child(
      {{"PENDRAVEL_HARSH_MAX_SAMPLERS", std::to_string(kLimit)}},
      [&] {
        Instance instance;
        EXPECT_EQ(instance.properties().limits.maxSamplerAllocationCount, kLimit);
        Device device(instance);
        ASSERT_EQ(device.result, VK_SUCCESS);
        std::vector<VkSampler> samplers(kLimit);
        for (VkSampler& sampler : samplers) ASSERT_EQ(device.create_sampler(&sampler), VK_SUCCESS);
        VkSampler extra = VK_NULL_HANDLE;
        // With five alive this is the sixth, which must fail.
        EXPECT_EQ(device.create_sampler(&extra), VK_ERROR_OUT_OF_DEVICE_MEMORY);
        // The limit counts live samplers: one destroyed leaves room for one.
        vkDestroySampler(device.device, samplers.back(), nullptr);
        EXPECT_EQ(device.create_sampler(&samplers.back()), VK_SUCCESS);
        // All five, including the one made again above.
        for (VkSampler sampler : samplers) vkDestroySampler(device.device, sampler, nullptr);
        // Each device counts its own.
        Device other(instance);
        // The first device's five destroyed samplers don't matter. This shows the other device
        // starts counting from zero.
        EXPECT_EQ(other.create_sampler(&extra), VK_SUCCESS);
        vkDestroySampler(other.device, extra, nullptr);
      },
      "harsh device: vkCreateSampler: sampler 6 while maxSamplerAllocationCount is 5");
}

// Lost devices.

TEST(HarshDeviceTest, LosesTheFirstDevicesAfterTheirNthSubmit) {
  // Three submits succeed and the fourth reports the loss. Count 1 uses the layer's default for
  // PENDRAVEL_HARSH_LOSE_DEVICES, and count 2 sets the variable.
  constexpr int kSubmits = 3;
  for (int lost_devices : {1, 2}) {
    SCOPED_TRACE(lost_devices);
    Settings settings{{"PENDRAVEL_HARSH_LOSE_DEVICE_AFTER_SUBMITS", std::to_string(kSubmits)}};
    if (lost_devices != 1) settings["PENDRAVEL_HARSH_LOSE_DEVICES"] = std::to_string(lost_devices);
    in_child(settings, [&] {
      Instance instance;
      // Each device is destroyed at the end of its iteration, before the next is made. So "the
      // first devices" are counted by creation order.
      for (int d = 0; d < lost_devices; ++d) {
        // Enabling synchronization2 makes vkQueueSubmit2KHR available for the check below.
        Device device(instance, {VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME});
        ASSERT_EQ(device.result, VK_SUCCESS);
        VkDeviceMemory memory;
        // Allocated before the loss, for the map check and the free afterwards.
        ASSERT_EQ(device.allocate(0, 4096, &memory), VK_SUCCESS);
        // kSubmits + 1 fences, because submit() creates a fence even for the failing fourth
        // submit, and that fence must be destroyed too.
        std::vector<VkFence> fences(kSubmits + 1);
        for (int i = 0; i < kSubmits; ++i) {
          // Each fence is waited for, so the count covers completed submits one at a time.
          ASSERT_EQ(device.submit(&fences[i]), VK_SUCCESS) << i;
          ASSERT_EQ(vkWaitForFences(device.device, 1, &fences[i], VK_TRUE, UINT64_MAX), VK_SUCCESS);
        }
        EXPECT_EQ(device.submit(&fences[kSubmits]), VK_ERROR_DEVICE_LOST);
        // From then on every call that can say so does.
        EXPECT_EQ(vkQueueSubmit(device.queue, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
        auto submit2 = reinterpret_cast<PFN_vkQueueSubmit2>(device.function("vkQueueSubmit2KHR"));
        EXPECT_EQ(submit2(device.queue, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
        // fences[0] was signalled before the loss, yet after it the wait must still report the
        // lost device.
        EXPECT_EQ(vkWaitForFences(device.device, 1, &fences[0], VK_TRUE, 0), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(vkGetFenceStatus(device.device, fences[0]), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(vkDeviceWaitIdle(device.device), VK_ERROR_DEVICE_LOST);
        EXPECT_EQ(vkQueueWaitIdle(device.queue), VK_ERROR_DEVICE_LOST);
        void* data;
        EXPECT_EQ(vkMapMemory(device.device, memory, 0, 16, 0, &data), VK_ERROR_DEVICE_LOST);
        VkDeviceMemory more;
        EXPECT_EQ(device.allocate(0, 4096, &more), VK_ERROR_DEVICE_LOST);
        VkBuffer buffer;
        EXPECT_EQ(device.create_buffer(&buffer), VK_ERROR_DEVICE_LOST);
        VkSampler sampler;
        EXPECT_EQ(device.create_sampler(&sampler), VK_ERROR_DEVICE_LOST);
        VkFence fence;
        VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        EXPECT_EQ(vkCreateFence(device.device, &fence_info, nullptr, &fence), VK_ERROR_DEVICE_LOST);
        // Destruction still works.
        for (VkFence f : fences) vkDestroyFence(device.device, f, nullptr);
        vkFreeMemory(device.device, memory, nullptr);
      }
      // A later device works, beyond the count.
      Device later(instance);
      ASSERT_EQ(later.result, VK_SUCCESS);
      // Six submits, twice the threshold of 3, all succeed, so the later device is never lost.
      for (int i = 0; i < 2 * kSubmits; ++i) {
        VkFence fence;
        EXPECT_EQ(later.submit(&fence), VK_SUCCESS) << i;
        EXPECT_EQ(vkWaitForFences(later.device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        vkDestroyFence(later.device, fence, nullptr);
      }
      EXPECT_EQ(vkDeviceWaitIdle(later.device), VK_SUCCESS);
    });
  }
}

// Memory.

TEST(HarshDeviceTest, ReportsTheMemoryOfADiscreteGpuWithoutResizableBar) {
  // bar_bytes is what heap 2 should report. With no setting the default is 256 MiB.
  struct Case {
    const char* bar_mib;  // none: the default
    VkDeviceSize bar_bytes;
  };
  // 256ull << 20 is 268435456 bytes, and 4ull << 20 is 4194304 bytes.
  for (const Case& c : {Case{nullptr, 256ull << 20}, Case{"4", 4ull << 20}}) {
    SCOPED_TRACE(c.bar_mib ? c.bar_mib : "default");
    Settings settings{{"PENDRAVEL_HARSH_MEMORY", "discrete"}};
    if (c.bar_mib) settings["PENDRAVEL_HARSH_BAR_HEAP_MIB"] = c.bar_mib;
    in_child(settings, [&] {
      // The driver's first heap size is read without the layer. Heaps 0 and 1 must both report
      // that size, and heap 2 the BAR size.
      VkDeviceSize real_heap;
      {
        without_layer();
        Instance driver;
        real_heap = driver.memory().memoryHeaps[0].size;
      }
      set_harsh_device_env(settings);
      Instance instance;
      constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      constexpr VkMemoryPropertyFlags kHost =
          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      const VkMemoryHeap heaps[] = {{real_heap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT},
                                    {real_heap, 0},
                                    {c.bar_bytes, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}};
      // Type 0 is device-local only, on heap 0. Types 1 and 2 are host-visible and coherent, type
      // 2 also cached, both on heap 1. Type 3 is device-local and host-visible, on the BAR heap 2.
      const VkMemoryType types[] = {{kLocal, 0},
                                    {kHost, 1},
                                    {kHost | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1},
                                    {kLocal | kHost, 2}};
      VkPhysicalDeviceMemoryProperties2 memory2{
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
      vkGetPhysicalDeviceMemoryProperties2(instance.physical, &memory2);
      // The 1.0 query and the properties2 query must give the same layout.
      for (const VkPhysicalDeviceMemoryProperties& m :
           {instance.memory(), memory2.memoryProperties}) {
        ASSERT_EQ(m.memoryHeapCount, 3u);
        for (uint32_t i = 0; i < 3; ++i) {
          EXPECT_EQ(m.memoryHeaps[i].size, heaps[i].size) << i;
          EXPECT_EQ(m.memoryHeaps[i].flags, heaps[i].flags) << i;
        }
        ASSERT_EQ(m.memoryTypeCount, 4u);
        for (uint32_t i = 0; i < 4; ++i) {
          EXPECT_EQ(m.memoryTypes[i].propertyFlags, types[i].propertyFlags) << i;
          EXPECT_EQ(m.memoryTypes[i].heapIndex, types[i].heapIndex) << i;
        }
      }
      Device device(instance);
      ASSERT_EQ(device.result, VK_SUCCESS);
      VkBuffer buffer;
      ASSERT_EQ(device.create_buffer(&buffer), VK_SUCCESS);
      VkMemoryRequirements requirements;
      vkGetBufferMemoryRequirements(device.device, buffer, &requirements);
      // 0xf sets bits 0 to 3, so a buffer may use any of the four types.
      EXPECT_EQ(requirements.memoryTypeBits, 0xfu);
      vkDestroyBuffer(device.device, buffer, nullptr);
    });
  }
}

TEST(HarshDeviceTest, RunsOutOfTheBarHeapExactlyAtItsSize) {
  // A 4 MiB BAR heap: four 1 MiB blocks of type 3 fill it exactly, and then one more byte fails.
  in_child({{"PENDRAVEL_HARSH_MEMORY", "discrete"}, {"PENDRAVEL_HARSH_BAR_HEAP_MIB", "4"}}, [&] {
    constexpr VkDeviceSize kMiB = 1 << 20;
    Instance instance;
    Device device(instance);
    ASSERT_EQ(device.result, VK_SUCCESS);
    std::vector<VkDeviceMemory> blocks(4);
    for (VkDeviceMemory& block : blocks) ASSERT_EQ(device.allocate(3, kMiB, &block), VK_SUCCESS);
    VkDeviceMemory extra;
    EXPECT_EQ(device.allocate(3, 1, &extra), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // The other heaps are not the BAR heap's.
    EXPECT_EQ(device.allocate(1, kMiB, &extra), VK_SUCCESS);
    vkFreeMemory(device.device, extra, nullptr);
    // Freed memory is free again, to the byte.
    for (VkDeviceMemory block : blocks) vkFreeMemory(device.device, block, nullptr);
    // With the heap empty again, 4194305 bytes must fail and 4194304 bytes must succeed.
    EXPECT_EQ(device.allocate(3, 4 * kMiB + 1, &extra), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    ASSERT_EQ(device.allocate(3, 4 * kMiB, &extra), VK_SUCCESS);
    void* data = nullptr;
    // Writing the last byte, at offset 4194303, shows the whole allocation is mapped.
    ASSERT_EQ(vkMapMemory(device.device, extra, 0, VK_WHOLE_SIZE, 0, &data), VK_SUCCESS);
    static_cast<char*>(data)[4 * kMiB - 1] = 1;
    vkUnmapMemory(device.device, extra);
    vkFreeMemory(device.device, extra, nullptr);
  });
}

TEST(HarshDeviceTest, RefusesToMapDeviceOnlyMemory) {
  in_child(
      {{"PENDRAVEL_HARSH_MEMORY", "discrete"}},
      [&] {
        Instance instance;
        Device device(instance);
        ASSERT_EQ(device.result, VK_SUCCESS);
        // Type 0 has no HOST_VISIBLE bit, so its map must fail and produce the expected complaint.
        // Types 1 to 3 map, and their last byte, at 4095, is written.
        for (uint32_t type = 0; type < 4; ++type) {
          VkDeviceMemory memory;
          ASSERT_EQ(device.allocate(type, 4096, &memory), VK_SUCCESS);
          void* data = nullptr;
          EXPECT_EQ(vkMapMemory(device.device, memory, 0, VK_WHOLE_SIZE, 0, &data),
                    type == 0 ? VK_ERROR_MEMORY_MAP_FAILED : VK_SUCCESS)
              << type;
          if (type != 0) {
            static_cast<char*>(data)[4095] = 1;
            vkUnmapMemory(device.device, memory);
          }
          vkFreeMemory(device.device, memory, nullptr);
        }
        VkDeviceMemory memory;
        // Index 4 lies past the four reported types and must be refused.
        EXPECT_EQ(device.allocate(4, 4096, &memory), VK_ERROR_OUT_OF_DEVICE_MEMORY);
      },
      "harsh device: vkMapMemory: memory of type 0, which is not HOST_VISIBLE");
}

// The environment helper.

TEST(HarshDeviceEnvTest, PutsTheLayerBeforeTheLayersAlreadyAsked) {
  // This test runs in the test process itself, not a child, so it changes the real environment. It
  // copies the old value first, because setenv may invalidate the pointer getenv returned.
  const char* saved = std::getenv("VK_INSTANCE_LAYERS");
  std::string kept = saved ? saved : "";
  struct Case {
    const char* current;  // none: unset
    std::string expected;
  };
  // Unset gives the layer alone. Another layer gets the harsh layer put in front, joined with ':'.
  // A list that already starts with it is kept unchanged, not duplicated.
  const Case cases[] = {
      {nullptr, "VK_LAYER_PENDRAVEL_harsh_device"},
      {"VK_LAYER_KHRONOS_validation",
       "VK_LAYER_PENDRAVEL_harsh_device:VK_LAYER_KHRONOS_validation"},
      {"VK_LAYER_PENDRAVEL_harsh_device:VK_LAYER_KHRONOS_validation",
       "VK_LAYER_PENDRAVEL_harsh_device:VK_LAYER_KHRONOS_validation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current ? c.current : "unset");
    if (c.current) {
      setenv("VK_INSTANCE_LAYERS", c.current, 1);
    } else {
      unsetenv("VK_INSTANCE_LAYERS");
    }
    // The variables are returned as a map, and the test reads them from it.
    auto env = harsh_device_env({{"PENDRAVEL_HARSH_API_VERSION", "1.2"}});
    EXPECT_EQ(env["VK_INSTANCE_LAYERS"], c.expected);
    EXPECT_EQ(env["PENDRAVEL_HARSH_API_VERSION"], "1.2");
    // The layer path only has to begin with PENDRAVEL_HARSH_DEVICE_LAYER_DIR. More may follow.
    EXPECT_TRUE(env["VK_ADD_LAYER_PATH"].starts_with(PENDRAVEL_HARSH_DEVICE_LAYER_DIR));
  }
  // Puts back the value saved at the start, or the unset state.
  if (saved) {
    setenv("VK_INSTANCE_LAYERS", kept.c_str(), 1);
  } else {
    unsetenv("VK_INSTANCE_LAYERS");
  }
}

// Only "harsh device:" lines that are not active lines count. The last line shows that text before
// the marker is dropped and that a missing final newline is fine. Other lines are ignored.
TEST(HarshDeviceEnvTest, FindsTheComplaintsButNotTheActiveLines) {
  const std::string text =
      "harsh device: active (api 1.2)\n"
      "[error] something else\n"
      "harsh device: vkMapMemory: memory of type 0, which is not HOST_VISIBLE\n"
      "harsh device: active (no changes)\n"
      "prefix harsh device: vkCreateSampler: sampler 6 while maxSamplerAllocationCount is 5";
  EXPECT_EQ(harsh_device_complaints(text),
            (std::vector<std::string>{
                "harsh device: vkMapMemory: memory of type 0, which is not HOST_VISIBLE",
                "harsh device: vkCreateSampler: sampler 6 while maxSamplerAllocationCount is 5"}));
  // Text with only active lines has no complaints.
  EXPECT_TRUE(harsh_device_complaints("harsh device: active (api 1.1)\n").empty());
}

}  // namespace
}  // namespace pendravel::testing
