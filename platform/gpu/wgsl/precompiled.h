#pragma once

// SPIR-V compiled at build time, and the run-time compile path it saves.
//
// The sources that pendravel_precompile_wgsl (CMake) generates register each entry point of
// their WGSL text here from a static initialiser; compile_to_spirv looks a text up here first.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace pendravel::platform::gpu::wgsl {

// Records the SPIR-V of one entry point of a WGSL text for `target`. The words must stay valid for
// the life of the process (they are static arrays of generated code); the text is copied.
// Thread-safe.
void register_precompiled(std::string_view source, std::string_view entry_point,
                          const std::uint32_t* words, std::size_t word_count,
                          SpirvTarget target = SpirvTarget::Vulkan1_3);

// Translates and compiles with shaderc, never consulting the registry; counts the call.
Result<std::vector<std::uint32_t>> compile_at_run_time(std::string_view source,
                                                       std::string_view entry_point,
                                                       SpirvTarget target = SpirvTarget::Vulkan1_3);

// How many run-time compiles this process has made, for tests of the precompiled path.
std::uint64_t runtime_compile_count();

}  // namespace pendravel::platform::gpu::wgsl
