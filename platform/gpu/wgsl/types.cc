/*
 * Classifies the subset's scalar types, builds and compares Type values, and decides which types
 * may stand for which. Abstract scalars (untyped literals) are narrowed either by with_scalar, to
 * the scalar a use asks for, or by concretized, to i32 or f32. Arrays keep their element behind a
 * shared const pointer, so the recursive operations rebuild an array through array_of rather than
 * changing a shared element. wgsl_name gives the spellings used in error messages.
 */
#include "platform/gpu/wgsl/types.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/gpu/wgsl/ast.h"

namespace pendravel::platform::gpu::wgsl {

bool is_abstract(Scalar s) { return s == Scalar::AbstractInt || s == Scalar::AbstractFloat; }
bool is_integer(Scalar s) {
  return s == Scalar::I32 || s == Scalar::U32 || s == Scalar::AbstractInt;
}
bool is_float(Scalar s) { return s == Scalar::F32 || s == Scalar::AbstractFloat; }

Scalar concrete_default(Scalar s) {
  if (s == Scalar::AbstractInt) return Scalar::I32;
  if (s == Scalar::AbstractFloat) return Scalar::F32;
  return s;
}

// Concrete scalars convert only to themselves. AbstractInt may become i32, u32, f32 or
// AbstractFloat, while AbstractFloat may only become f32. So `1` fits a u32 slot but `0.5` does
// not fit an i32 slot.
bool scalar_converts(Scalar from, Scalar to) {
  if (from == to) return true;
  if (from == Scalar::AbstractInt) {
    return to == Scalar::I32 || to == Scalar::U32 || to == Scalar::F32 ||
           to == Scalar::AbstractFloat;
  }
  if (from == Scalar::AbstractFloat) return to == Scalar::F32;
  return false;
}

Type Type::scalar_of(Scalar s) {
  Type t;
  t.kind = Kind::Scalar;
  t.scalar = s;
  return t;
}

Type Type::vector_of(Scalar s, int n) {
  Type t;
  t.kind = Kind::Vector;
  t.scalar = s;
  t.size = n;
  return t;
}

// Matrices are always f32. `size` holds the rows and `columns` holds the columns, so mat4x3 is
// matrix_of(4, 3) with size 3.
Type Type::matrix_of(int columns, int rows) {
  Type t;
  t.kind = Kind::Matrix;
  t.scalar = Scalar::F32;
  t.size = rows;
  t.columns = columns;
  return t;
}

// The array's own `scalar` copies the element's scalar, so abstractness and spelling can be read
// at the top level. The element is shared, not owned, by copies of the returned Type.
Type Type::array_of(Type element, int n) {
  Type t;
  t.kind = Kind::Array;
  t.scalar = element.scalar;
  t.size = n;
  t.element = std::make_shared<const Type>(std::move(element));
  return t;
}

Type Type::struct_of(const StructDecl* decl) {
  Type t;
  t.kind = Kind::Struct;
  t.decl = decl;
  return t;
}

Type Type::texture_2d(Scalar sampled) {
  Type t;
  t.kind = Kind::Texture2D;
  t.scalar = sampled;
  return t;
}

Type Type::sampler() {
  Type t;
  t.kind = Kind::Sampler;
  return t;
}

bool Type::is_numeric_scalar_or_vector() const {
  return (kind == Kind::Scalar || kind == Kind::Vector) && scalar != Scalar::Bool;
}

bool Type::is_bool_scalar_or_vector() const {
  return (kind == Kind::Scalar || kind == Kind::Vector) && scalar == Scalar::Bool;
}

// Matrices, arrays and opaque types give 0, which callers can use to reject them where a scalar or
// vector is needed.
int Type::width() const {
  if (kind == Kind::Scalar) return 1;
  if (kind == Kind::Vector) return size;
  return 0;
}

bool Type::is_abstract() const {
  switch (kind) {
    case Kind::Scalar:
    case Kind::Vector:
    case Kind::Matrix:
      return wgsl::is_abstract(scalar);
    // Recursion reaches nested arrays down to their innermost scalar. Structs, textures and
    // samplers are never abstract.
    case Kind::Array:
      return element->is_abstract();
    default:
      return false;
  }
}

// Only an abstract scalar is replaced: vec3<i32>.with_scalar(F32) is still vec3<i32>. An array is
// rebuilt so that the element shared with other Types stays unchanged.
Type Type::with_scalar(Scalar s) const {
  Type t = *this;
  switch (kind) {
    case Kind::Scalar:
    case Kind::Vector:
    case Kind::Matrix:
      if (wgsl::is_abstract(scalar)) t.scalar = s;
      break;
    case Kind::Array:
      t = array_of(element->with_scalar(s), size);
      break;
    default:
      break;
  }
  return t;
}

// Unlike with_scalar, there is no target here. Each abstract scalar takes its default, and
// concrete or non-numeric types come back as they were.
Type Type::concretized() const {
  Type t = *this;
  switch (kind) {
    case Kind::Scalar:
    case Kind::Vector:
    case Kind::Matrix:
      t.scalar = concrete_default(scalar);
      break;
    case Kind::Array:
      t = array_of(element->concretized(), size);
      break;
    default:
      break;
  }
  return t;
}

// Void, textures and samplers are excluded. An array is constructible only when its innermost
// element is.
bool Type::is_constructible() const {
  switch (kind) {
    case Kind::Scalar:
    case Kind::Vector:
    case Kind::Matrix:
    case Kind::Struct:
      return true;
    case Kind::Array:
      return element->is_constructible();
    default:
      return false;
  }
}

// Arrays compare length and element, not their copied `scalar`. Structs compare by declaration
// pointer, so two declarations with equal names and members are still different types.
bool Type::operator==(const Type& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Void:
    case Kind::Sampler:
      return true;
    case Kind::Scalar:
    case Kind::Texture2D:
      return scalar == other.scalar;
    case Kind::Vector:
      return scalar == other.scalar && size == other.size;
    case Kind::Matrix:
      return scalar == other.scalar && size == other.size && columns == other.columns;
    case Kind::Array:
      return size == other.size && *element == *other.element;
    case Kind::Struct:
      return decl == other.decl;
  }
  return false;
}

