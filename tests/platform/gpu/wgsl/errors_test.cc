// Bad WGSL is refused with "line:column: message", and no input crashes the front end.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crossfade_wgsl.h"
#include "dynamic_wgsl.h"
#include "fade_wgsl.h"
#include "platform/gpu/wgsl/precompiled.h"
#include "static_wgsl.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace pendravel::platform::gpu::wgsl {
namespace {

// Runs broken or mutated WGSL through the front end's calls (entry_points, translate_to_glsl,
// compile_to_spirv, compile_at_run_time) and checks that each text is refused with a "line:column:
// message" string or else translates. The first two tests are tables of a named source and its
// exact expected message, as in Case, whose name feeds SCOPED_TRACE. ReportLineAndColumn needs all
// three calls to agree. TranslationErrors covers texts that entry_points accepts but one entry
// point cannot be written out. The last two tests fuzz with fixed seeds, so the same texts come
// back on every run and a failure can be replayed.
struct Case {
  const char* name;
  std::string wgsl;
  const char* error;
};

// Appends `piece` n times; n of zero or less gives an empty string. "+1" repeated 300 times makes
// a 600-character chain of additions.
std::string repeated(std::string_view piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

// "struct S0 { m: S1 }" ... "struct S<n> { m: f32 }", one a line.
std::string nested_structs(int n) {
  // Each line names the next struct as its member's type, so n=100 gives 101 lines and a chain 101
  // structs deep that ends in f32.
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "struct S" + std::to_string(i) + " { m: S" + std::to_string(i + 1) + " }\n";
  return text + "struct S" + std::to_string(n) + " { m: f32 }\n";
}

// Columns are 1-based: in "  return colour;" the two spaces and "return " fill columns 1 to 9, so
// 'colour' starts at 10. In "deep nesting" the '(' run starts at column 11, so 1:75 is the 65th
// '('. In "structs nested too deeply", 64:17 is the type S64 on the line "struct S63 { m: S64 }".
// In the operator chain, '+' number k sits at column 10+2k, so 1:522 is the 256th '+'.
TEST(WgslErrors, ReportLineAndColumn) {
  // The bad array type has 1000 × 1000 = 1,000,000 scalars, above the 65536 in its message.
  const Case cases[] = {
      {"unknown identifier", "@fragment fn fs() -> @location(0) vec4f {\n  return colour;\n}\n",
       "2:10: unknown identifier 'colour'"},
      {"unknown function",
       "@fragment fn fs() -> @location(0) vec4f {\n  return vec4f(lerp(0.0, 1.0, 0.5));\n}\n",
       "2:16: unknown function 'lerp'"},
      {"let type mismatch", "fn f() {\n  let x: f32 = 1u;\n}\n",
       "2:16: cannot initialize 'x' of type 'f32' with 'u32'"},
      {"operator mismatch", "fn f(a: vec2f, b: vec3f) -> vec2f {\n  return a + b;\n}\n",
       "2:12: operator '+' cannot take 'vec2<f32>' and 'vec3<f32>'"},
      {"int and float", "fn f(a: i32, b: f32) -> f32 {\n  return b * a;\n}\n",
       "2:12: operator '*' cannot take 'f32' and 'i32'"},
      {"return mismatch", "fn f() -> vec4f {\n  return vec3f(1.0);\n}\n",
       "2:10: function 'f' returns 'vec4<f32>', found 'vec3<f32>'"},
      {"argument mismatch", "fn g(x: u32) {}\nfn f() {\n  g(1.5);\n}\n",
       "3:5: argument 1 of 'g' must be 'u32', found 'abstract-float'"},
      {"missing semicolon", "fn f() {\n  let x = 1.0\n  let y = 2.0;\n}\n",
       "2:14: expected ';' before 'let'"},
      {"missing semicolon at end", "const X = 1", "1:12: expected ';' before end of file"},
      {"unterminated block comment", "fn f() {}\n  /* a comment /* nested */\n",
       "2:3: unterminated block comment"},
      {"switch", "fn f(x: i32) {\n  switch x { default: {} }\n}\n",
       "2:3: 'switch' is not supported"},
      {"storage buffer", "@group(0) @binding(0) var<storage> data: array<f32>;\n",
       "1:36: address space 'storage' is not supported"},
      {"pointer", "fn f(p: ptr<function, f32>) {}\n", "1:9: pointers are not supported"},
      {"override", "override scale: f32 = 1.0;\n", "1:1: 'override' is not supported"},
      {"3d texture", "@group(0) @binding(0) var t: texture_3d<f32>;\n",
       "1:30: type 'texture_3d' is not supported"},
      {"compute", "@compute @workgroup_size(1) fn main() {}\n",
       "1:1: compute shaders are not supported"},
      {"swizzle", "fn f(v: vec2f) -> f32 {\n  return v.z;\n}\n",
       "2:12: swizzle 'z' is out of range for 'vec2<f32>'"},
      {"assign to let", "fn f() {\n  let x = 1;\n  x = 2;\n}\n",
       "3:3: cannot assign to 'x': it is not a variable"},
      {"missing return", "fn f(x: f32) -> f32 {\n  if (x > 0.0) { return x; }\n}\n",
       "1:4: function 'f' must end with a return statement"},
      {"break outside loop", "fn f() {\n  break;\n}\n", "2:3: 'break' outside a loop"},
      {"duplicate", "struct S { a: f32 }\nfn S() {}\n", "2:4: 'S' is already declared at 1:1"},
      {"no position",
       "@vertex fn vs(@location(0) p: vec4f) -> @location(0) vec4f {\n  return p;\n}\n",
       "1:12: vertex entry point 'vs' must return @builtin(position)"},
      {"builtin type", "@fragment fn fs(@builtin(position) p: vec2f) {}\n",
       "1:36: @builtin(position) must be 'vec4<f32>', found 'vec2<f32>'"},
      {"recursion",
       "fn f(x: i32) -> i32 {\n  return g(x);\n}\nfn g(x: i32) -> i32 {\n  return f(x);\n}\n",
       "1:4: function 'f' is recursive; WGSL does not allow recursion"},
      {"unexpected character", "fn f() {\n  let x = 1 $ 2;\n}\n", "2:13: unexpected character '$'"},
      {"non-ascii", "fn f() {\n  let \303\203\302\251 = 1;\n}\n", "2:7: unexpected byte 0xc3"},
      {"int too large", "const X = 99999999999999999999;\n",
       "1:11: integer literal '99999999999999999999' is too large"},
      {"i32 overflow", "fn f() -> i32 {\n  return 3000000000;\n}\n",
       "2:10: value 3000000000 does not fit in 'i32'"},
      {"mixing", "fn f(a: u32, b: u32) -> u32 {\n  return a & b | 1u;\n}\n",
       "2:16: '|' cannot follow '&' without parentheses"},
      {"chained comparison", "fn f(a: i32) -> bool {\n  return 0 < a < 2;\n}\n",
       "2:16: comparisons cannot be chained; add parentheses"},
      {"eof in block", "fn f() {\n  let x = 1;\n", "3:1: expected '}', found end of file"},
      {"bool in uniform", "@group(0) @binding(0) var<uniform> flag: bool;\n",
       "1:42: bool cannot be used in a uniform buffer"},
      {"builtin arity", "fn f(x: f32) -> f32 {\n  return clamp(x, 0.0);\n}\n",
       "2:10: 'clamp' takes 3 arguments, found 2"},
      {"builtin overload", "fn f(x: i32) -> i32 {\n  return sqrt(x);\n}\n",
       "2:10: no overload of 'sqrt' takes (i32)"},
      {"location twice", "@fragment fn fs(@location(0) a: f32, @location(0) b: f32) {}\n",
       "1:51: location 0 is used twice"},
      {"index out of bounds", "fn f(v: vec3f) -> f32 {\n  return v[3];\n}\n",
       "2:12: index 3 is out of bounds for 'vec3<f32>'"},
      {"condition not bool", "fn f(x: i32) {\n  if (x) {}\n}\n",
       "2:7: an if condition must be bool, found 'i32'"},
      {"division by zero const", "const X = 1 / 0;\n",
       "1:13: division by zero in a constant expression"},
      {"missing group", "var t: texture_2d<f32>;\n", "1:5: resource 't' needs @group and @binding"},
      {"leading zero", "const X = 012;\n", "1:11: integer literal '012' has a leading zero"},
      {"loop variable redeclared",
       "fn f() {\n  for (var i = 0; i < 2; i++) {\n    let i = 5;\n  }\n}\n",
       "3:9: redeclaring the loop variable 'i' in the loop body is not supported"},
      {"texture offset not constant",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\nfn "
       "f(o: vec2i) -> vec4f {\n  return textureSample(t, s, vec2f(0.5), o);\n}\n",
       "4:42: a texture offset must be a constant expression"},
      {"private without address space", "var x: f32;\n",
       "1:5: variable 'x' needs an address space, such as var<uniform> or var<private>"},
      {"uniform mat2x2", "@group(0) @binding(0) var<uniform> m: mat2x2f;\n",
       "1:39: 'mat2x2<f32>' in a uniform buffer is not supported"},
      {"uniform scalar array", "@group(0) @binding(0) var<uniform> a: array<f32, 4>;\n",
       "1:39: 'array<f32, 4>' in a uniform buffer needs 16-byte aligned elements"},
      {"assign to swizzle", "fn f() {\n  var v = vec2f();\n  v.xy = vec2f(1.0);\n}\n",
       "3:5: cannot assign to a swizzle of several components"},
      {"call a local", "fn f() {\n  let g = 1;\n  g();\n}\n", "3:3: 'g' is not a function"},
      {"void in expression", "fn g() {}\nfn f() {\n  let x = g();\n}\n",
       "3:11: 'g' returns no value"},
      {"negate u32", "fn f(x: u32) -> u32 {\n  return -x;\n}\n", "2:10: cannot negate 'u32'"},
      {"missing paren", "fn f() {\n  let x = (1 + 2;\n}\n", "2:17: expected ')', found ';'"},
      {"member of scalar", "fn f(x: f32) -> f32 {\n  return x.x;\n}\n",
       "2:12: 'f32' has no member 'x'"},
      {"deep nesting", "const X = " + std::string(300, '(') + "1" + std::string(300, ')') + ";",
       "1:75: nesting is too deep"},
      {"structs nested too deeply", nested_structs(100),
       "64:17: declarations are nested too deeply"},
      {"operator chain too long", "const X = 1" + repeated("+1", 300) + ";",
       "1:522: expression is too deeply nested"},
      {"type too large", "@fragment fn fs() {\n  var a: array<array<f32, 1000>, 1000>;\n}\n",
       "2:10: 'array<array<f32, 1000>, 1000>' is too large: more than 65536 scalars"},
  };
  // Every case goes to all three calls with entry point "fs", even sources with no such function,
  // so the expected message must come before any entry point is looked up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = entry_points(c.wgsl);
    // An ASSERT ends the whole test, so the first case that is wrongly accepted hides any cases
    // after it; SCOPED_TRACE names that case.
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error(), c.error);
    // The other entry points of the API report the same error.
    auto glsl = translate_to_glsl(c.wgsl, "fs");
    // translate_to_glsl must give the identical string, not just fail.
    ASSERT_FALSE(glsl.has_value());
    EXPECT_EQ(glsl.error(), c.error);
    // compile_to_spirv is held to the same exact message.
    auto spirv = compile_to_spirv(c.wgsl, "fs");
    ASSERT_FALSE(spirv.has_value());
    EXPECT_EQ(spirv.error(), c.error);
  }
}

