// GPU layer and renderer pipelines on the machine's driver (Mesa's CPU driver here):
// - one 1920x1080 offscreen frame of five (and of one) full-window textured quads with
//   premultiplied blending, from the first command to the finished frame; the second argument is
//   the number of distinct 1920x1080 pictures the quads show. On Mesa's CPU driver the frame's
//   cost is the driver's bilinear texel fetches: five quads of one picture cost what a plain
//   Vulkan program of the same draws costs, five different pictures about a third more (their
//   40 MB do not stay in the caches);
// - the upload of a 1944x1944 picture with try_create_texture_bind_group, until the GPU has it;
// - a fresh process of this program from its spawn to main (--exec-to-main): the dynamic
//   loader's and the static initialisers' share of a start;
// - a cold process from its start to create_pipelines done (the benchmark runs itself as a child
//   with --cold-start, which reports its phases).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_gpu.h"
#include "platform/gpu/gpu.h"
#include "renderer/pipelines.h"

namespace gpu = pendravel::platform::gpu;
namespace renderer = pendravel::renderer;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using Gpu = ::pendravel::bench::BenchGpu;
Gpu& shared_gpu() { return ::pendravel::bench::bench_gpu(); }

std::vector<uint8_t> picture_pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // Premultiplied, half transparent: blending has work to do.
    pixels[i] = static_cast<uint8_t>(i % 128);
    pixels[i + 1] = 64;
    pixels[i + 2] = 32;
    pixels[i + 3] = 128;
  }
  return pixels;
}

