// Shader declarations in the renderer's declaration syntax:
//
//   declare shader <result> "<name>" ( <parameters> ) version N ... end declare
//
// where a result or parameter type is one of boolean, integer, scalar,
// vector, color, matrix, transform, shader, color texture, scalar texture,
// vector texture, texture, light, lightprofile, data, string, material,
// geometry, `array <type>` or `struct { ... }`; parameters may carry
// `default <values>`.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vh {

// An error in an input file, already formatted as "file:line: reason" or
// "file: place: reason".
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Kind {
  Boolean,
  Integer,
  Scalar,
  Vector,
  Color,
  Matrix,
  Tag,  // shader, texture, light, lightprofile, data, string, material, geometry
  Struct,
  Array
};

struct Type {
  Kind kind = Kind::Scalar;
  std::string tag_kind;  // for Kind::Tag: the declared word ("shader", "color texture", ...)
  std::vector<std::pair<std::string, Type>> members;  // Kind::Struct
  std::shared_ptr<Type> element;                      // Kind::Array
  std::vector<double> defaults;                       // leaf defaults, may be empty

  // Declared here and defined where Type is complete: a struct's members
  // hold Types themselves, and some standard libraries check the members'
  // pair while Type is still being defined.
  Type();
  Type(const Type&);
  Type(Type&&) noexcept;
  Type& operator=(const Type&);
  Type& operator=(Type&&) noexcept;
  ~Type();

  // Bytes in a parameter block: an array is start, count and one element slot.
  size_t size() const;
  // 32-bit words of a value of this type (arrays: the element's).
  bool is_float_word(size_t word) const;
};

struct Param {
  std::string name;
  Type type;
  size_t offset = 0;  // byte offset in the block
};

struct ShaderDecl {
  std::string name;
  Type result;  // Struct for structured results
  std::vector<Param> params;
  int version = 1;
  bool has_version = false;
  // The `apply` clause: the kinds of shader the declaration says it is
  // ("texture", "material", "light", "lens", ...); empty when it has none.
  std::vector<std::string> apply;
  size_t block_size = 0;
  size_t result_size = 0;
  std::string file;
  int line = 0;

  const Param* param(const std::string& name) const;
  // Byte offset and type of a named field of the result ("" = whole result).
  bool result_field(const std::string& field, size_t* offset, const Type** type) const;
};

class Declarations {
 public:
  void parse_file(const std::string& path);
  void parse_text(const std::string& text, const std::string& file);
  const ShaderDecl* find(const std::string& name) const;
  // Elements never move: instances keep pointers to their declarations.
  const std::deque<ShaderDecl>& shaders() const { return shaders_; }

 private:
  std::deque<ShaderDecl> shaders_;
};

const char* kind_name(Kind k);

}  // namespace vh