// Errors found while one entry point is written out: those that depend on its stage, and
// constants that would grow too large when written out where they are used.
TEST(WgslErrors, TranslationErrors) {
  // "const C1 = C0 + C0;" ...: a text that doubles with each constant when written out.
  std::string doubling = "const C0 = vec2(1.0, 2.0);\n";
  // C0 is a two-component vector and each next constant adds the one before to itself, so writing
  // C40 out where it is used would repeat C0's text 2^40 times.
  for (int i = 0; i < 40; ++i) {
    doubling += "const C" + std::to_string(i + 1) + " = C" + std::to_string(i) + " + C" +
                std::to_string(i) + ";\n";
  }
  // The fragment entry point uses C40, so translating it means writing out the whole doubling
  // chain.
  doubling += "@fragment fn fs() -> @location(0) vec4f {\n  return vec4f(C40, 0.0, 1.0);\n}\n";
  // Entry point names are part of the case because these errors depend on which function is
  // written out.
  struct StageCase {
    const char* name;
    const char* wgsl;
    const char* entry_point;
    const char* error;
  };
  // In the third case, 3:12 is the first 'C1' on the line "const C2 = C1 + C1;".
  const StageCase cases[] = {
      {"discard in a vertex shader",
       "fn helper() {\n  discard;\n}\n@vertex fn vs() -> @builtin(position) vec4f {\n"
       "  helper();\n  return vec4f();\n}\n@fragment fn fs() {\n  helper();\n}\n",
       "vs", "2:3: 'discard' is only allowed in fragment shaders"},
      {"implicit derivatives in a vertex shader",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "@vertex fn vs() -> @builtin(position) vec4f {\n"
       "  return textureSample(t, s, vec2f(0.5));\n}\n",
       "vs", "4:10: 'textureSample' is only allowed in fragment shaders"},
      {"constants doubling forty times", doubling.c_str(), "fs",
       "3:12: constant expressions are too large"},
  };
  // doubling.c_str() stays valid here because `doubling` lives until the end of the test.
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // entry_points must accept each text, so the error can come only from writing out the named
    // entry point.
    ASSERT_TRUE(entry_points(c.wgsl).has_value());
    // Only the named entry point is translated; the last line of the test shows that "fs" of the
    // first module, which calls the same helper, still translates.
    auto glsl = translate_to_glsl(c.wgsl, c.entry_point);
    ASSERT_FALSE(glsl.has_value());
    EXPECT_EQ(glsl.error(), c.error);
  }
  // The fragment entry point of the first module may discard.
  EXPECT_TRUE(translate_to_glsl(cases[0].wgsl, "fs").has_value());
}

