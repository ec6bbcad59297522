/*
 * Loads a JSON shader network into the process-wide Runtime and returns a Network record that
 * refers to it. The helpers locate modules, check JSON shapes and turn the "state" object into
 * field overrides. load_network depends on its order: check the document's keys, load modules,
 * resolve image and light profile values, create the instances, look up the root, read the
 * optional sections, then link. Bad input is thrown as InputError; the helpers name the place
 * inside the document and load_network puts the file's path in front.
 */
#include "vrelhost/network.h"

#include "vrelhost/images.h"
#include "vrelhost/input.h"
#include "vrelhost/lightprofile.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/suggest.h"
#include "vrelhost/userdata.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vh {

namespace fs = std::filesystem;

// Gives an empty string when the build sets no folder, the link cannot be read, or the folder
// holds no vrelshaders.so; default_module_path then tries its next choice.
std::string installed_shader_dir() {
#ifdef VREL_INSTALLED_SHADER_DIR
  // The program's own path, not argv[0]: a tool started through PATH or a
  // link still finds the folder of its installation.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  // The ".." parts are removed textually: with "../lib" as the macro, /opt/v/bin/tool gives
  // /opt/v/lib.
  const fs::path dir = (exe.parent_path() / VREL_INSTALLED_SHADER_DIR).lexically_normal();
  if (fs::is_regular_file(dir / "vrelshaders.so", ec)) return dir.string();
#endif
  return "";
}

// The first source that applies wins: a non-empty VREL_MODULE, the installed folder, the path set
// at build time, the bare file name. A variable set to nothing counts as unset.
std::string default_module_path() {
  if (const char* env = std::getenv("VREL_MODULE"); env && *env) return env;
  if (const std::string dir = installed_shader_dir(); !dir.empty())
    return (fs::path(dir) / "vrelshaders.so").string();
#ifdef VREL_DEFAULT_MODULE
  return VREL_DEFAULT_MODULE;
#else
  return "vrelshaders.so";
#endif
}

// Only the name is computed, so "a/b.so" gives "a/b.mi" whether or not that file exists.
std::string declarations_for(const std::string& module_path) {
  fs::path p(module_path);
  p.replace_extension(".mi");
  return p.string();
}

std::vector<std::string> module_search_path() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("VREL_MODULE_PATH"); env && *env) {
    std::string s = env;
    // Empty entries are dropped. For "a::b" the starts are 0, 2 and 3, giving "a", nothing and
    // "b"; the next start, 5, is past the size 4 and ends the loop.
    for (size_t start = 0; start <= s.size();) {
      size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) out.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  }
  // Comes last, so folders from the environment take precedence over the default module's own.
  out.push_back(fs::path(default_module_path()).parent_path().string());
  return out;
}

// The first folder that has the name decides. If the file there turns out to lie elsewhere, that
// is an error and later folders are not tried.
std::string find_module(const json& v, const std::string& dir, const std::string& place) {
  const std::string name = json_path(v, place);
  const fs::path rel(name);
  bool climbs = false;
  // Compares whole path components, so "a..b.so" is accepted while "x/../b.so" is refused even
  // though it would stay inside the folder.
  for (const auto& part : rel) climbs |= part == "..";
  if (rel.is_absolute() || climbs)
    throw InputError(place + ": " + name +
                     ": a module is named relative to the file's folder or the module search "
                     "path, without \"..\"");
  // A document opened by a bare file name has an empty folder, which here means the current one.
  std::vector<std::string> folders{dir.empty() ? "." : dir};
  for (const auto& f : module_search_path()) folders.push_back(f);
  for (const auto& folder : folders) {
    std::error_code ec;
    const fs::path candidate = fs::path(folder) / rel;
    if (!fs::exists(candidate, ec)) continue;
    // A link that leads out of the folder does not count as in it.
    const fs::path real = fs::canonical(candidate, ec);
    const fs::path home = fs::canonical(folder, ec);
    // Both paths are resolved first, so a search folder may itself be a link. Comparing components
    // rather than text keeps /a/library/m.so from counting as inside /a/lib.
    const auto [end, rest] = std::mismatch(home.begin(), home.end(), real.begin(), real.end());
    if (ec || end != home.end()) throw InputError(place + ": " + name + ": leads out of " + folder);
    // The unresolved path is returned, so load_file_module looks for the .mi beside the name that
    // was found, not beside a link's target.
    return candidate.string();
  }
  throw InputError(place + ": " + name +
                   ": no such shader module in the file's folder or the module search path");
}

