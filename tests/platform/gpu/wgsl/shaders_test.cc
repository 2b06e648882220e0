// The renderer's four shaders: parsed, translated and compiled to valid SPIR-V, both at build
// time (precompiled) and at run time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "crossfade_wgsl.h"
#include "dynamic_wgsl.h"
#include "fade_wgsl.h"
#include "platform/gpu/wgsl/precompiled.h"
#include "static_wgsl.h"
#include "test_util.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace pendravel::platform::gpu::wgsl {
namespace {

// The SPIR-V entry point: OpEntryPoint <model> <id> "main" ...
std::string entry_point_declaration(const std::vector<std::uint32_t>& words) {
  // Scanning starts at word 5, after the five-word SPIR-V header. Each instruction's first word
  // holds its word count in the high 16 bits and its opcode in the low 16.
  for (std::size_t i = 5; i < words.size();) {
    std::uint32_t count = words[i] >> 16;
    std::uint32_t opcode = words[i] & 0xffff;
    // A zero word count would never advance i, so the scan stops instead.
    if (count == 0) break;
    // OpEntryPoint's operands are the execution model, the function id and then the name, packed
    // as a NUL-terminated string starting at word 3.
    if (opcode == 15 && i + 3 < words.size()) {  // OpEntryPoint
      const char* name = reinterpret_cast<const char*>(&words[i + 3]);
      // Execution model 0 is Vertex; any other model is reported as Fragment, which covers the two
      // stages these shaders use. Only the first OpEntryPoint is returned.
      return std::string(words[i + 1] == 0 ? "Vertex " : "Fragment ") + name;
    }
    i += count;
  }
  // Returned when no OpEntryPoint is found, or when a count runs past the end of the words.
  return "none";
}

// file is the shader's name under PENDRAVEL_RENDERER_SHADER_DIR; precompiled_text is the copy of
// its source built into the test from the generated headers.
struct ShaderCase {
  const char* file;
  std::string_view precompiled_text;
};

// CompilesFromSeveralThreadsAtOnce maps thread i to kShaders[i % 4], so the order here also
// decides which shader each thread compiles.
const ShaderCase kShaders[] = {
    {"static.wgsl", pendravel::shaders::kStaticWgsl},
    {"dynamic.wgsl", pendravel::shaders::kDynamicWgsl},
    {"fade.wgsl", pendravel::shaders::kFadeWgsl},
    {"crossfade.wgsl", pendravel::shaders::kCrossfadeWgsl},
};

// The file on disk must equal the embedded text byte for byte, so a stale embedded copy fails
// here. The comparison of entry points is also order-sensitive: vs_main first, then fs_main.
TEST(RendererShaders, EachHasAVertexAndAFragmentEntryPoint) {
  for (const ShaderCase& c : kShaders) {
    SCOPED_TRACE(c.file);
    std::string source = read_file(std::string(PENDRAVEL_RENDERER_SHADER_DIR) + "/" + c.file);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(source, c.precompiled_text);
    auto entries = entry_points(source);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    std::vector<EntryPoint> expected = {{"vs_main", ShaderStage::Vertex},
                                        {"fs_main", ShaderStage::Fragment}};
    EXPECT_EQ(*entries, expected);
  }
}

// Whatever the WGSL entry point is called, the SPIR-V entry point must be named "main", with the
// stage taken from the WGSL.
TEST(RendererShaders, CompileAtRunTimeToValidSpirvNamedMain) {
  for (const ShaderCase& c : kShaders) {
    for (const char* entry : {"vs_main", "fs_main"}) {
      SCOPED_TRACE(std::string(c.file) + " " + entry);
      auto words = compile_at_run_time(c.precompiled_text, entry);
      ASSERT_TRUE(words.has_value()) << words.error();
      EXPECT_EQ(validate(*words), "");
      std::string expected = std::string(entry) == "vs_main" ? "Vertex main" : "Fragment main";
      EXPECT_EQ(entry_point_declaration(*words), expected);
    }
  }
}

// An unchanged runtime_compile_count shows that compile_to_spirv served the precompiled binary
// without running glslang.
TEST(RendererShaders, PrecompiledTextsNeedNoRunTimeCompile) {
  for (const ShaderCase& c : kShaders) {
    for (const char* entry : {"vs_main", "fs_main"}) {
      SCOPED_TRACE(std::string(c.file) + " " + entry);
      std::uint64_t before = runtime_compile_count();
      auto precompiled = compile_to_spirv(c.precompiled_text, entry);
      ASSERT_TRUE(precompiled.has_value()) << precompiled.error();
      EXPECT_EQ(runtime_compile_count(), before);
      // The build-time binary is what the run-time path makes of the same text.
      auto fresh = compile_at_run_time(c.precompiled_text, entry);
      ASSERT_TRUE(fresh.has_value());
      EXPECT_EQ(*precompiled, *fresh);
    }
  }
}

// Each Vulkan version gets the SPIR-V version it takes, precompiled, valid under its rules and
// refused under those of the version below where that version cannot take it.
TEST(RendererShaders, ArePrecompiledForTheSpirvVersionOfEachVulkanVersion) {
  // spirv_version is the header's version word, with the major version in bits 16 to 23 and the
  // minor in bits 8 to 15: 0x00010300 is SPIR-V 1.3, paired with Vulkan 1.1.
  struct Target {
    SpirvTarget target;
    std::uint32_t spirv_version;  // the header's version word
    const char* env;
    const char* older_env;  // too old for this SPIR-V; none for 1.1's
  };
  const Target targets[] = {
      {SpirvTarget::Vulkan1_1, 0x00010300u, "vulkan1.1", nullptr},
      {SpirvTarget::Vulkan1_2, 0x00010500u, "vulkan1.2", "vulkan1.1"},
      {SpirvTarget::Vulkan1_3, 0x00010600u, "vulkan1.3", "vulkan1.2"},
  };
  for (const ShaderCase& c : kShaders) {
    for (const char* entry : {"vs_main", "fs_main"}) {
      for (const Target& t : targets) {
        SCOPED_TRACE(std::string(c.file) + " " + entry + " " + t.env);
        std::uint64_t before = runtime_compile_count();
        auto words = compile_to_spirv(c.precompiled_text, entry, t.target);
        ASSERT_TRUE(words.has_value()) << words.error();
        EXPECT_EQ(runtime_compile_count(), before);
        // Word 1 is read next, so at least two words must exist.
        ASSERT_GT(words->size(), 1u);
        EXPECT_EQ((*words)[1], t.spirv_version);
        EXPECT_EQ(validate(*words, t.env), "");
        // The binary must be rejected under the next older Vulkan environment, which shows it
        // really uses the newer SPIR-V version.
        if (t.older_env) EXPECT_NE(validate(*words, t.older_env), "");
        auto fresh = compile_at_run_time(c.precompiled_text, entry, t.target);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_EQ(*words, *fresh);
      }
    }
  }
}

// The lookup of precompiled binaries matches on the exact text, so any change sends
// compile_to_spirv to glslang, and the counter rises by exactly one.
TEST(RendererShaders, AnyOtherTextIsCompiledAtRunTime) {
  // One space more: not the precompiled text, so glslang runs.
  std::string changed = std::string(pendravel::shaders::kStaticWgsl) + " ";
  std::uint64_t before = runtime_compile_count();
  auto words = compile_to_spirv(changed, "fs_main");
  ASSERT_TRUE(words.has_value()) << words.error();
  EXPECT_EQ(runtime_compile_count(), before + 1);
  EXPECT_EQ(validate(*words), "");
  // An entry point the text does not have is not found among the precompiled ones either.
  auto missing = compile_to_spirv(pendravel::shaders::kStaticWgsl, "main");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no entry point named 'main'");
}

// Covers every .wgsl file in the directory, not just the four in kShaders, and every entry point
// each one declares.
TEST(RendererShaders, TheRenderersOwnTextsCompileToValidSpirv) {
  std::filesystem::path dir(PENDRAVEL_RENDERER_SHADER_DIR);
  // The test is skipped rather than failed when the directory is absent; an existing directory
  // with no .wgsl files fails the final check instead.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no " << dir;
  int files = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (item.path().extension() != ".wgsl") continue;
    ++files;
    SCOPED_TRACE(item.path().string());
    std::string source = read_file(item.path().string());
    auto entries = entry_points(source);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    EXPECT_FALSE(entries->empty());
    for (const EntryPoint& entry : *entries) {
      SCOPED_TRACE(entry.name);
      auto words = compile_at_run_time(source, entry.name);
      ASSERT_TRUE(words.has_value()) << words.error();
      EXPECT_EQ(validate(*words), "");
    }
  }
  EXPECT_GT(files, 0);
}

