/*
 * Creates, at the first call, the GPU state that the benchmarks share: an instance, the default
 * adapter and device, and renderer pipelines for Bgra8Unorm. If there is no adapter or device, it
 * prints the error and exits.
 */
#include "bench_gpu.h"

#include <cstdio>
#include <cstdlib>

namespace pendravel::bench {

namespace gpu = platform::gpu;

BenchGpu& bench_gpu() {
  // The lambda runs only once. Every later call returns this same object.
  static BenchGpu g = [] {
    auto instance = gpu::Instance::create();
    auto adapter = instance->request_adapter({});
    if (!adapter) {
      std::fprintf(stderr, "no adapter: %s\n", adapter.error().c_str());
      std::exit(1);
    }
    auto dq = (*adapter)->request_device({});
    if (!dq) {
      std::fprintf(stderr, "no device: %s\n", dq.error().c_str());
      std::exit(1);
    }
    auto pipelines =
        renderer::create_pipelines(*dq->device, gpu::TextureFormat::Bgra8Unorm).value();
    return BenchGpu{dq->device, dq->queue, std::move(pipelines)};
  }();
  return g;
}

}  // namespace pendravel::bench
