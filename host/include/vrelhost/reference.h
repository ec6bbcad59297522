// The shader reference: what the declarations do not say about a module's
// shaders, kept in a JSON file beside the declaration file
// (`vrelshaders.reference.json` beside `vrelshaders.mi`):
//
//   {"vrel_Utility_Mix2Color": {
//      "family": "utility",
//      "about": "Blends two colours by a mode and an amount.",
//      "example": "blends",                  // or "no_example": "why there is none"
//      "params": {
//        "mix": "how far the result goes from color1 towards the blend",
//        "mode": {"values": {"0": "replace", "1": "add", "2": "multiply", "11": "overlay"},
//                 "other": "color1", "enum": "BlendMode"}},
//      "fields": {"field_15": "the diffuse colour"}}}   // conversion records
//
// A parameter is described by a string or by an object with `about`,
// `values` (integer modes and selectors: every value's name), `other` (what
// any other value does), `enum` (the code's name for the values, which a
// test holds against the code), `wants` (for shader parameters: the
// shaders that can fill it) and `role` (for shader parameters whose shader
// is called as something else than a texture: "light", "surface", ...). Members of struct and
// array-of-struct parameters are named `param.member`.
//
// The tools read it for `vrel-shade --list` and `--info`, the host for the
// roles of shader parameters, and docs/shaders.md is made from it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vrelhost/decl.h"

namespace vh {

// What a shader is, for listing and for the roles it may fill.
enum class Family {
  Frame,        // the library's own dummy
  Texture,      // procedural and image textures
  Output,       // the output stage around a texture
  Coordinates,  // coordinate generators
  Utility,      // conversion, arithmetic, mixing and switching nodes
  Bump,         // nodes that bump the normal
  SceneValue,   // numbers from the scene's settings
  Conversion,   // material conversions: records of material values
  Material,     // material shaders and the nodes that wrap them
  Light,
  Environment,
  Lens,
  Element,  // render-element shaders
};

const char* family_name(Family f);

struct ParamNote {
  std::string about;
  std::map<int64_t, std::string> values;  // integer modes and selectors
  std::string other;                      // what any value not listed does
  std::string enum_name;                  // the code's enum for `values`
  std::vector<std::string> wants;         // shaders that can fill a shader parameter
  std::string role;  // how a shader parameter's shader is called, when not as a texture
};

struct ShaderNote {
  Family family = Family::Utility;
  std::string about;
  std::string example;                        // file stem under examples/
  std::string no_example;                     // why there is no example yet
  std::string constant;                       // the result, when it does not depend on the sample
  std::map<std::string, ParamNote> params;    // by name, members as "param.member"
  std::map<std::string, std::string> fields;  // result fields
};

class Reference {
 public:
  // Reads a reference file. Throws InputError naming the file and the place.
  void parse_file(const std::string& path);
  void parse_text(const std::string& text, const std::string& file);
  const ShaderNote* find(const std::string& shader) const;
  const std::map<std::string, ShaderNote>& shaders() const { return shaders_; }

 private:
  void parse(const nlohmann::json& doc, const std::string& file);
  std::map<std::string, ShaderNote> shaders_;
};

// The reference file that travels with a declaration file: the same path
// with ".reference.json" instead of ".mi".
std::string reference_for(const std::string& declaration_path);

// Adds the declarations of the module at `module_path` (the ".mi" beside it)
// and its reference file, when there is one, without loading the module.
// Throws InputError naming the file.
void read_module_reference(const std::string& module_path, Declarations* decls, Reference* ref);

// The name of a declared type: "color", "color texture", "array scalar",
// "struct (24 bytes)".
std::string type_name(const Type& t);
// The noun with its article: "a color", "an integer".
std::string with_article(const std::string& noun);

// One line per shader: name, family, result type and what it is.
std::string list_line(const ShaderDecl& decl, const ShaderNote* note);
// Everything about one shader: its parameters with types, defaults and the
// names of mode values, and its result field by field.
std::string info_text(const ShaderDecl& decl, const ShaderNote* note);
// The whole reference of a module as Markdown (docs/shaders.md).
std::string reference_markdown(const Declarations& decls, const Reference& ref,
                               const std::string& title);

// Every parameter path of a declaration with its type: top-level names and
// the members of struct and array-of-struct parameters as "param.member".
std::vector<std::pair<std::string, const Type*>> parameter_paths(const ShaderDecl& decl);

}  // namespace vh