// The interface the GPU layer binds: descriptor sets and bindings, locations, built-ins, and
// uniform member offsets (those of Transform and Fade are fixed byte formats of the renderer).
TEST(RendererShaders, InterfaceDecorations) {
  struct Case {
    const char* shader;
    const char* entry_point;
    const char* decorations;
  };
  // decorations() sorts its lines, so each expected block is written in sorted order, one
  // newline-ended line per decoration, with gl_PerVertex's lines left out.
  const Case cases[] = {
      {"static", "vs_main",
       R"(OpDecorate %wg_in_loc0 Location 0
OpDecorate %wg_in_loc1 Location 1
OpDecorate %wg_out_loc0 Location 0
)"},
      {"static", "fs_main",
       R"(OpDecorate %gl_FragCoord BuiltIn FragCoord
OpDecorate %t_sampler Binding 1
OpDecorate %t_sampler DescriptorSet 0
OpDecorate %t_texture Binding 0
OpDecorate %t_texture DescriptorSet 0
OpDecorate %wg_in_loc0 Location 0
OpDecorate %wg_out_loc0 Location 0
)"},
      {"dynamic", "vs_main",
       R"(OpDecorate %_ Binding 0
OpDecorate %_ DescriptorSet 1
OpDecorate %wg_block_transform Block
OpDecorate %wg_in_loc0 Location 0
OpDecorate %wg_in_loc1 Location 1
OpDecorate %wg_out_loc0 Location 0
OpMemberDecorate %Transform 0 ColMajor
OpMemberDecorate %Transform 0 MatrixStride 16
OpMemberDecorate %Transform 0 Offset 0
OpMemberDecorate %Transform 1 Offset 64
OpMemberDecorate %wg_block_transform 0 Offset 0
)"},
      {"dynamic", "fs_main",
       R"(OpDecorate %gl_FragCoord BuiltIn FragCoord
OpDecorate %t_sampler Binding 1
OpDecorate %t_sampler DescriptorSet 0
OpDecorate %t_texture Binding 0
OpDecorate %t_texture DescriptorSet 0
OpDecorate %wg_in_loc0 Location 0
OpDecorate %wg_out_loc0 Location 0
)"},
      {"fade", "vs_main",
       R"(OpDecorate %wg_in_loc0 Location 0
OpDecorate %wg_in_loc1 Location 1
)"},
      {"fade", "fs_main",
       R"(OpDecorate %_ Binding 0
OpDecorate %_ DescriptorSet 1
OpDecorate %from_texture Binding 0
OpDecorate %from_texture DescriptorSet 0
OpDecorate %gl_FragCoord BuiltIn FragCoord
OpDecorate %glyph_sampler Binding 2
OpDecorate %glyph_sampler DescriptorSet 0
OpDecorate %to_texture Binding 1
OpDecorate %to_texture DescriptorSet 0
OpDecorate %wg_block_fade Block
OpDecorate %wg_out_loc0 Location 0
OpMemberDecorate %Fade 0 Offset 0
OpMemberDecorate %Fade 1 Offset 16
OpMemberDecorate %Fade 2 Offset 32
OpMemberDecorate %wg_block_fade 0 Offset 0
)"},
      {"crossfade", "vs_main",
       R"(OpDecorate %gl_VertexIndex BuiltIn VertexIndex
)"},
      {"crossfade", "fs_main",
       R"(OpDecorate %_ Binding 1
OpDecorate %_ DescriptorSet 0
OpDecorate %gl_FragCoord BuiltIn FragCoord
OpDecorate %old_frame Binding 0
OpDecorate %old_frame DescriptorSet 0
OpDecorate %wg_block_opacity Block
OpDecorate %wg_out_loc0 Location 0
OpMemberDecorate %wg_block_opacity 0 Offset 0
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " " + c.entry_point);
    std::string_view text;
    // Finds the embedded text by file name. An unmatched name leaves text empty, and the compile
    // assertion below then fails.
    for (const ShaderCase& s : kShaders) {
      if (std::string_view(s.file) == std::string(c.shader) + ".wgsl") text = s.precompiled_text;
    }
    auto words = compile_to_spirv(text, c.entry_point);
    ASSERT_TRUE(words.has_value()) << words.error();
    EXPECT_EQ(decorations(*words), c.decorations);
  }
}

