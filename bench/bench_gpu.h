#pragma once

// The device the GPU benchmarks share: Mesa's CPU driver here, the renderer's pipelines made
// once for the swapchain's format. The process ends with a message when there is no device.

#include <memory>

#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"

namespace pendravel::bench {

struct BenchGpu {
  std::shared_ptr<platform::gpu::Device> device;
  std::shared_ptr<platform::gpu::Queue> queue;
  std::shared_ptr<renderer::PipelineSet> pipelines;
};

// Made at the first call, from any benchmark of the program; kept until the process ends.
BenchGpu& bench_gpu();

}  // namespace pendravel::bench