// A non-empty override wins, and the document's "module" is then not even checked. Only errors
// from a module the document named get the "module: " prefix.
void load_file_module(Runtime& rt, const json& doc, const std::string& dir,
                      const std::string& module_override) {
  if (module_override.empty() && doc.contains("module")) {
    const std::string found = find_module(doc["module"], dir, "module");
    try {
      rt.load(found, declarations_for(found));
    } catch (const InputError& e) {
      throw InputError(std::string("module: ") + e.what());
    }
    return;
  }
  const std::string module = module_override.empty() ? default_module_path() : module_override;
  rt.load(module, declarations_for(module));
}

json read_json_file(const std::string& path) {
  return parse_json_text(InputFile(path).read_all(), path);
}

namespace {

// Callers must have checked that obj is an object, because array iterators have no key(). An empty
// where gives the bare key; otherwise the message starts like "shaders[0].nmae".
void require_keys(const json& obj, const std::set<std::string>& allowed, const std::string& where) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!allowed.count(it.key()))
      throw InputError((where.empty() ? "" : where + ".") + it.key() + ": unknown key" +
                       did_you_mean(it.key(), allowed));
}

VVector vec3(const json& v, const std::string& where) {
  float f[3];
  if (!v.is_array() || v.size() != 3 || !json_float(v[0], &f[0]) || !json_float(v[1], &f[1]) ||
      !json_float(v[2], &f[2]))
    throw InputError(where + ": expected 3 numbers within the range of a 32-bit float");
  return VVector{f[0], f[1], f[2]};
}

int integer(const json& v, const std::string& where) {
  int64_t n;
  // A number written as 1.0 is refused here because JSON parsing makes it a float; 3000000000
  // passes this test and fails the range check below.
  if (!v.is_number_integer()) throw InputError(where + ": expected an integer");
  if (!json_int64(v, &n) || n < INT32_MIN || n > INT32_MAX)
    throw InputError(where + ": " + brief(v) + " is out of the range of a 32-bit integer");
  return static_cast<int>(n);
}

}  // namespace

namespace {

// Walks the declared type and the JSON value side by side and hands each tag value to leaf by
// reference, so leaf can replace it in place. A value whose shape does not match its type is
// passed over silently.
void walk_tag_values(const Type& type, json& v, const std::string& place, const TagValueFn& leaf) {
  switch (type.kind) {
    case Kind::Tag: leaf(type, v, place); return;
    case Kind::Struct:
      if (!v.is_object()) return;
      for (const auto& [name, member] : type.members)
        if (v.contains(name)) walk_tag_values(member, v[name], place + "." + name, leaf);
      return;
    case Kind::Array:
      if (!v.is_array()) return;
      for (size_t k = 0; k < v.size(); ++k)
        walk_tag_values(*type.element, v[k], place + "[" + std::to_string(k) + "]", leaf);
      return;
    default: return;
  }
}

}  // namespace

// Reports no errors itself: malformed entries, unknown shaders and undeclared parameters are
// skipped. A tag inside an array parameter gets a place such as "shaders[0].params.layers[2]".
void for_each_tag_value(const Declarations& decls, json& shaders, const std::string& where,
                        const TagValueFn& leaf) {
  if (!shaders.is_array()) return;
  for (size_t i = 0; i < shaders.size(); ++i) {
    json& s = shaders[i];
    if (!s.is_object() || !s.contains("shader") || !s["shader"].is_string() ||
        !s.contains("params") || !s["params"].is_object())
      continue;
    const ShaderDecl* decl = decls.find(s["shader"].get<std::string>());
    if (!decl) continue;
    for (auto it = s["params"].begin(); it != s["params"].end(); ++it)
      if (const Param* p = decl->param(it.key()))
        walk_tag_values(p->type, it.value(),
                        where + "[" + std::to_string(i) + "].params." + it.key(), leaf);
  }
}

