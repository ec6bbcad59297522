/*
 * Turns a JSON list of materials into database elements and links them with shader instances by
 * name. Materials name shaders, and shader parameters may name materials, so the work is split:
 * declare creates elements without shaders to obtain their tags, resolve_names replaces material
 * names in shader parameters with those tags, and fill stores the shader tags once the instances
 * exist. Both later steps rely on the entries declare collected. Phenomena take the same path but
 * offer more shader kinds, which shaders can read back through the queries registered here.
 */
#include "vrelhost/materials.h"

#include "vrelhost/roles.h"
#include "vrelhost/suggest.h"

#include <functional>
#include <set>

#include "vrelhost/network.h"

namespace vh {

namespace {

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

const PhenomenonElement* phenomenon_of(VTag tag) {
  return Runtime::get().db.get_as<PhenomenonElement>(tag);
}

// Queries 43 to 50 and 146: the phenomenon's shader of that kind (0 when it
// provides none); they fail on anything but a phenomenon.
template <VTag PhenomenonShaders::*Which>
VBool q_phenomenon_shader(VState*, VTag tag, void* result, void*) {
  const PhenomenonElement* p = phenomenon_of(tag);
  if (!p) return 0;
  *static_cast<VTag*>(result) = p->shaders.*Which;
  return 1;
}

// The lambda registers the queries during static initialisation; the constant gives it something
// to initialise.
const bool registered = [] {
  Runtime& rt = Runtime::get();
  rt.register_query(VQ_FUNC_SURFACE, q_phenomenon_shader<&PhenomenonShaders::surface>);
  rt.register_query(VQ_FUNC_DISPLACE, q_phenomenon_shader<&PhenomenonShaders::displacement>);
  rt.register_query(VQ_FUNC_SHADOW, q_phenomenon_shader<&PhenomenonShaders::shadow>);
  rt.register_query(VQ_FUNC_VOLUME, q_phenomenon_shader<&PhenomenonShaders::volume>);
  rt.register_query(VQ_FUNC_ENVIRONMENT, q_phenomenon_shader<&PhenomenonShaders::environment>);
  rt.register_query(VQ_FUNC_CONTOUR, q_phenomenon_shader<&PhenomenonShaders::contour>);
  rt.register_query(VQ_FUNC_PHOTON, q_phenomenon_shader<&PhenomenonShaders::photon>);
  rt.register_query(VQ_FUNC_PHOTONVOL, q_phenomenon_shader<&PhenomenonShaders::photonvol>);
  rt.register_query(VQ_FUNC_LIGHTMAP, q_phenomenon_shader<&PhenomenonShaders::lightmap>);
  return true;
}();

// Ties one JSON key to the member it fills in either kind of element and to the role its shader
// must have.
struct Slot {
  const char* key;
  VTag MaterialShaders::*material;  // null: a phenomenon's only
  VTag PhenomenonShaders::*phenomenon;
  Role role;
};

// Both declare and fill walk this table, so a new row is enough for a key to be accepted,
// suggested for misspellings and stored.
constexpr Slot kSlots[] = {
    {"surface", &MaterialShaders::surface, &PhenomenonShaders::surface, Role::Surface},
    {"shadow", &MaterialShaders::shadow, &PhenomenonShaders::shadow, Role::Shadow},
    {"environment", &MaterialShaders::environment, &PhenomenonShaders::environment,
     Role::Environment},
    {"volume", &MaterialShaders::volume, &PhenomenonShaders::volume, Role::Volume},
    {"photon", &MaterialShaders::photon, &PhenomenonShaders::photon, Role::Photon},
    {"photonvol", &MaterialShaders::photonvol, &PhenomenonShaders::photonvol, Role::PhotonVolume},
    {"displacement", nullptr, &PhenomenonShaders::displacement, Role::Displacement},
    {"contour", nullptr, &PhenomenonShaders::contour, Role::Contour},
    {"lightmap", nullptr, &PhenomenonShaders::lightmap, Role::Lightmap},
};

// The type test must come first: the string is only read once the value is known to be one.
std::string name_of(const json& v, const std::string& where) {
  if (!v.is_string() || v.get<std::string>().empty()) bad(where, "expected a name");
  return v.get<std::string>();
}

}  // namespace

VTag add_phenomenon(const std::string& name, const PhenomenonShaders& shaders) {
  auto e = std::make_unique<PhenomenonElement>();
  e->name = name;
  e->shaders = shaders;
  return Runtime::get().db.add(std::move(e));
}

VTag add_text(const std::string& text) {
  auto e = std::make_unique<TextElement>();
  e->text = text;
  return Runtime::get().db.add(std::move(e));
}

// Checks and adds one material at a time, so when an item throws, those before it are already in
// the database and in entries_.
void MaterialList::declare(const json& list, const std::string& where) {
  if (!list.is_array()) bad(where, "expected a list of materials");
  std::set<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string w = where + "[" + std::to_string(i) + "]";
    const json& m = list[i];
    if (!m.is_object()) bad(w, "expected an object");
    bool phenomenon = false;
    // Read ahead of the other keys because the check for phenomenon-only shaders depends on it,
    // wherever the key stands in the object.
    if (m.contains("phenomenon")) {
      if (!m["phenomenon"].is_boolean()) bad(w + ".phenomenon", "expected true or false");
      phenomenon = m["phenomenon"].get<bool>();
    }
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (it.key() == "name" || it.key() == "phenomenon") continue;
      const Slot* slot = nullptr;
      for (const Slot& s : kSlots)
        if (it.key() == s.key) slot = &s;
      if (!slot) {
        std::vector<std::string> keys = {"name", "phenomenon"};
        for (const Slot& s : kSlots) keys.push_back(s.key);
        bad(w + "." + it.key(), "unknown key" + did_you_mean(it.key(), keys));
      }
      // A plain material with "displacement" fails here; the same object with "phenomenon" set to
      // true passes.
      if (!phenomenon && !slot->material)
        bad(w + "." + it.key(), "only a material phenomenon provides this shader");
    }
    if (!m.contains("name")) bad(w + ".name", "missing");
    const std::string name = name_of(m["name"], w + ".name");
    if (!names.insert(name).second) bad(w + ".name", "material \"" + name + "\" defined twice");
    // A phenomenon may leave out every shader; its queries then return a tag of 0.
    if (!phenomenon && !m.contains("surface"))
      bad(w + ".surface", "missing: the surface shader instance");
    // No shaders yet: the tag is needed before the shader instances can be looked up.
    const VTag tag = phenomenon ? add_phenomenon(name, {}) : add_material(name, {});
    // The description and its place are kept for fill, which reads the shader names from them and
    // reports errors at the original position.
    entries_.push_back({name, tag, phenomenon, m, w});
  }
}

