// What the parser decides: which words may be names, and the fixed words of attributes and
// address spaces, each refused with its line and column.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/gpu/wgsl/precompiled.h"
#include "platform/gpu/wgsl/wgsl.h"

namespace pendravel::platform::gpu::wgsl {
namespace {

// The text with every '@@' replaced by the word.
std::string with_word(std::string_view text, std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "@@") {
      out += word;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every place a name is declared or used, with where the word starts and what the parser
// expected there.
struct NamePosition {
  const char* name;
  const char* wgsl;
  const char* at;
  const char* expected;
};

const NamePosition kNamePositions[] = {
    {"let", "fn f() {\n  let @@ = 1;\n}\n", "2:7", "a variable name"},
    {"var", "fn f() {\n  var @@ = 1;\n}\n", "2:7", "a variable name"},
    {"local const", "fn f() {\n  const @@ = 1;\n}\n", "2:9", "a variable name"},
    {"loop variable", "fn f() {\n  for (var @@ = 0; ; ) {\n    break;\n  }\n}\n", "2:12",
     "a variable name"},
    {"module const", "const @@ = 1;\n", "1:7", "a constant name"},
    {"module var", "var<private> @@: f32;\n", "1:14", "a variable name"},
    {"resource", "@group(0) @binding(0) var @@: sampler;\n", "1:27", "a variable name"},
    {"fn", "fn @@() {}\n", "1:4", "a function name"},
    {"struct", "struct @@ {\n  a: f32,\n}\n", "1:8", "a struct name"},
    {"param", "fn f(x: f32, @@: f32) {}\n", "1:14", "a parameter name"},
    {"member", "struct S {\n  a: f32,\n  @@: f32,\n}\n", "3:3", "a member name"},
    {"type", "fn f() {\n  var x: @@;\n}\n", "2:10", "a type"},
    {"template argument", "fn f() {\n  var x: vec2<@@>;\n}\n", "2:15", "a type"},
    {"value", "fn f() -> i32 {\n  return @@;\n}\n", "2:10", "an expression"},
    {"callee", "fn f() -> i32 {\n  return @@(1);\n}\n", "2:10", "an expression"},
    {"member access", "fn f(v: vec2f) -> f32 {\n  return v.@@;\n}\n", "2:12", "a member name"},
};

TEST(WgslNames, ReservedWordsAreRefusedAsNamesWhereverTheyStand) {
  // A few of WGSL's reserved words: borrowed from other languages, of both cases, and those only
  // some editions of WGSL reserve.
  const char* words[] = {"from", "type", "new",    "self",          "Self",
                         "NULL", "mod",  "target", "binding_array", "noncoherent"};
  for (const char* word : words) {
    for (const NamePosition& p : kNamePositions) {
      std::string wgsl = with_word(p.wgsl, word);
      SCOPED_TRACE(wgsl);
      std::string error =
          std::string(p.at) + ": expected " + p.expected + ", found reserved word '" + word + "'";
      auto entries = entry_points(wgsl);
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error(), error);
      auto spirv = compile_to_spirv(wgsl, "fs");
      ASSERT_FALSE(spirv.has_value());
      EXPECT_EQ(spirv.error(), error);
    }
  }
}

TEST(WgslNames, KeywordsAreRefusedAsNamesWhereverTheyStand) {
  // Keywords that start no statement or expression of their own where these names stand.
  const char* words[] = {"loop", "override", "enable", "alias", "diagnostic", "requires"};
  for (const char* word : words) {
    for (const NamePosition& p : kNamePositions) {
      std::string wgsl = with_word(p.wgsl, word);
      SCOPED_TRACE(wgsl);
      auto entries = entry_points(wgsl);
      ASSERT_FALSE(entries.has_value());
      EXPECT_EQ(entries.error(),
                std::string(p.at) + ": expected " + p.expected + ", found keyword '" + word + "'");
    }
  }
}

// Words that are not reserved may be names, even when they spell a reserved word in part, in
// another case, or a word that has a meaning only inside an attribute or a template list.
TEST(WgslNames, OtherWordsAreNames) {
  const char* words[] = {"from_texel", "types",   "self_",   "Type", "New",      "in",
                         "out",        "uniform", "storage", "read", "position", "flat",
                         "sample",     "input",   "vertex",  "mat"};
  // The word as a struct member, a function, a parameter, a let and a var.
  const std::string_view wgsl =
      "struct S {\n  @@: f32,\n}\n"
      "fn @@(x: S) -> f32 {\n  let @@ = x.@@;\n  return @@;\n}\n"
      "fn g(@@: f32) -> f32 {\n  return @@;\n}\n"
      "@fragment fn fs(@location(0) p: f32) -> @location(0) vec4f {\n"
      "  let r = @@(S(p));\n  var @@ = S(g(r));\n  return vec4f(@@.@@);\n}\n";
  for (const char* word : words) {
    std::string text = with_word(wgsl, word);
    SCOPED_TRACE(text);
    auto entries = entry_points(text);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    auto words_out = compile_at_run_time(text, "fs");
    EXPECT_TRUE(words_out.has_value()) << words_out.error();
  }
}

struct Case {
  const char* name;
  const char* wgsl;
  const char* error;
};

// The words of @builtin, @interpolate and var<...> are decided once, where they are read; an
// unknown word is refused there, a known one outside the subset where it is used.
TEST(WgslParser, FixedWordsAreCheckedWhereTheyStand) {
  const Case cases[] = {
      {"misspelt built-in value", "@fragment fn fs(@builtin(positon) p: vec4f) {}\n",
       "1:26: unknown built-in value 'positon'"},
      {"built-in value outside the subset", "@fragment fn fs(@builtin(sample_index) i: u32) {}\n",
       "1:40: @builtin(sample_index) is not supported as a fragment shader input"},
      {"built-in value of the other stage",
       "@vertex fn vs(@builtin(front_facing) f: bool) -> @builtin(position) vec4f {\n"
       "  return vec4f();\n}\n",
       "1:38: @builtin(front_facing) is not supported as a vertex shader input"},
      {"built-in value without a name", "@fragment fn fs(@builtin() p: vec4f) {}\n",
       "1:17: attribute '@builtin' needs a name as argument 1"},
      {"built-in value that is a number", "@fragment fn fs(@builtin(0) p: vec4f) {}\n",
       "1:17: attribute '@builtin' needs a name as argument 1"},
      {"two built-in values", "@fragment fn fs(@builtin(position, front_facing) p: vec4f) {}\n",
       "1:17: attribute '@builtin' has too many arguments"},
      {"unknown interpolation type",
       "@fragment fn fs(@location(0) @interpolate(smooth) x: f32) {}\n",
       "1:30: unknown interpolation type 'smooth'"},
      {"unknown interpolation sampling",
       "@fragment fn fs(@location(0) @interpolate(linear, middle) x: f32) {}\n",
       "1:30: unknown interpolation sampling 'middle'"},
      {"three interpolation words",
       "@fragment fn fs(@location(0) @interpolate(linear, center, flat) x: f32) {}\n",
       "1:30: attribute '@interpolate' has too many arguments"},
      {"interpolation outside an entry point", "fn f(@interpolate(flat) x: f32) {}\n",
       "1:25: only entry point parameters take @location or @builtin"},
      {"misspelt address space", "var<privat> x: f32;\n", "1:5: unknown address space 'privat'"},
      {"workgroup", "var<workgroup> x: f32;\n", "1:16: address space 'workgroup' is not supported"},
      {"function at module scope", "var<function> x: f32;\n",
       "1:15: address space 'function' is not supported"},
      {"access mode of a uniform", "@group(0) @binding(0) var<uniform, read> u: vec4f;\n",
       "1:36: address space 'uniform' takes no access mode"},
      {"unknown access mode", "@group(0) @binding(0) var<storage, readwrite> u: vec4f;\n",
       "1:36: unknown access mode 'readwrite'"},
      {"storage", "@group(0) @binding(0) var<storage, read> u: vec4f;\n",
       "1:42: address space 'storage' is not supported"},
      {"private local", "fn f() {\n  var<private> x: f32;\n}\n",
       "2:7: a local variable cannot be in address space 'private'"},
      {"misspelt local address space", "fn f() {\n  var<funtion> x: f32;\n}\n",
       "2:7: unknown address space 'funtion'"},
      {"group on a private variable", "@group(0) var<private> x: f32;\n",
       "1:24: variable 'x' in address space 'private' takes no @group or @binding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = entry_points(c.wgsl);
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error(), c.error);
  }
}

// Messages that name an operator or an assignment form spell it as the text does.
TEST(WgslParser, OperatorsAreNamedAsWritten) {
  const Case cases[] = {
      {"shift of a float", "fn f(a: f32) -> f32 {\n  return a << 1u;\n}\n",
       "2:12: operator '<<' cannot take 'f32' and 'u32'"},
      {"remainder of bools", "fn f(a: bool) -> bool {\n  return a % a;\n}\n",
       "2:12: operator '%' cannot take 'bool' and 'bool'"},
      {"ordering of bools", "fn f(a: bool) -> bool {\n  return a >= a;\n}\n",
       "2:12: operator '>=' cannot take 'bool' and 'bool'"},
      {"xor of bools", "fn f(a: bool) -> bool {\n  return a ^ a;\n}\n",
       "2:12: operator '^' cannot take 'bool' and 'bool'"},
      {"logical and of integers", "fn f(a: i32) -> bool {\n  return a && a;\n}\n",
       "2:12: operator '&&' cannot take 'i32' and 'i32'"},
      {"not of a float", "fn f(a: f32) -> bool {\n  return !a;\n}\n",
       "2:10: '!' needs bool, found 'f32'"},
      {"complement of a float", "fn f(a: f32) -> f32 {\n  return ~a;\n}\n",
       "2:10: '~' needs an integer, found 'f32'"},
      {"compound assignment changing the type", "fn f() {\n  var v = 1.0;\n  v *= vec2f(1.0);\n}\n",
       "3:5: '*=' of 'f32' and 'vec2<f32>' gives 'vec2<f32>', not 'f32'"},
      {"compound shift of a float", "fn f() {\n  var v = 1.0;\n  v >>= 1u;\n}\n",
       "3:5: operator '>>' cannot take 'f32' and 'u32'"},
      {"assignment of another type", "fn f() {\n  var v = 1u;\n  v = 1.5;\n}\n",
       "3:7: cannot assign 'abstract-float' to 'u32'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = entry_points(c.wgsl);
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error(), c.error);
  }
}

}  // namespace
}  // namespace pendravel::platform::gpu::wgsl
