#pragma once

// The types of the WGSL subset, and their GLSL spellings.

#include <cstdint>
#include <memory>
#include <string>

namespace pendravel::platform::gpu::wgsl {

struct StructDecl;

// AbstractInt and AbstractFloat are the types of WGSL's untyped literals and the constant
// expressions made of them; they take the concrete type their use asks for.
enum class Scalar { Bool, I32, U32, F32, AbstractInt, AbstractFloat };

bool is_abstract(Scalar s);
bool is_integer(Scalar s);  // i32, u32 or AbstractInt
bool is_float(Scalar s);    // f32 or AbstractFloat
// The type an abstract scalar takes when nothing asks for another: i32 or f32.
Scalar concrete_default(Scalar s);
// Whether a value of `from` may be used where `to` is expected (equal, or abstract to concrete).
bool scalar_converts(Scalar from, Scalar to);

struct Type {
  enum class Kind { Void, Scalar, Vector, Matrix, Array, Struct, Texture2D, Sampler };
  Kind kind = Kind::Void;
  Scalar scalar = Scalar::F32;          // of a scalar, vector, matrix, or a texture's sampled type
  int size = 0;                         // vector components, matrix rows, array elements
  int columns = 0;                      // matrix columns
  std::shared_ptr<const Type> element;  // array element
  const StructDecl* decl = nullptr;     // struct

  static Type void_type() { return {}; }
  static Type scalar_of(Scalar s);
  static Type vector_of(Scalar s, int n);
  static Type matrix_of(int columns, int rows);
  static Type array_of(Type element, int n);
  static Type struct_of(const StructDecl* decl);
  static Type texture_2d(Scalar sampled);
  static Type sampler();

  bool is_void() const { return kind == Kind::Void; }
  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_vector() const { return kind == Kind::Vector; }
  bool is_matrix() const { return kind == Kind::Matrix; }
  // A scalar or vector whose scalar satisfies the predicate.
  bool is_numeric_scalar_or_vector() const;
  bool is_bool_scalar_or_vector() const;
  // Components of a scalar (1) or vector (n); 0 otherwise.
  int width() const;
  // Contains an abstract scalar anywhere.
  bool is_abstract() const;
  // The same shape with `s` in place of the abstract scalars.
  Type with_scalar(Scalar s) const;
  // The concrete type this one takes by default (abstract int to i32, abstract float to f32).
  Type concretized() const;
  bool is_constructible() const;  // may be a value of a variable, a parameter, a struct member

  bool operator==(const Type& other) const;
};

// How many scalars a value of the type holds (1 for textures and samplers), saturating at 2^40.
std::uint64_t component_count(const Type& type);

// A value of `from` may be used where `to` is expected.
bool type_converts(const Type& from, const Type& to);

// WGSL spelling for messages: "vec4<f32>", "mat4x4<f32>", "array<f32, 4>", "abstract-int".
std::string wgsl_name(const Type& type);

}  // namespace pendravel::platform::gpu::wgsl