// Rewrites the JSON in place. Values that are not strings are left alone, so a name already
// replaced by its tag passes through a second run unchanged.
void MaterialList::resolve_names(json& shaders, const std::string& where) const {
  auto find = [&](const std::string& name) -> const Entry* {
    for (const Entry& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  };
  for_each_tag_value(Runtime::get().declarations(), shaders, where,
                     [&](const Type& type, json& v, const std::string& place) {
                       if (type.tag_kind != "material" || !v.is_string()) return;
                       const std::string n = v.get<std::string>();
                       if (!n.empty() && n[0] == '=') return;  // an attachment
                       const Entry* e = find(n);
                       if (!e) bad(place, "no material named \"" + n + "\"");
                       v = e->tag;
                     });
}

// Needs the named shader instances to exist in the runtime, so it must run after they have been
// created. An absent key leaves its slot as declare made it.
void MaterialList::fill() const {
  Runtime& rt = Runtime::get();
  for (const Entry& e : entries_) {
    for (const Slot& s : kSlots) {
      if (!e.desc.contains(s.key)) continue;
      const std::string w = e.place + "." + s.key;
      const std::string n = name_of(e.desc[s.key], w);
      const Instance* inst = rt.find(n);
      if (!inst) bad(w, "no shader instance named \"" + n + "\"" + rt.did_you_mean_instance(n));
      check_role(*inst, s.role, w);
      // The flag tells which element type declare created for this tag, so it decides the cast.
      // The material member cannot be null in the second branch, since declare refuses
      // phenomenon-only keys on plain materials.
      if (e.phenomenon)
        static_cast<PhenomenonElement*>(rt.db.get(e.tag))->shaders.*s.phenomenon = inst->tag;
      else
        static_cast<MaterialElement*>(rt.db.get(e.tag))->shaders.*s.material = inst->tag;
    }
  }
}

// Gives 0 for an unknown name and also for a phenomenon, so callers that accept both must ask
// is_phenomenon to tell them apart.
VTag MaterialList::material(const std::string& name) const {
  for (const Entry& e : entries_)
    if (e.name == name && !e.phenomenon) return e.tag;
  return 0;
}

// False also covers names that were never declared, so it does not prove that a plain material
// exists.
bool MaterialList::is_phenomenon(const std::string& name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return e.phenomenon;
  return false;
}

}  // namespace vh
