// What a connection may join, checked when a network or scene is read:
// a shader takes only roles its declaration's `apply` clause allows (a
// light is no surface, a lens no texture), a shader parameter only the
// shaders its reference entry names, and an attached parameter only a
// result, or a result field, of its own type.
#pragma once

#include <string>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

// How the renderer or another shader calls a shader. Each role fills a
// colour.
enum class Role {
  Surface,
  Shadow,
  Environment,
  Volume,
  Photon,
  PhotonVolume,
  Displacement,
  Contour,
  Lightmap,
  Lens,
  Light,
  Texture,  // named by a shader or texture parameter of another shader
  Element,  // a render-element shader
};

// "a surface shader", "a lens shader", ...
std::string role_name(Role role);
// The role a reference file names by a word ("surface", "light", ...).
bool parse_role(const std::string& word, Role* role);
std::vector<std::string> role_words();

// Throws InputError at `place` unless `callee` can be called in `role`: its
// result fits the colour the role fills, and its declaration does not say
// it is a shader of another kind.
void check_role(const Instance& callee, Role role, const std::string& place);

// Throws InputError at `place` unless `callee` may stand in the shader
// parameter `path` of `caller`: it is called as a texture unless the
// parameter's reference entry names another role, and where the entry
// names the shaders that can fill it (a coordinate parameter takes a
// coordinate generator), it is one of them (shaders without a reference
// entry are not held to that list).
void check_parameter_shader(const Instance& caller, const std::string& path, const Instance& callee,
                            const std::string& place);

// Throws InputError at `place` unless a parameter of type `param` can read
// `source`, the attached result or result field named by `reference`
// ("=name.field"): the same type, a smaller float type read from the front
// of a larger one (a scalar from a colour's red, a vector from its rgb), a
// boolean from an integer, a reference from a reference or from an integer
// (a tag computed by a shader).
void check_attachment(const Type& param, const Type& source, const std::string& reference,
                      const std::string& place);

}  // namespace vh
