// Field descriptions: the layout of every shader's parameter block and
// result, written once in C++ next to the struct it describes, so that a
// test can hold each of them against the shader's declaration field by field
// (name, kind, offset, array form, struct members).
//
//   struct ExampleParams {
//     VColor color;
//     VBool enabled;
//     VTag map;
//     int32_t images_start, images_count;  // an array: start, count, one slot
//     VTag images_slot;
//   };
//   VREL_DESCRIBE(kExampleParamFields, ExampleParams, VREL_FIELD(color, Color),
//                 VREL_FIELD(enabled, Boolean), VREL_FIELD(map, Tag), VREL_ARRAY(images, Tag));
//   ...
//   VREL_DESCRIBE_SHADER(vrel_Example, kExampleParamFields, vrel::FieldKind::Color);
//
// Every field's C++ type must be the one its kind is laid out as (float for
// Scalar, int32_t for Integer and Boolean, VTag for Tag ...): a description
// that disagrees with its struct does not compile. VREL_DESCRIBE_SHADER
// registers the description; it goes in the shader's own source file, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "frame/host_interface.h"

namespace vrel {

// The declaration's words: Tag stands for shader, texture, light, data and
// the other references, all 32-bit tags.
enum class FieldKind : uint8_t {
  Boolean,
  Integer,
  Scalar,
  Vector,
  Color,
  Matrix,
  Tag,
  Struct,
  Array
};

struct FieldList;

struct FieldDesc {
  const char* name;
  uint32_t offset;  // bytes from the start of the block or struct
  FieldKind kind;
  FieldKind element;         // Array: the kind of the elements
  const FieldList* members;  // Struct, or an Array of Struct: the members
};

struct FieldList {
  const FieldDesc* fields;
  uint32_t count;
  uint32_t size;  // bytes of the described struct
};

inline constexpr FieldList kNoParams{nullptr, 0, 0};

// A material-style record of numbered 32-bit words: one letter per field
// in order (s scalar, i integer, b boolean, t tag, v vector of 3 words,
// c colour of 4 words), each field named by the prefix and its first word.
struct RecordLayout {
  const char* prefix;
  const char* kinds;
};

constexpr int record_words(const char* kinds) {
  int n = 0;
  for (const char* k = kinds; *k; ++k) n += *k == 'c' ? 4 : (*k == 'v' ? 3 : 1);
  return n;
}

// A result: a plain kind, a struct of named fields, or a record layout.
struct ResultDesc {
  FieldKind kind;
  const FieldList* fields = nullptr;
  const RecordLayout* record = nullptr;
  constexpr ResultDesc(FieldKind k) : kind(k) {}
  constexpr ResultDesc(const FieldList& f) : kind(FieldKind::Struct), fields(&f) {}
  constexpr ResultDesc(const RecordLayout& r) : kind(FieldKind::Struct), record(&r) {}
};

struct ShaderFields {
  const char* shader;
  const FieldList* params;
  ResultDesc result;
};

namespace fields_detail {

template <class M, FieldKind K>
constexpr bool laid_out_as() {
  if constexpr (K == FieldKind::Boolean || K == FieldKind::Integer)
    return std::is_same_v<M, int32_t>;
  else if constexpr (K == FieldKind::Scalar)
    return std::is_same_v<M, float>;
  else if constexpr (K == FieldKind::Vector)
    return std::is_same_v<M, VVector>;
  else if constexpr (K == FieldKind::Color)
    return std::is_same_v<M, VColor>;
  else if constexpr (K == FieldKind::Matrix)
    return std::is_same_v<M, float[16]>;
  else if constexpr (K == FieldKind::Tag)
    return std::is_same_v<M, VTag>;
  else
    return false;
}

template <class M, FieldKind K>
constexpr FieldDesc field(const char* name, size_t offset) {
  static_assert(laid_out_as<M, K>(), "the member's type is not the one its kind is laid out as");
  return FieldDesc{name, static_cast<uint32_t>(offset), K, K, nullptr};
}

template <class Start, class Count, class Slot, FieldKind K>
constexpr FieldDesc array(const char* name, size_t start, size_t count, size_t slot) {
  static_assert(std::is_same_v<Start, int32_t> && std::is_same_v<Count, int32_t>);
  static_assert(laid_out_as<Slot, K>(), "the array's slot is not the one its kind is laid out as");
  // The renderer's array form: start index, element count, one element slot.
  if (count != start + 4 || slot != start + 8) throw "an array is start, count and slot in a row";
  return FieldDesc{name, static_cast<uint32_t>(start), FieldKind::Array, K, nullptr};
}

template <class Start, class Count, class Slot>
constexpr FieldDesc struct_array(const char* name, size_t start, size_t count, size_t slot,
                                 const FieldList& members) {
  static_assert(std::is_same_v<Start, int32_t> && std::is_same_v<Count, int32_t>);
  if (members.size != sizeof(Slot)) throw "the elements' description is of another struct";
  if (count != start + 4 || slot != start + 8) throw "an array is start, count and slot in a row";
  return FieldDesc{name, static_cast<uint32_t>(start), FieldKind::Array, FieldKind::Struct,
                   &members};
}

template <class S>
constexpr FieldDesc struct_field(const char* name, size_t offset, const FieldList& members) {
  if (members.size != sizeof(S)) throw "the struct's description is of another struct";
  return FieldDesc{name, static_cast<uint32_t>(offset), FieldKind::Struct, FieldKind::Struct,
                   &members};
}

template <class T>
using member_t = std::remove_cvref_t<T>;

}  // namespace fields_detail
}  // namespace vrel