TEST(RendererShaders, CompilesFromSeveralThreadsAtOnce) {
  // Single-threaded baselines, one per shader, for comparison after the threads finish.
  std::vector<std::vector<std::uint32_t>> expected;
  for (const ShaderCase& c : kShaders) {
    auto words = compile_at_run_time(c.precompiled_text, "fs_main");
    ASSERT_TRUE(words.has_value()) << words.error();
    expected.push_back(*words);
  }
  // Four threads per shader, each writing only its own slot, so the threads share no writable
  // state.
  std::vector<std::vector<std::uint32_t>> results(std::size(kShaders) * 4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      // A changed text, so every thread runs glslang rather than the registry lookup.
      std::string text = std::string(kShaders[i % std::size(kShaders)].precompiled_text) + "\n";
      auto words = compile_to_spirv(text, "fs_main");
      // A failed compile leaves the slot empty, which then fails to match the baseline.
      if (words) results[i] = *words;
    });
  }
  // All threads must finish before the results are read.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(kShaders[i % std::size(kShaders)].file);
    // The baseline came from the unchanged text while the thread compiled the text with a trailing
    // newline; equality shows the extra newline does not change the output.
    EXPECT_EQ(results[i], expected[i % std::size(kShaders)]);
  }
}

}  // namespace
}  // namespace pendravel::platform::gpu::wgsl
