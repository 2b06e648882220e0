/*
 * Public face of the WGSL front end. Every path parses and checks the full text through
 * parse_and_check, then finds the entry point and writes its GLSL. compile_to_spirv first looks in
 * a process-wide registry filled by register_precompiled, under its mutex, and otherwise falls
 * back to compile_at_run_time. That path hands the GLSL to one shared shaderc compiler and bumps
 * an atomic counter that tests can read.
 */
#include "platform/gpu/wgsl/wgsl.h"

#include <fmt/format.h>
#include <shaderc/shaderc.h>

#include <atomic>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "platform/gpu/wgsl/checker.h"
#include "platform/gpu/wgsl/glsl_writer.h"
#include "platform/gpu/wgsl/parser.h"
#include "platform/gpu/wgsl/precompiled.h"

namespace pendravel::platform::gpu::wgsl {

namespace {

// Relaxed ordering is enough, since the value is only a tally read on its own.
std::atomic<std::uint64_t> g_runtime_compiles{0};

struct Registry {
  std::mutex mutex;
  // Key: the whole WGSL text, a NUL byte, the entry point name, a NUL byte, the target.
  std::map<std::string, std::span<const std::uint32_t>, std::less<>> binaries;
};

// Built on first use, so registrations from static initialisers of any object file find it.
Registry& registry() {
  // A function-local static is initialised once, even with concurrent first calls.
  static Registry* r = new Registry;  // never destroyed: registrations may outlive main()
  return *r;
}

// The NUL separators keep ("ab", "c") and ("a", "bc") apart when neither part holds a NUL byte.
// The target becomes a single digit, its enumerator index, so Vulkan1_3 ends the key with '2'. The
// reserve is the exact final length.
std::string registry_key(std::string_view source, std::string_view entry_point,
                         SpirvTarget target) {
  std::string key;
  key.reserve(source.size() + entry_point.size() + 3);
  key.append(source);
  key.push_back('\0');
  key.append(entry_point);
  key.push_back('\0');
  key.push_back(static_cast<char>('0' + static_cast<int>(target)));
  return key;
}

shaderc_env_version env_version(SpirvTarget target) {
  switch (target) {
    case SpirvTarget::Vulkan1_1:
      return shaderc_env_version_vulkan_1_1;
    case SpirvTarget::Vulkan1_2:
      return shaderc_env_version_vulkan_1_2;
    case SpirvTarget::Vulkan1_3:
      return shaderc_env_version_vulkan_1_3;
  }
  return shaderc_env_version_vulkan_1_3;
}

Result<Module> parse_and_check(std::string_view source) {
  Module module = PENDRAVEL_TRY(parse(source));
  PENDRAVEL_TRY_VOID(check(module));
  return module;
}

// Functions with Stage::None are helpers and cannot be chosen. When names repeat, the first entry
// point in source order wins.
Result<const FnDecl*> find_entry(const Module& module, std::string_view name) {
  for (const auto& f : module.functions) {
    if (f->name == name && f->stage != FnDecl::Stage::None) return f.get();
  }
  return fail(fmt::format("no entry point named '{}'", name));
}

// One compiler for the process: shaderc allows concurrent compiles on it, and its start-up is
// the expensive part.
shaderc_compiler_t compiler() {
  static shaderc_compiler_t c = shaderc_compiler_initialize();
  return c;
}

}  // namespace

Result<std::vector<EntryPoint>> entry_points(std::string_view source) {
  Module module = PENDRAVEL_TRY(parse_and_check(source));
  std::vector<EntryPoint> result;
  for (const auto& f : module.functions) {
    if (f->stage == FnDecl::Stage::None) continue;
    // Any staged function that is not a vertex entry point is reported as a fragment entry point.
    result.push_back(
        {f->name, f->stage == FnDecl::Stage::Vertex ? ShaderStage::Vertex : ShaderStage::Fragment});
  }
  return result;
}

Result<std::string> translate_to_glsl(std::string_view source, std::string_view entry_point) {
  Module module = PENDRAVEL_TRY(parse_and_check(source));
  const FnDecl* entry = PENDRAVEL_TRY(find_entry(module, entry_point));
  return write_glsl(module, *entry);
}

Result<std::vector<std::uint32_t>> compile_at_run_time(std::string_view source,
                                                       std::string_view entry_point,
                                                       SpirvTarget target) {
  Module module = PENDRAVEL_TRY(parse_and_check(source));
  const FnDecl* entry = PENDRAVEL_TRY(find_entry(module, entry_point));
  std::string glsl = PENDRAVEL_TRY(write_glsl(module, *entry));
  // Counted only after translation succeeds and before shaderc runs, so parse and check errors are
  // not counted but shaderc failures are.
  g_runtime_compiles.fetch_add(1, std::memory_order_relaxed);

  shaderc_compiler_t c = compiler();
  // The static is never retried, so a failed initialisation makes every later run-time compile
  // fail here.
  if (c == nullptr) return fail("the shader compiler could not be initialised");
  shaderc_compile_options_t options = shaderc_compile_options_initialize();
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, env_version(target));
  shaderc_compile_options_set_source_language(options, shaderc_source_language_glsl);
  bool vertex = entry->stage == FnDecl::Stage::Vertex;
  // The name, for example "vs_main.vert", only labels shaderc's messages. The SPIR-V entry point
  // is always "main".
  std::string file_name = fmt::format("{}.{}", entry_point, vertex ? "vert" : "frag");
  shaderc_compilation_result_t result = shaderc_compile_into_spv(
      c, glsl.data(), glsl.size(), vertex ? shaderc_vertex_shader : shaderc_fragment_shader,
      file_name.c_str(), "main", options);
  // The options are only needed during the compile call, so they are released before the result is
  // inspected.
  shaderc_compile_options_release(options);
  if (result == nullptr) return fail("the shader compiler failed to run");
  Result<std::vector<std::uint32_t>> out;
  if (shaderc_result_get_compilation_status(result) != shaderc_compilation_status_success) {
    // The checker accepts only what the writer can express, so this is a bug of the front end;
    // the GLSL is included to make it diagnosable.
    out = fail(fmt::format("internal error: the GLSL for entry point '{}' does not compile: {}\n{}",
                           entry_point, shaderc_result_get_error_message(result), glsl));
  } else {
    const auto* bytes = reinterpret_cast<const unsigned char*>(shaderc_result_get_bytes(result));
    std::size_t length = shaderc_result_get_length(result);
    // Any trailing bytes beyond a multiple of four are dropped. memcpy sidesteps the alignment of
    // shaderc's byte buffer.
    std::vector<std::uint32_t> words(length / 4);
    std::memcpy(words.data(), bytes, words.size() * 4);
    out = std::move(words);
  }
  // The result is released on both branches. `out` already holds its own copy of the words or the
  // message.
  shaderc_result_release(result);
  return out;
}

Result<std::vector<std::uint32_t>> compile_to_spirv(std::string_view source,
                                                    std::string_view entry_point,
                                                    SpirvTarget target) {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The key copies the whole source text on every lookup.
    auto it = r.binaries.find(registry_key(source, entry_point, target));
    if (it != r.binaries.end()) {
      // The caller gets its own copy, because the registered words are shared and read-only.
      return std::vector<std::uint32_t>(it->second.begin(), it->second.end());
    }
  }
  // Runs after the lock's scope has closed, so slow compiles never hold the registry mutex.
  return compile_at_run_time(source, entry_point, target);
}

void register_precompiled(std::string_view source, std::string_view entry_point,
                          const std::uint32_t* words, std::size_t word_count, SpirvTarget target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Assignment through operator[] lets a later registration with the same text, entry point and
  // target replace an earlier one.
  r.binaries[registry_key(source, entry_point, target)] =
      std::span<const std::uint32_t>(words, word_count);
}

std::uint64_t runtime_compile_count() { return g_runtime_compiles.load(std::memory_order_relaxed); }

}  // namespace pendravel::platform::gpu::wgsl