// The fields of struct S, in order, as the FieldList `name`.
#define VREL_DESCRIBE(name, S, ...)                                                         \
  struct name##_table {                                                                     \
    using T = S;                                                                            \
    static constexpr vrel::FieldDesc fields[] = {__VA_ARGS__};                              \
  };                                                                                        \
  inline constexpr vrel::FieldList name {                                                   \
    name##_table::fields, sizeof(name##_table::fields) / sizeof(vrel::FieldDesc), sizeof(S) \
  }

// A member declared under its own name.
#define VREL_FIELD(member, kind) VREL_FIELD_NAMED(#member, member, kind)

// A member declared under another name, or a piece of a member (`layer[2].weight`).
#define VREL_FIELD_NAMED(name, member, kind)                                                     \
  vrel::fields_detail::field<vrel::fields_detail::member_t<decltype(std::declval<T&>().member)>, \
                             vrel::FieldKind::kind>(name, offsetof(T, member))

// An array parameter held in the members <member>_start, <member>_count and
// <member>_slot, with elements of the given kind.
#define VREL_ARRAY(member, kind)                                                          \
  vrel::fields_detail::array<vrel::fields_detail::member_t<decltype(T::member##_start)>,  \
                             vrel::fields_detail::member_t<decltype(T::member##_count)>,  \
                             vrel::fields_detail::member_t<decltype(T::member##_slot)>,   \
                             vrel::FieldKind::kind>(#member, offsetof(T, member##_start), \
                                                    offsetof(T, member##_count),          \
                                                    offsetof(T, member##_slot))

// An array parameter of structs described by the FieldList `members`, held
// like VREL_ARRAY's.
#define VREL_STRUCT_ARRAY(member, members)                                                      \
  vrel::fields_detail::struct_array<vrel::fields_detail::member_t<decltype(T::member##_start)>, \
                                    vrel::fields_detail::member_t<decltype(T::member##_count)>, \
                                    vrel::fields_detail::member_t<decltype(T::member##_slot)>>( \
      #member, offsetof(T, member##_start), offsetof(T, member##_count),                        \
      offsetof(T, member##_slot), members)

// A struct member described by the FieldList `members`.
#define VREL_STRUCT(member, members)                                                     \
  vrel::fields_detail::struct_field<vrel::fields_detail::member_t<decltype(T::member)>>( \
      #member, offsetof(T, member), members)

// The RecordLayout `name` of the record type R, checked against its word count.
#define VREL_RECORD_LAYOUT(name, R, prefix, kinds)         \
  inline constexpr vrel::RecordLayout name{prefix, kinds}; \
  static_assert(vrel::record_words(kinds) == R::kFields,   \
                "the layout of " #R " has another number of words")

// Registers shader X's description: its parameter block and its result.
#define VREL_DESCRIBE_SHADER(X, params, result)                                                    \
  static constexpr vrel::ShaderFields X##_fields{#X, &(params), (result)};                         \
  [[gnu::used,                                                                                     \
    gnu::section("vrel_shader_fields")]] static const vrel::ShaderFields* const X##_fields_entry = \
      &X##_fields
