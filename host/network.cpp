#include "vrelhost/network.h"

#include "vrelhost/images.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/suggest.h"
#include "vrelhost/userdata.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace vh {

namespace fs = std::filesystem;

std::string default_module_path() {
  if (const char* env = std::getenv("VREL_MODULE"); env && *env) return env;
#ifdef VREL_DEFAULT_MODULE
  return VREL_DEFAULT_MODULE;
#else
  return "vrelshaders.so";
#endif
}

std::string declarations_for(const std::string& module_path) {
  fs::path p(module_path);
  p.replace_extension(".mi");
  return p.string();
}

json read_json_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot read the file");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // Turn the byte position into a line and column.
    size_t line = 1, col = 1;
    for (size_t i = 0; i < e.byte && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    std::string why = e.what();
    const size_t cut = why.find("; last read");
    if (const size_t p = why.find("syntax error"); p != std::string::npos) why = why.substr(p);
    (void)cut;
    throw InputError(path + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + why);
  }
}

namespace {

void require_keys(const json& obj, const std::set<std::string>& allowed, const std::string& where) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!allowed.count(it.key()))
      throw InputError((where.empty() ? "" : where + ".") + it.key() + ": unknown key" +
                       did_you_mean(it.key(), allowed));
}

VVector vec3(const json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 3) throw InputError(where + ": expected 3 numbers");
  for (const auto& x : v)
    if (!x.is_number()) throw InputError(where + ": expected 3 numbers");
  return VVector{v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

int integer(const json& v, const std::string& where) {
  if (!v.is_number_integer()) throw InputError(where + ": expected an integer");
  const auto n = v.get<int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) throw InputError(where + ": out of range");
  return static_cast<int>(n);
}

}  // namespace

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
    if (!r.is_array() || r.size() != 2 || !r[0].is_number() || !r[1].is_number())
      throw InputError(where + ".raster: expected 2 numbers");
    o.raster = std::array<float, 2>{r[0].get<float>(), r[1].get<float>()};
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
    if (!st["ior"].is_number()) throw InputError(where + ".ior: expected a number");
    o.ior = st["ior"].get<float>();
  }
  return o;
}

void StateOverrides::apply(VState* state) const {
  if (ray_type) state->type = *ray_type;
  if (call_type) state->call_type = *call_type;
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

void apply_state(const json& st, VState* state, const std::string& where) {
  parse_state_overrides(st, where).apply(state);
}

Network load_network(const std::string& path, const std::string& module_override) {
  Network net;
  net.file = path;
  net.dir = fs::path(path).parent_path().string();
  net.doc = read_json_file(path);
  const json& doc = net.doc;
  if (!doc.is_object()) throw InputError(path + ": expected a JSON object");
  try {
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

  std::string module = module_override;
  if (module.empty() && doc.contains("module")) {
    if (!doc["module"].is_string()) throw InputError(path + ": module: expected a path");
    fs::path m(doc["module"].get<std::string>());
    module = (m.is_relative() ? fs::path(net.dir) / m : m).string();
  }
  if (module.empty()) module = default_module_path();
  Runtime& rt = Runtime::get();
  rt.load(module, declarations_for(module));
  // The stand-in shaders of outside libraries, as vrel-render loads them.
  const std::string standins = default_standins_path();
  std::error_code ec;
  if (fs::exists(standins, ec)) rt.add_module(standins, declarations_for(standins));

  if (!doc.contains("shaders")) throw InputError(path + ": shaders: missing");
  try {
    json shaders = doc["shaders"];
    resolve_image_values(rt, rt.declarations(), shaders, net.dir, "shaders");
    add_shaders(rt, shaders, "shaders");
    if (!doc.contains("root") || !doc["root"].is_string())
      throw InputError("root: expected the name of the instance to evaluate");
    net.root = rt.find(doc["root"].get<std::string>());
    if (!net.root)
      throw InputError("root: no shader instance named \"" + doc["root"].get<std::string>() + "\"" +
                       rt.did_you_mean_instance(doc["root"].get<std::string>()));
    Runtime::check_result_fits(
        *net.root, kMaxRootResultBytes,
        "the " + std::to_string(kMaxRootResultBytes) + " bytes a sample's result holds", "root");
    if (doc.contains("request")) {
      const json& r = doc["request"];
      if (!r.is_array() || r.size() != 3)
        throw InputError("request: expected [kind, space, first_only]");
      for (int i = 0; i < 3; ++i)
        net.request[i] = integer(r[i], "request[" + std::to_string(i) + "]");
      net.has_request = true;
    }
    if (doc.contains("call_type")) net.call_type = integer(doc["call_type"], "call_type");
    if (doc.contains("scene_data"))
      rt.options.userdata =
          user_data_from_json(rt, doc["scene_data"], DataKind::Scene, "scene_data");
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
    VState probe{};
    apply_state(doc.value("state", json()), &probe, "state");
    net.scene = parse_shade_scene(doc.value("state", json()), "state");
    rt.link();
  } catch (const InputError& e) {
    throw InputError(path + ": " + e.what());
  }
  return net;
}

}  // namespace vh
