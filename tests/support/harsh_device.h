#pragma once

// The environment that puts the harsh device (the tests' Vulkan layer, support/harsh_device/)
// between a program and the driver, with its settings: the PENDRAVEL_HARSH_* variables, e.g.
//
//   RunOptions options;
//   options.env = harsh_device_env({{"PENDRAVEL_HARSH_API_VERSION", "1.2"}});
//
// The loader reads these variables when an instance is created: a process of the test's own
// sets them before its first vkCreateInstance (set_harsh_device_env), or a child gets them.
// The layer writes "harsh device: active (<settings>)" to the standard error stream at each
// instance creation, and one line "harsh device: <what>" for every rule of the emulated device
// the program breaks (harsh_device_complaints finds those).

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pendravel::testing {

inline constexpr const char* kHarshDeviceLayer = "VK_LAYER_PENDRAVEL_harsh_device";

// VK_ADD_LAYER_PATH and VK_INSTANCE_LAYERS (each joined with this process's own value, if
// any) and the given settings.
std::map<std::string, std::string> harsh_device_env(
    const std::map<std::string, std::string>& settings = {});

// Sets harsh_device_env(settings) in this process, and unsets every PENDRAVEL_HARSH_* variable
// that `settings` does not name.
void set_harsh_device_env(const std::map<std::string, std::string>& settings = {});

// The layer's lines in `text` other than its "active" lines.
std::vector<std::string> harsh_device_complaints(std::string_view text);

}  // namespace pendravel::testing