// Instances are added in list order and the first bad entry throws, leaving the earlier ones in
// the Runtime. Missing "params" are treated as an empty object.
void add_shaders(Runtime& rt, const json& shaders, const std::string& where) {
  if (!shaders.is_array()) throw InputError(where + ": expected a list of shader instances");
  for (size_t i = 0; i < shaders.size(); ++i) {
    const std::string place = where + "[" + std::to_string(i) + "]";
    const json& s = shaders[i];
    if (!s.is_object()) throw InputError(place + ": expected an object");
    require_keys(s, {"name", "shader", "params"}, place);
    if (!s.contains("name") || !s["name"].is_string())
      throw InputError(place + ".name: expected the instance's name");
    if (!s.contains("shader") || !s["shader"].is_string())
      throw InputError(place + ".shader: expected a shader name");
    rt.add_instance(s["name"].get<std::string>(), s["shader"].get<std::string>(),
                    s.value("params", json::object()), place);
  }
}

// Null means no overrides, and only keys that are present set a field, so apply can tell a given 0
// from a value left out.
StateOverrides parse_state_overrides(const json& st, const std::string& where) {
  StateOverrides o;
  if (st.is_null()) return o;
  if (!st.is_object()) throw InputError(where + ": expected an object");
  require_keys(st,
               {"ray_type", "call_type", "raster", "point", "normal", "normal_geom", "org", "dir",
                "reflection_level", "refraction_level", "ior",
                // the sample's scene, read by parse_shade_scene
                "camera", "internal_to_world", "square", "panels"},
               where);
  if (st.contains("ray_type")) o.ray_type = integer(st["ray_type"], where + ".ray_type");
  if (st.contains("call_type")) o.call_type = integer(st["call_type"], where + ".call_type");
  if (st.contains("raster")) {
    const json& r = st["raster"];
    std::array<float, 2> xy;
    if (!r.is_array() || r.size() != 2 || !json_float(r[0], &xy[0]) || !json_float(r[1], &xy[1]))
      throw InputError(where + ".raster: expected 2 numbers within the range of a 32-bit float");
    o.raster = xy;
  }
  if (st.contains("point")) o.point = vec3(st["point"], where + ".point");
  if (st.contains("normal")) o.normal = vec3(st["normal"], where + ".normal");
  if (st.contains("normal_geom")) o.normal_geom = vec3(st["normal_geom"], where + ".normal_geom");
  if (st.contains("org")) o.org = vec3(st["org"], where + ".org");
  if (st.contains("dir")) o.dir = vec3(st["dir"], where + ".dir");
  if (st.contains("reflection_level"))
    o.reflection_level = integer(st["reflection_level"], where + ".reflection_level");
  if (st.contains("refraction_level"))
    o.refraction_level = integer(st["refraction_level"], where + ".refraction_level");
  if (st.contains("ior")) {
    float ior;
    if (!json_float(st["ior"], &ior))
      throw InputError(where + ".ior: expected a number within the range of a 32-bit float");
    o.ior = ior;
  }
  return o;
}

void StateOverrides::apply(VState* state) const {
  if (ray_type) state->type = *ray_type;
  if (call_type) state->call_type = *call_type;
  // The two raster coordinates are one optional value, so they are replaced together or not at
  // all.
  if (raster) {
    state->raster_x = (*raster)[0];
    state->raster_y = (*raster)[1];
  }
  if (point) state->point = *point;
  if (normal) state->normal = *normal;
  if (normal_geom) state->normal_geom = *normal_geom;
  if (org) state->org = *org;
  if (dir) state->dir = *dir;
  if (reflection_level) state->reflection_level = *reflection_level;
  if (refraction_level) state->refraction_level = *refraction_level;
  if (ior) state->ior = *ior;
}

// Parsing finishes before anything is written, so a throw leaves the state unchanged.
void apply_state(const json& st, VState* state, const std::string& where) {
  parse_state_overrides(st, where).apply(state);
}

