// Materials as the shaders reach them: material phenomena (shader functions
// of database type 3 whose declaration provides a material's shaders; queries
// 43 to 50 and 146 answer them), text elements (the values of string
// parameters) and the material and string values of parameters in scene
// and network files. Materials themselves (database type 2) and the
// mi_call_*_material functions are in tracer.h.
#pragma once

#include <string>

#include "vrelhost/runtime.h"
#include "vrelhost/tracer.h"

namespace vh {

// The shaders a material phenomenon provides, 0 where it provides none.
struct PhenomenonShaders {
  VTag surface = 0;       // query 43
  VTag displacement = 0;  // query 44
  VTag shadow = 0;        // query 45
  VTag volume = 0;        // query 46
  VTag environment = 0;   // query 47
  VTag contour = 0;       // query 48
  VTag photon = 0;        // query 49
  VTag photonvol = 0;     // query 50
  VTag lightmap = 0;      // query 146
};

struct PhenomenonElement : Element {
  static constexpr ElementKind kKind = ElementKind::Phenomenon;
  PhenomenonElement() {
    kind = kKind;
    type = VDB_FUNCTION;
  }
  std::string name;
  PhenomenonShaders shaders;
  void* data() override { return &shaders; }
};

// Adds a material phenomenon (database type 3).
VTag add_phenomenon(const std::string& name, const PhenomenonShaders& shaders);

// A text element (database type 5): mi_db_access yields its characters,
// followed by a NUL; query 300 answers their count plus one.
struct TextElement : Element {
  static constexpr ElementKind kKind = ElementKind::Text;
  TextElement() {
    kind = kKind;
    type = VDB_TEXT;
  }
  std::string text;
  void* data() override { return text.data(); }
};

VTag add_text(const std::string& text);

// The materials and phenomena of a scene or network file:
//   [{"name", "surface", "shadow", "environment", "volume", "photon", "photonvol"}]
// for a material, and with "phenomenon": true also "displacement", "contour"
// and "lightmap"; each value names a shader instance. Declared before the
// shader instances, so that parameters of type material may name them, and
// filled in once the instances exist.
class MaterialList {
 public:
  // Creates the elements (with no shaders yet). Throws InputError naming the place.
  void declare(const json& list, const std::string& where);
  // Replaces material names in parameters of type material of a "shaders"
  // list by their tags.
  void resolve_names(json& shaders, const std::string& where) const;
  // Sets every material's shaders from the instances now created.
  void fill() const;
  // The tag of a material (type 2) by name, 0 when there is none.
  VTag material(const std::string& name) const;
  bool is_phenomenon(const std::string& name) const;

 private:
  struct Entry {
    std::string name;
    VTag tag;
    bool phenomenon;
    json desc;
    std::string place;
  };
  std::vector<Entry> entries_;
};

}  // namespace vh
