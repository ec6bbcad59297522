// Shader network files, shared by vrel-shade and the scene files of vrel-render:
//
//   {"module": "...", "shaders": [{"name", "shader", "params"}...],
//    "root": "name", "request": [kind, space, first_only], "state": {...}}
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vrelhost/runtime.h"
#include "vrelhost/shade_scene.h"

namespace vh {

// The shader folder of an installed copy, found from the running program's
// own location (<prefix>/bin/../lib/vrelshaders) when the module is there;
// empty for a program in the build tree.
std::string installed_shader_dir();
// The module used when a file names none: VREL_MODULE, else the installed
// one beside the program, else the built one.
std::string default_module_path();
// The declaration file that travels with a module: the same path ending in ".mi".
std::string declarations_for(const std::string& module_path);

// The folders a "module" key of a file is looked for in after the file's own
// folder: those of VREL_MODULE_PATH (separated by ':'), then the folder of
// the built module.
std::vector<std::string> module_search_path();
// The module a file's "module" key names: a relative path without "..",
// found in the file's folder `dir` or else in the module search path, and
// not leading out of the folder it was found in. Throws InputError at
// `place` otherwise.
std::string find_module(const json& v, const std::string& dir, const std::string& place);
// Loads, in place of whatever was loaded, the module given on the command
// line (`module_override`), else the one the file's "module" key names
// (errors then start with "module: "), else the default one.
void load_file_module(Runtime& rt, const json& doc, const std::string& dir,
                      const std::string& module_override);

// The largest result the root of a network may have.
constexpr size_t kMaxRootResultBytes = 1024;

struct Network {
  std::string file;
  std::string dir;  // the file's folder; relative paths start here
  json doc;
  Instance* root = nullptr;
  bool has_request = false;
  int32_t request[3] = {0, 0, 0};
  int call_type = VSHADER_TEXTURE;
  ShadeScene scene;  // the geometry and camera of "state"
  VTag node = 0;     // the scene node samples hit, carrying node and object data
};

struct NetworkOptions {
  // The module given on the command line, instead of the file's or the default.
  std::string module;
  // Keeps the modules already loaded (adding the stand-ins when missing)
  // instead of loading the file's; for programs that read many networks
  // with the same modules (the tests, the fuzz targets).
  bool use_loaded_modules = false;
};

// Reads the file, loads the module it names (or the default one) and creates
// and links its instances. Throws InputError with the file and the place.
Network load_network(const std::string& path, const NetworkOptions& options = {});

// Creates the instances of a "shaders" list. `where` names the list in messages.
void add_shaders(Runtime& rt, const json& shaders, const std::string& where);

// Calls `leaf(type, value, place)` for every value of a reference type (a
// parameter of a tag type, also inside structs and arrays) among the
// parameters of a "shaders" list whose shaders `decls` declares; `place`
// names the value, as "where[2].params.maps[1]". Lists, instances and
// values of another form are passed over (adding the instances reports them).
using TagValueFn = std::function<void(const Type& type, json& value, const std::string& place)>;
void for_each_tag_value(const Declarations& decls, json& shaders, const std::string& where,
                        const TagValueFn& leaf);

// The settings of a network's "state" object that override fields of a
// sample's state, parsed once.
struct StateOverrides {
  std::optional<int> ray_type, call_type, reflection_level, refraction_level;
  std::optional<std::array<float, 2>> raster;
  std::optional<VVector> point, normal, normal_geom, org, dir;
  std::optional<float> ior;
  void apply(VState* state) const;
};
StateOverrides parse_state_overrides(const json& state_settings, const std::string& where);

// Applies a network's "state" object to a sample's state.
void apply_state(const json& state_settings, VState* state, const std::string& where);

// Reads a JSON file, with parse errors reported as "file:line:column: reason".
json read_json_file(const std::string& path);

}  // namespace vh