Network load_network(const std::string& path, const NetworkOptions& options) {
  Network net;
  net.file = path;
  net.dir = fs::path(path).parent_path().string();
  net.doc = read_json_file(path);
  const json& doc = net.doc;
  if (!doc.is_object()) throw InputError(path + ": expected a JSON object");
  try {
    // Tested before the key check; otherwise a scene file would only be told that "objects" is an
    // unknown key.
    if (doc.contains("objects"))
      throw InputError(
          "a scene file (it has \"objects\"), not a shader network: render it with "
          "vrel-render");
    require_keys(doc,
                 {"module", "shaders", "root", "request", "state", "call_type", "scene_data",
                  "node_data", "object_data"},
                 "");
  } catch (const InputError& e) {
    throw InputError(path + ": " + e.what());
  }

  Runtime& rt = Runtime::get();
  try {
    // The stand-in shaders of outside libraries, as vrel-render loads them.
    const std::string standins = default_standins_path();
    std::error_code ec;
    if (options.use_loaded_modules) {
      rt.clear_scene();
      if (!rt.declarations().find("vrel_standin_material") && fs::exists(standins, ec))
        rt.add_module(standins, declarations_for(standins));
    } else {
      load_file_module(rt, doc, net.dir, options.module);
      if (fs::exists(standins, ec)) rt.add_module(standins, declarations_for(standins));
    }
  } catch (const InputError& e) {
    throw InputError(path + ": " + e.what());
  }

  if (!doc.contains("shaders")) throw InputError(path + ": shaders: missing");
  try {
    // A copy, so that net.doc keeps the values as the file gave them while the resolving steps
    // work on this list.
    json shaders = doc["shaders"];
    resolve_image_values(rt, rt.declarations(), shaders, net.dir, "shaders");
    resolve_light_profile_values(rt, rt.declarations(), shaders, net.dir, "shaders");
    add_shaders(rt, shaders, "shaders");
    if (!doc.contains("root") || !doc["root"].is_string())
      throw InputError("root: expected the name of the instance to evaluate");
    net.root = rt.find(doc["root"].get<std::string>());
    if (!net.root)
      throw InputError("root: no shader instance named \"" + doc["root"].get<std::string>() + "\"" +
                       rt.did_you_mean_instance(doc["root"].get<std::string>()));
    // Checked at load time, before any sample calls the root with a result buffer of limited size.
    Runtime::check_result_fits(
        *net.root, kMaxRootResultBytes,
        "the " + std::to_string(kMaxRootResultBytes) + " bytes a sample's result holds", "root");
    if (doc.contains("request")) {
      const json& r = doc["request"];
      if (!r.is_array() || r.size() != 3)
        throw InputError("request: expected [kind, space, first_only]");
      for (int i = 0; i < 3; ++i)
        net.request[i] = integer(r[i], "request[" + std::to_string(i) + "]");
      // Set only after all three numbers are read; NetworkSamples passes a request to the root
      // only when this is true.
      net.has_request = true;
    }
    if (doc.contains("call_type")) net.call_type = integer(doc["call_type"], "call_type");
    if (doc.contains("scene_data"))
      rt.options.userdata =
          user_data_from_json(rt, doc["scene_data"], DataKind::Scene, "scene_data");
    // Either kind of data is enough to create the node; the absent one is passed as tag 0.
    if (doc.contains("node_data") || doc.contains("object_data")) {
      const VTag node = doc.contains("node_data")
                            ? user_data_from_json(rt, doc["node_data"], DataKind::Node, "node_data")
                            : 0;
      const VTag object =
          doc.contains("object_data")
              ? user_data_from_json(rt, doc["object_data"], DataKind::Object, "object_data")
              : 0;
      net.node = add_node(rt, node, object);
    }
    // The probe is thrown away. Parsing the overrides here makes a bad "state" fail at load with
    // the file's name, although NetworkSamples parses them again from net.doc.
    VState probe{};
    apply_state(doc.value("state", json()), &probe, "state");
    net.scene = parse_shade_scene(doc.value("state", json()), "state");
    // Linking waits until the instances and user data are all in place, and its errors get the
    // file's path too.
    rt.link();
  } catch (const InputError& e) {
    throw InputError(path + ": " + e.what());
  }
  return net;
}

}  // namespace vh