// Mutations of the renderer's shaders: every text must be refused with a positioned message or
// translate to GLSL that glslang accepts; nothing may crash or hang.
TEST(WgslErrors, MutatedShadersNeverCrash) {
  // Each of the four renderer shaders is the starting point of every fourth round.
  const std::string_view shaders[] = {
      pendravel::shaders::kStaticWgsl, pendravel::shaders::kDynamicWgsl,
      pendravel::shaders::kFadeWgsl, pendravel::shaders::kCrossfadeWgsl};
  // The pieces are tokens and comment markers, for edits that the parser has to take apart.
  const std::string_view pieces[] = {"(",   ")",  "{",     "}",   ";",   ",",    ".",
                                     "<",   ">",  "@",     "*",   "-",   "1",    "1u",
                                     "0.5", "x",  "vec2f", "let", "var", "fn",   "if",
                                     "/*",  "*/", "//",    "\n",  "\0",  "\xff", "return"};
  // A fixed seed makes the 4000 mutated texts the same on every run.
  std::mt19937 random(1234);
  int accepted = 0;
  int compiled = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text(shaders[round % 4]);
    // One to three edits per text; the loop stops early if erasing has emptied the text, since
    // `random() % text.size()` needs a non-empty text.
    int edits = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < edits && !text.empty(); ++i) {
      std::size_t at = random() % text.size();
      // The four edits: erase 1 to 8 characters (erase stops at the end), insert a piece,
      // overwrite one byte with any value, or copy a piece of up to 15 characters from elsewhere
      // in the text.
      switch (random() % 4) {
        case 0:
          text.erase(at, 1 + random() % 8);
          break;
        case 1:
          text.insert(at, pieces[random() % std::size(pieces)]);
          break;
        case 2:
          text[at] = static_cast<char>(random() % 256);
          break;
        default:
          text.insert(at, text.substr(random() % text.size(), random() % 16));
          break;
      }
    }
    // The full mutated text goes into the trace, so a failing input shows in the output.
    SCOPED_TRACE(text);
    auto entries = entry_points(text);
    if (!entries) {
      // "line:column: message"
      const std::string& e = entries.error();
      // Only the shape is checked: a colon that is not the first character, then ": " further on.
      // For "2:10: unknown…", the colon is at index 1 and ": " at index 4. The numbers themselves
      // are not parsed.
      std::size_t colon = e.find(':');
      ASSERT_NE(colon, std::string::npos) << e;
      ASSERT_GT(colon, 0u) << e;
      ASSERT_NE(e.find(": ", colon + 1), std::string::npos) << e;
      continue;
    }
    ++accepted;
    // Every entry point of an accepted text must translate; entry_points accepting a text while
    // translation refuses it fails the test.
    for (const EntryPoint& entry : *entries) {
      auto glsl = translate_to_glsl(text, entry.name);
      ASSERT_TRUE(glsl.has_value()) << glsl.error();
      // Compiling costs milliseconds; a sample of the accepted texts is enough.
      if (accepted % 8 == 0) {
        auto words = compile_at_run_time(text, entry.name);
        ASSERT_TRUE(words.has_value()) << words.error();
        ++compiled;
      }
    }
  }
  // Both counts must be above zero, so the test fails if the mutations never leave a valid shader
  // or the sample never reaches a compile.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(compiled, 0);
}

// Texts are 0 to 199 random bytes, the empty text included, made from seed 99. Any crash fails the
// test, and a text that entry_points accepts must translate for each of its entry points.
TEST(WgslErrors, RandomBytesNeverCrash) {
  std::mt19937 random(99);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    auto entries = entry_points(text);
    if (entries) {
      for (const EntryPoint& entry : *entries) {
        EXPECT_TRUE(translate_to_glsl(text, entry.name).has_value());
      }
    }
  }
}

}  // namespace
}  // namespace pendravel::platform::gpu::wgsl