// Worked example: mat4x3 gives 3 * 4 = 12, and array<vec4<f32>, 3> gives 3 * 4 = 12. Nested arrays
// multiply level by level, and each level's product is clamped to kCap. Structs use the count
// already stored on their declaration.
std::uint64_t component_count(const Type& type) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  switch (type.kind) {
    case Type::Kind::Vector:
      return static_cast<std::uint64_t>(type.size);
    case Type::Kind::Matrix:
      return static_cast<std::uint64_t>(type.size * type.columns);
    case Type::Kind::Array:
      return std::min(kCap, static_cast<std::uint64_t>(type.size) * component_count(*type.element));
    case Type::Kind::Struct:
      return type.decl->components;
    default:
      return 1;
  }
}

// Kinds must match first, so a scalar never converts to a vector. Arrays need equal lengths and
// convertible elements, while structs, textures and samplers convert only when equal.
bool type_converts(const Type& from, const Type& to) {
  if (from == to) return true;
  if (from.kind != to.kind) return false;
  switch (from.kind) {
    case Type::Kind::Scalar:
      return scalar_converts(from.scalar, to.scalar);
    case Type::Kind::Vector:
      return from.size == to.size && scalar_converts(from.scalar, to.scalar);
    case Type::Kind::Matrix:
      return from.size == to.size && from.columns == to.columns &&
             scalar_converts(from.scalar, to.scalar);
    case Type::Kind::Array:
      return from.size == to.size && type_converts(*from.element, *to.element);
    default:
      return false;
  }
}

namespace {
std::string scalar_name(Scalar s) {
  switch (s) {
    case Scalar::Bool:
      return "bool";
    case Scalar::I32:
      return "i32";
    case Scalar::U32:
      return "u32";
    case Scalar::F32:
      return "f32";
    case Scalar::AbstractInt:
      return "abstract-int";
    case Scalar::AbstractFloat:
      return "abstract-float";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}
}  // namespace

std::string wgsl_name(const Type& type) {
  switch (type.kind) {
    case Type::Kind::Void:
      return "void";
    case Type::Kind::Scalar:
      return scalar_name(type.scalar);
    case Type::Kind::Vector:
      return fmt::format("vec{}<{}>", type.size, scalar_name(type.scalar));
    case Type::Kind::Matrix:
      // Columns come first in WGSL's spelling, taken from `columns`, then rows from `size`.
      return fmt::format("mat{}x{}<{}>", type.columns, type.size, scalar_name(type.scalar));
    case Type::Kind::Array:
      return fmt::format("array<{}, {}>", wgsl_name(*type.element), type.size);
    case Type::Kind::Struct:
      return type.decl->name;
    case Type::Kind::Texture2D:
      return fmt::format("texture_2d<{}>", scalar_name(type.scalar));
    case Type::Kind::Sampler:
      return "sampler";
  }
  return "?";
}

}  // namespace pendravel::platform::gpu::wgsl