void BM_BlendedQuads1080p(benchmark::State& state) {
  Gpu& g = shared_gpu();
  constexpr uint32_t kWidth = 1920, kHeight = 1080;
  auto format = gpu::TextureFormat::Bgra8Unorm;
  auto pipelines = renderer::create_pipelines(*g.device, format).value();
  auto pixels = picture_pixels(kWidth, kHeight);
  std::vector<renderer::TextureBinding> layers;
  for (int i = 0; i < 5; ++i) {
    layers.push_back(renderer::try_create_texture_bind_group(*g.device, *g.queue,
                                                             {kWidth, kHeight, pixels}, "Layer", {})
                         .value());
  }
  gpu::TextureDescriptor desc;
  desc.label = "Frame";
  desc.size = {kWidth, kHeight, 1};
  desc.format = format;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto frame = *g.device->create_texture(desc);
  auto view = *frame->create_view();
  g.device->wait_idle();
  for (auto _ : state) {
    auto encoder = *g.device->create_command_encoder({"SvgClock Render Encoder"});
    {
      auto pass = encoder->begin_render_pass(
          {"SvgClock Render Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 1}}}});
      pass.set_vertex_buffer(0, pipelines->vertex_buffer);
      pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
      pass.set_pipeline(pipelines->static_pipeline);
      for (int64_t i = 0; i < state.range(0); ++i) {
        pass.set_bind_group(0, layers[i % state.range(1)].bind_group);
        pass.draw_indexed(6);
      }
    }
    auto commands = encoder->finish();
    if (!commands || !g.queue->submit(*commands)) state.SkipWithError("frame failed");
    g.device->wait_idle();
  }
}
// Process CPU time: the driver's rendering threads included.
BENCHMARK(BM_BlendedQuads1080p)
    ->Args({1, 1})
    ->Args({5, 5})
    ->Args({5, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Upload1944Picture(benchmark::State& state) {
  Gpu& g = shared_gpu();
  auto pixels = picture_pixels(1944, 1944);
  for (auto _ : state) {
    auto binding = renderer::try_create_texture_bind_group(*g.device, *g.queue,
                                                           {1944, 1944, pixels}, "Layer", {})
                       .value();
    g.device->wait_idle();
    benchmark::DoNotOptimize(binding);
  }
}
BENCHMARK(BM_Upload1944Picture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The child's side of the cold start: prints "exec-to-main adapter device pipelines first-draw",
// the first in milliseconds from the parent's spawn to main, the others in milliseconds since
// main. The driver compiles a pipeline's shaders for the machine at its first draw, so the first
// frame drawn with the Static pipeline is timed too.
int cold_start(Clock::time_point process_start, double exec_to_main_ms) {
  auto instance = gpu::Instance::create();
  auto adapter = instance->request_adapter({});
  if (!adapter) return 1;
  double instance_ms = ms_since(process_start);
  auto dq = (*adapter)->request_device({});
  if (!dq) return 1;
  double device_ms = ms_since(process_start);
  auto pipelines = renderer::create_pipelines(*dq->device, gpu::TextureFormat::Bgra8Unorm).value();
  double pipelines_ms = ms_since(process_start);
  auto pixels = picture_pixels(64, 64);
  auto layer = renderer::try_create_texture_bind_group(*dq->device, *dq->queue, {64, 64, pixels},
                                                       "Layer", {})
                   .value();
  gpu::TextureDescriptor desc;
  desc.label = "Frame";
  desc.size = {1920, 1080, 1};
  desc.format = gpu::TextureFormat::Bgra8Unorm;
  desc.usage = gpu::TextureUsage::RenderAttachment;
  auto frame = *dq->device->create_texture(desc);
  auto view = *frame->create_view();
  auto encoder = *dq->device->create_command_encoder({"Loading Encoder"});
  {
    auto pass = encoder->begin_render_pass(
        {"Loading Render Pass", {{view, gpu::LoadOp::Clear, {0.008, 0.008, 0.01, 1}}}});
    pass.set_vertex_buffer(0, pipelines->vertex_buffer);
    pass.set_index_buffer(pipelines->index_buffer, gpu::IndexFormat::Uint16);
    pass.set_pipeline(pipelines->static_pipeline);
    pass.set_bind_group(0, layer.bind_group);
    pass.draw_indexed(6);
  }
  if (!dq->queue->submit(*encoder->finish())) return 1;
  dq->device->wait_idle();
  double first_draw_ms = ms_since(process_start);
  std::printf("%f %f %f %f %f\n", exec_to_main_ms, instance_ms, device_ms, pipelines_ms,
              first_draw_ms);
  std::fflush(stdout);
  // The process ends here on purpose: the measurement is of the start.
  std::_Exit(0);
}

// The spawn time travels to the child in this variable, as nanoseconds of the monotonic clock
// (one clock for every process of the machine).
constexpr std::string_view kSpawnEnv = "PENDRAVEL_BENCH_SPAWN_NS";

// Milliseconds from the parent's spawn to `main_start`, or -1 when not spawned by this program.
double exec_to_main(Clock::time_point main_start) {
  const char* spawned = std::getenv(std::string(kSpawnEnv).c_str());
  if (!spawned) return -1;
  Clock::time_point spawn{Clock::duration{std::strtoll(spawned, nullptr, 10)}};
  return std::chrono::duration<double, std::milli>(main_start - spawn).count();
}

// Runs this program again with `flag` and returns what it printed; the child learns when it was
// spawned through kSpawnEnv.
std::optional<std::string> run_child(const char* flag) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe";
  std::string flag_text = flag;
  char* argv[] = {self.data(), flag_text.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with(kSpawnEnv)) env_text.emplace_back(*e);
  }
  // Taken last, just before the spawn.
  env_text.push_back(fmt::format("{}={}", kSpawnEnv, Clock::now().time_since_epoch().count()));
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// From the spawn of a fresh process of this program to its main: the dynamic loader mapping
// and relocating the libraries, and the static initialisers of everything linked in.
void BM_ExecToMain(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto out = run_child("--exec-to-main");
    double ms = 0;
    if (!out || std::sscanf(out->c_str(), "%lf", &ms) != 1) {
      state.SkipWithError("child");
      break;
    }
    total += ms;
  }
  state.counters["exec_to_main_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExecToMain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_ColdStartToPipelines(benchmark::State& state) {
  double exec = 0, instance = 0, device = 0, pipelines = 0, first_draw = 0;
  for (auto _ : state) {
    auto out = run_child("--cold-start");
    double e = 0, i = 0, d = 0, p = 0, f = 0;
    if (!out || std::sscanf(out->c_str(), "%lf %lf %lf %lf %lf", &e, &i, &d, &p, &f) != 5) {
      state.SkipWithError("child");
      break;
    }
    exec += e;
    instance += i;
    device += d;
    pipelines += p;
    first_draw += f;
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["exec_to_main_ms"] = exec / runs;
  state.counters["adapter_ms"] = instance / runs;
  state.counters["device_ms"] = device / runs;
  state.counters["pipelines_ms"] = pipelines / runs;
  state.counters["first_draw_ms"] = first_draw / runs;
}
BENCHMARK(BM_ColdStartToPipelines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  auto start = Clock::now();
  if (argc > 1 && std::strcmp(argv[1], "--exec-to-main") == 0) {
    std::printf("%f\n", exec_to_main(start));
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (argc > 1 && std::strcmp(argv[1], "--cold-start") == 0) {
    return cold_start(start, exec_to_main(start));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
