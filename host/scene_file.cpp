/*
 * Turns a JSON scene document into the state a render needs: settings and camera in the shared
 * Runtime, geometry, lights, shader instances, output buffers, and the Scene that load_scene
 * returns. load_scene reads the document, checks its top-level keys, loads the shader modules and
 * then calls build_scene, which handles the sections in dependency order. Sections refer to one
 * another by name, so a name table is filled before the section that looks names up in it: lights
 * before shaders, shaders before objects. Helpers pass along a place string such as
 * "objects[2].scale", and a failed check throws InputError with that place in front. The last
 * steps link the runtime and build the tracer, after everything has been declared.
 */
#include "vrelhost/scene_file.h"

#include <tiny_obj_loader.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "vrelhost/final_gather.h"
#include "vrelhost/geometry.h"
#include "vrelhost/images.h"
#include "vrelhost/input.h"
#include "vrelhost/light_lists.h"
#include "vrelhost/lightprofile.h"
#include "vrelhost/lights.h"
#include "vrelhost/materials.h"
#include "vrelhost/network.h"
#include "vrelhost/render_elements.h"
#include "vrelhost/roles.h"
#include "vrelhost/suggest.h"
#include "vrelhost/tracer.h"
#include "vrelhost/userdata.h"

namespace vh {

namespace fs = std::filesystem;

namespace {

constexpr float kPi = 3.14159265358979f;
// Limits each side on its own; check_buffer_memory later judges the memory of the whole picture.
constexpr int kMaxResolution = 16384;
// 4096 is 64 x 64, so a sample count from the file gives at most level 6 in read_options.
constexpr int kMaxSamples = 4096;

// Being noreturn, it can end a branch of a function that returns a value, and code after a failed
// check may rely on the check having held.
[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

// Builds places for list entries: at("lights", 2) gives "lights[2]".
std::string at(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

// Refuses a misspelt key instead of silently ignoring it. It is also the check that the value is
// an object, so readers call it before they use contains or index by key.
void only_keys(const json& obj, const std::set<std::string>& allowed, const std::string& where) {
  if (!obj.is_object()) bad(where, "expected an object");
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!allowed.count(it.key()))
      bad(where + "." + it.key(), "unknown key" + did_you_mean(it.key(), allowed));
}

// A JSON number can be larger than a float can hold; such a value is an error here and is not
// passed on as infinity.
float number(const json& v, const std::string& where) {
  if (!v.is_number()) bad(where, "expected a number, got " + std::string(v.type_name()));
  float f;
  if (!json_float(v, &f)) bad(where, "expected a number within the range of a 32-bit float");
  return f;
}

// Both bounds are inclusive. A value written as 4.0 is a floating-point number in JSON terms here
// and is refused.
int integer(const json& v, const std::string& where, int lo, int hi) {
  if (!v.is_number_integer()) bad(where, "expected an integer, got " + brief(v));
  // Read in 64 bits so that a value too large for int is compared with the bounds before it is
  // narrowed.
  int64_t n;
  if (!json_int64(v, &n) || n < lo || n > hi)
    bad(where, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<int>(n);
}

bool boolean(const json& v, const std::string& where) {
  if (!v.is_boolean()) bad(where, "expected true or false");
  return v.get<bool>();
}

// The message tells a wrong length from a wrong kind: [1, 2] reports "got 2", while a string
// reports its type name. Errors in a component point at that component, such as "camera.up[1]".
VVector vec3(const json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 3)
    bad(where, "expected 3 numbers, got " +
                   (v.is_array() ? std::to_string(v.size()) : std::string(v.type_name())));
  return {number(v[0], at(where, 0)), number(v[1], at(where, 1)), number(v[2], at(where, 2))};
}

// Also used for fixed words such as an object's "type", so an empty string is refused here before
// any lookup or comparison.
std::string name_of(const json& v, const std::string& where) {
  if (!v.is_string() || v.get<std::string>().empty()) bad(where, "expected a name");
  return v.get<std::string>();
}

// Works only after add_shaders has run, as the lookup goes to the instances registered in the
// Runtime. The caller gets a reference to that instance, not a copy.
Instance& shader_named(const json& v, const std::string& where) {
  const std::string n = name_of(v, where);
  Instance* inst = Runtime::get().find(n);
  if (!inst)
    bad(where, "no shader instance named \"" + n + "\"" + Runtime::get().did_you_mean_instance(n));
  return *inst;
}

// A shader the renderer calls into a colour, in `role`.
VTag color_shader_named(const json& v, const std::string& where, Role role) {
  Instance& inst = shader_named(v, where);
  check_role(inst, role, where);
  return inst.tag;
}

// ---------------------------------------------------------------------------
// Options and camera.

void read_options(const json& o, Scene& scene, const SceneOverrides& ov) {
  const std::string w = "options";
  only_keys(o,
            {"resolution", "samples", "reflection_depth", "refraction_depth", "trace_depth", "seed",
             "shadows", "trace", "final_gather", "display_values"},
            w);
  // Options absent from the document are not touched, so they stay as the reset_settings call in
  // build_scene left them.
  VOptions& opt = Runtime::get().options;
  if (o.contains("resolution")) {
    const json& r = o["resolution"];
    if (!r.is_array() || r.size() != 2) bad(w + ".resolution", "expected [width, height]");
    scene.width = integer(r[0], w + ".resolution[0]", 1, kMaxResolution);
    scene.height = integer(r[1], w + ".resolution[1]", 1, kMaxResolution);
  }
  if (o.contains("samples")) scene.spp = integer(o["samples"], w + ".samples", 1, kMaxSamples);
  if (o.contains("reflection_depth"))
    opt.reflection_depth = integer(o["reflection_depth"], w + ".reflection_depth", 0, 64);
  if (o.contains("refraction_depth"))
    opt.refraction_depth = integer(o["refraction_depth"], w + ".refraction_depth", 0, 64);
  if (o.contains("trace_depth"))
    opt.trace_depth = integer(o["trace_depth"], w + ".trace_depth", 0, 128);
  if (o.contains("seed")) {
    // The seed uses the full unsigned 64-bit range, which integer() cannot return. The parser
    // stores negative and fractional numbers as other kinds, so this test refuses them.
    if (!o["seed"].is_number_unsigned()) bad(w + ".seed", "expected an integer from 0 to 2^64 - 1");
    scene.seed = o["seed"].get<uint64_t>();
  }
  if (o.contains("shadows")) opt.shadow = boolean(o["shadows"], w + ".shadows");
  if (o.contains("trace")) opt.trace = boolean(o["trace"], w + ".trace");
  if (o.contains("display_values"))
    scene.display_values = boolean(o["display_values"], w + ".display_values");
  if (o.contains("final_gather"))
    set_final_gather_rays(integer(o["final_gather"], w + ".final_gather", 0, kMaxFinalGatherRays));
  // Overrides are applied after the document so that they win. Zero means "not given" for sizes
  // and samples, but zero is a valid seed, hence the separate has_seed flag.
  if (ov.width > 0) scene.width = ov.width;
  if (ov.height > 0) scene.height = ov.height;
  if (ov.spp > 0) scene.spp = ov.spp;
  if (ov.has_seed) scene.seed = ov.seed;
  // Samples per side of the pixel grid, as the exponent of a power of two.
  int level = 0;
  while ((1 << level) * (1 << level) < scene.spp && level < 16) ++level;
  // The smallest level whose square grid holds the final sample count: 16 samples give level 2 (4
  // x 4), 17 give level 3 (8 x 8). It must be computed after the overrides, which can change spp.
  opt.max_sample_level = level;
}

// Must run after read_options, because the camera takes its resolution and aspect from the scene's
// final width and height.
void read_camera(const json& c, const Scene& scene) {
  const std::string w = "camera";
  only_keys(c, {"position", "target", "up", "fov", "focal", "aperture", "orthographic", "width"},
            w);
  VCamera& cam = Runtime::get().camera;
  const VVector pos =
      c.contains("position") ? vec3(c["position"], w + ".position") : VVector{0, 0, 5};
  const VVector target = c.contains("target") ? vec3(c["target"], w + ".target") : VVector{0, 0, 0};
  const VVector up = c.contains("up") ? vec3(c["up"], w + ".up") : VVector{0, 1, 0};
  // Tested before the matrix is made, so a point that is too far away is reported under its own
  // key and not as a look_at failure. The up vector is a direction, so no such limit is applied to
  // it.
  for (const auto& [key, v] : {std::pair{"position", pos}, std::pair{"target", target}})
    if (!in_reach(v)) bad(w + "." + key, "beyond the reach of the scene (coordinates up to 1e15)");
  Mat4 c2w;
  if (!Mat4::look_at(pos, target, up, &c2w))
    bad(w, "the camera's position equals its target, or up is parallel to the view direction");
  cam.orthographic = c.contains("orthographic") && boolean(c["orthographic"], w + ".orthographic");
  cam.focal = 1.0f;
  // With focal 1, an aperture of 2 tan(angle / 2) spans the angle; the default of 40 degrees gives
  // about 0.728.
  cam.aperture = 2.0f * std::tan(0.5f * 40.0f * kPi / 180.0f);
  if (cam.orthographic) {
    if (c.contains("fov") || c.contains("focal") || c.contains("aperture"))
      bad(w, "an orthographic camera takes \"width\", not fov, focal or aperture");
    // Without perspective the aperture field carries the width of the view itself, 2 by default.
    cam.aperture = c.contains("width") ? number(c["width"], w + ".width") : 2.0f;
    // Written as a negated comparison so that a NaN would be refused as well.
    if (!(cam.aperture > 0.0f)) bad(w + ".width", "expected a width above 0");
  } else {
    if (c.contains("width")) bad(w + ".width", "only an orthographic camera takes a width");
    if (c.contains("fov") && (c.contains("focal") || c.contains("aperture")))
      bad(w, "give either fov or focal and aperture");
    if (c.contains("fov")) {
      const float fov = number(c["fov"], w + ".fov");
      if (!(fov > 0.0f && fov < 180.0f)) bad(w + ".fov", "expected degrees between 0 and 180");
      // The angle is expressed through the aperture alone, with focal left at 1: a fov of 90
      // degrees gives 2 tan(45) = 2. The open range matters, since 0 gives no width and the
      // tangent has no finite value at a half angle of 90.
      cam.aperture = 2.0f * std::tan(0.5f * fov * kPi / 180.0f);
    }
    // Either value alone would be paired with a default the user did not choose. Once this check
    // has passed, testing for focal is enough to know that both are there.
    if (c.contains("focal") != c.contains("aperture"))
      bad(w, "focal and aperture are given together");
    if (c.contains("focal")) {
      cam.focal = number(c["focal"], w + ".focal");
      cam.aperture = number(c["aperture"], w + ".aperture");
      if (!(cam.focal > 0.0f)) bad(w + ".focal", "expected a focal length above 0");
      if (!(cam.aperture > 0.0f)) bad(w + ".aperture", "expected an aperture above 0");
    }
  }
  cam.x_resolution = scene.width;
  cam.y_resolution = scene.height;
  cam.aspect = static_cast<float>(scene.width) / static_cast<float>(scene.height);
  geometry().set_camera_to_world(c2w, w);
  // Comes last because the test needs the finished camera fields as well as the camera-to-world
  // matrix set just above.
  if (!geometry().eye_rays_in_reach(cam))
    bad(w, "its rays start or point beyond the reach of the scene (coordinates up to 1e15)");
}

// ---------------------------------------------------------------------------
// Built-in shapes, in object space, with texture space "uv".

struct Shape {
  Mesh mesh;
  // One entry per position, or empty if the mesh lacks complete texture coordinates. Kept beside
  // the mesh because read_object decides which texture spaces the mesh really gets.
  std::vector<VVector> uv;
};

// A unit square in the xz plane facing +y; u along x, v along -z.
Shape plane_shape() {
  Shape s;
  // The corners run counter-clockwise seen from +y, so the triangles' geometric normals agree with
  // the shading normal (0, 1, 0).
  s.mesh.positions = {{-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, -0.5f}};
  s.mesh.normals.assign(4, VVector{0, 1, 0});
  s.mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
  s.uv = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  return s;
}

// A sphere of radius 1; u around the y axis, v from the bottom pole to the top.
Shape sphere_shape(int segments, int rings) {
  // Makes a grid of (segments + 1) x (rings + 1) vertices. The first and last column share
  // positions but have u = 0 and u = 1, so the texture does not run backwards across the seam.
  // With 64 segments and 32 rings that is 65 x 33 = 2145 vertices.
  Shape s;
  for (int j = 0; j <= rings; ++j) {
    const float v = static_cast<float>(j) / static_cast<float>(rings);
    // Turns v around so that v = 0 gives theta = pi and y = -1, the bottom pole, and v = 1 gives y
    // = 1.
    const float theta = kPi * (1.0f - v);
    for (int i = 0; i <= segments; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(segments);
      const float phi = 2.0f * kPi * u;
      const VVector p{std::sin(theta) * std::sin(phi), std::cos(theta),
                      std::sin(theta) * std::cos(phi)};
      s.mesh.positions.push_back(p);
      // On a unit sphere about the origin a point is its own outward normal.
      s.mesh.normals.push_back(p);
      s.uv.push_back({u, v, 0});
    }
  }
  // The row length counts the repeated seam column; using segments alone would shift each row
  // against the one below it.
  const uint32_t row = static_cast<uint32_t>(segments + 1);
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      // The corners of one grid cell, a and b on the lower row, c and d above them. With 64
      // segments, j = 1 and i = 0 give a = 65, b = 66, c = 130, d = 131.
      const uint32_t a = static_cast<uint32_t>(j) * row + static_cast<uint32_t>(i);
      const uint32_t b = a + 1, c = a + row, d = a + row + 1;
      // In the bottom row a and b both lie on the pole, and in the top row c and d do, so one
      // triangle of the cell would have no area and is left out. For 64 x 32 this leaves 2 x 64 x
      // 31 = 3968 triangles.
      if (j > 0) s.mesh.triangles.push_back({a, b, d});
      if (j < rings - 1) s.mesh.triangles.push_back({a, d, c});
    }
  return s;
}

// A unit cube centred on the origin, each face with its own texture square.
Shape box_shape() {
  Shape s;
  const VVector normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const VVector& n : normals) {
    // The helper must not be parallel to the normal, or the cross product would be zero; the top
    // and bottom faces therefore use -z instead of +y.
    const VVector helper = std::fabs(n.y) > 0.5f ? VVector{0, 0, -1} : VVector{0, 1, 0};
    // For the +x face, t is (0, 0, -1) and b is (0, 1, 0). As t x b gives n back, the corner order
    // below is counter-clockwise seen from outside.
    const VVector t = vcross(helper, n);  // u direction
    const VVector b = vcross(n, t);       // v direction
    const uint32_t base = static_cast<uint32_t>(s.mesh.positions.size());
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
      // Corner (0, 0) of the +x face lands at (0.5, -0.5, 0.5). Faces share no vertices, 24 in
      // all, so each keeps its own flat normal and texture square.
      const VVector p = vadd(vscale(n, 0.5f), vadd(vscale(t, c[0] - 0.5f), vscale(b, c[1] - 0.5f)));
      s.mesh.positions.push_back(p);
      s.mesh.normals.push_back(n);
      s.uv.push_back({c[0], c[1], 0});
    }
    s.mesh.triangles.push_back({base, base + 1, base + 2});
    s.mesh.triangles.push_back({base, base + 2, base + 3});
  }
  return s;
}

// Whether an OBJ index names one of the `count` / `width` entries of a list
// (sizes in 64 bits: a large index must not wrap past the check).
bool names_entry(int index, size_t width, size_t count) {
  // A list of 9 floats in threes holds entries 0 to 2, so index 3 is refused. The index -1, which
  // tinyobj uses for an absent texture coordinate or normal, fails the first test.
  return index >= 0 && static_cast<uint64_t>(index) < count / width;
}

// An OBJ corner has separate indices for position, texture coordinate and normal, while Mesh uses
// one index for all. Each distinct triple of indices therefore becomes one vertex, shared by the
// corners that repeat it.
Shape obj_shape(const std::string& file, const std::string& where) {
  std::string text;
  try {
    // The text is read first and parsed from memory, so that a file that cannot be read is
    // reported at the scene key naming it.
    text = InputFile(file, "mesh file").read_all();
  } catch (const InputError& e) {
    bad(where, e.what());
  }
  tinyobj::ObjReaderConfig config;
  // The loop below takes the indices three at a time, which holds only for triangles.
  config.triangulate = true;
  config.vertex_color = false;
  // Materials are the scene's, not the file's: no material library is read.
  tinyobj::ObjReader reader;
  if (!reader.ParseFromString(text, "", config)) {
    const std::string why = one_line(reader.Error());
    bad(where, file + ": " + (why.empty() ? "cannot read the mesh" : why));
  }
  const auto& attrib = reader.GetAttrib();
  Shape s;
  bool missing_uv = false;
  // Maps a corner's (position, texture coordinate, normal) indices to its vertex in s.mesh. A cube
  // file with 8 positions and one normal per face ends up with 24 vertices, as each position meets
  // three normals.
  std::map<std::array<int, 3>, uint32_t> corner_vertex;
  bool all_normals = true;
  for (const auto& shape : reader.GetShapes()) {
    const auto& idx = shape.mesh.indices;
    for (size_t k = 0; k + 2 < idx.size(); k += 3) {
      std::array<uint32_t, 3> tri{};
      for (int c = 0; c < 3; ++c) {
        const tinyobj::index_t& ix = idx[k + static_cast<size_t>(c)];
        // A missing position is an error, whereas missing texture coordinates and normals are
        // tolerated and settled after the loop.
        if (!names_entry(ix.vertex_index, 3, attrib.vertices.size()))
          bad(where, file + ": a face names a vertex that does not exist");
        const std::array<int, 3> key{ix.vertex_index, ix.texcoord_index, ix.normal_index};
        auto it = corner_vertex.find(key);
        if (it == corner_vertex.end()) {
          const size_t v = static_cast<size_t>(ix.vertex_index);
          s.mesh.positions.push_back(
              {attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]});
          if (names_entry(ix.texcoord_index, 2, attrib.texcoords.size())) {
            const size_t t = static_cast<size_t>(ix.texcoord_index);
            s.uv.push_back({attrib.texcoords[2 * t], attrib.texcoords[2 * t + 1], 0});
          } else {
            // The filler keeps uv in step with positions while the loop runs; the whole list is
            // dropped at the end if any filler was needed.
            s.uv.push_back({0, 0, 0});
            missing_uv = true;
          }
          if (names_entry(ix.normal_index, 3, attrib.normals.size())) {
            const size_t n = static_cast<size_t>(ix.normal_index);
            s.mesh.normals.push_back(
                {attrib.normals[3 * n], attrib.normals[3 * n + 1], attrib.normals[3 * n + 2]});
          } else {
            // Normals get no filler, so from here on their list is shorter than positions and its
            // indices no longer match. The flag makes sure it is cleared.
            all_normals = false;
          }
          it = corner_vertex.emplace(key, static_cast<uint32_t>(s.mesh.positions.size() - 1)).first;
        }
        tri[static_cast<size_t>(c)] = it->second;
      }
      s.mesh.triangles.push_back(tri);
    }
  }
  if (s.mesh.triangles.empty()) bad(where, file + ": the mesh has no faces");
  if (!all_normals) s.mesh.normals.clear();  // made from the triangles
  // One corner without texture coordinates discards them all, since an invented (0, 0) would look
  // like real data. The mesh then cannot supply the "uv" space in read_object.
  if (missing_uv) s.uv.clear();
  return s;
}

// The factors are multiplied in a fixed order, scale, then x, y and z rotation, then translation,
// whatever the order of the keys in the file. Matrix products do not commute, so reordering the
// steps would move existing scenes. With no keys the result is the identity.
Mat4 object_transform(const json& o, const std::string& w) {
  if (o.contains("matrix")) {
    if (o.contains("translate") || o.contains("rotate") || o.contains("scale"))
      bad(w + ".matrix", "give either a matrix or translate, rotate and scale");
    const json& m = o["matrix"];
    if (!m.is_array() || m.size() != 16) bad(w + ".matrix", "expected 16 numbers");
    float f[16];
    for (size_t i = 0; i < 16; ++i) f[i] = number(m[i], at(w + ".matrix", i));
    return Mat4::from(f);
  }
  Mat4 t = Mat4::identity();
  if (o.contains("scale")) {
    const json& s = o["scale"];
    // A single number scales all axes alike: 2 becomes (2, 2, 2).
    const VVector sv = s.is_number() ? VVector{number(s, w + ".scale"), number(s, w + ".scale"),
                                               number(s, w + ".scale")}
                                     : vec3(s, w + ".scale");
    t = t * Mat4::scale(sv);
  }
  if (o.contains("rotate")) {
    const VVector r = vec3(o["rotate"], w + ".rotate");
    t = t * Mat4::rotate({1, 0, 0}, r.x * kPi / 180.0f) *
        Mat4::rotate({0, 1, 0}, r.y * kPi / 180.0f) * Mat4::rotate({0, 0, 1}, r.z * kPi / 180.0f);
  }
  if (o.contains("translate")) t = t * Mat4::translate(vec3(o["translate"], w + ".translate"));
  return t;
}

// The tags of a list of light and light-group names.
std::vector<VTag> light_list(const json& names, const std::map<std::string, VTag>& lights,
                             const std::string& w) {
  if (!names.is_array()) bad(w, "expected a list of light names");
  // Keeps the order and any repeats of the names; an empty list is accepted and gives an empty
  // result.
  std::vector<VTag> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string n = name_of(names[i], at(w, i));
    auto it = lights.find(n);
    if (it == lights.end()) bad(at(w, i), "no light or light group named \"" + n + "\"");
    out.push_back(it->second);
  }
  return out;
}

// Builds the mesh and checks its keys before anything is added to the geometry; only the light
// keys are read after that, because their setting needs the instance tag.
void read_object(const json& o, const std::string& w, const Scene& scene,
                 const MaterialList& materials, const std::map<std::string, VTag>& lights) {
  only_keys(o,
            {"name", "type", "file", "material", "matrix", "translate", "rotate", "scale",
             "texture_spaces", "node_data", "object_data", "lights", "global_lights"},
            w);
  Runtime& rt = Runtime::get();
  // An object without a name is known by its place, for example "objects[3]".
  const std::string name = o.contains("name") ? name_of(o["name"], w + ".name") : w;
  if (!o.contains("type")) bad(w + ".type", "missing (plane, sphere, box or mesh)");
  const std::string type = name_of(o["type"], w + ".type");
  Shape shape;
  if (type == "plane") {
    shape = plane_shape();
  } else if (type == "sphere") {
    shape = sphere_shape(64, 32);
  } else if (type == "box") {
    shape = box_shape();
  } else if (type == "mesh") {
    if (!o.contains("file")) bad(w + ".file", "missing: a mesh is read from an OBJ file");
    fs::path f(json_path(o["file"], w + ".file"));
    // Mesh paths are relative to the scene file's directory, not to the working directory.
    if (f.is_relative()) f = fs::path(scene.dir) / f;
    shape = obj_shape(f.string(), w + ".file");
  } else {
    bad(w + ".type", "unknown type \"" + type + "\" (plane, sphere, box or mesh)");
  }
  if (type != "mesh" && o.contains("file")) bad(w + ".file", "only a mesh is read from a file");
  const Mat4 to_world = object_transform(o, w);

  // Defaults to one "uv" space. A mesh without texture coordinates therefore has to list its
  // spaces itself, or the check below refuses it.
  json spaces = o.contains("texture_spaces") ? o["texture_spaces"] : json::array({"uv"});
  if (!spaces.is_array())
    bad(w + ".texture_spaces", "expected a list of \"uv\", \"object\", \"world\"");
  if (spaces.size() > 64) bad(w + ".texture_spaces", "at most 64 texture spaces");
  for (size_t i = 0; i < spaces.size(); ++i) {
    const std::string where = at(w + ".texture_spaces", i);
    const std::string kind = name_of(spaces[i], where);
    if (kind == "uv") {
      if (shape.uv.empty()) bad(where, "the mesh has no texture coordinates");
      // The order of the list is the order of the spaces in the mesh. The coordinates are copied,
      // so naming a space twice works.
      shape.mesh.texture_spaces.push_back(shape.uv);
    } else if (kind == "object") {
      shape.mesh.texture_spaces.push_back(shape.mesh.positions);
    } else if (kind == "world") {
      std::vector<VVector> ws;
      // World coordinates are fixed at load time from the object's transform, which is why
      // to_world is computed before the texture spaces.
      for (const VVector& p : shape.mesh.positions) ws.push_back(to_world.point(p));
      shape.mesh.texture_spaces.push_back(std::move(ws));
    } else {
      bad(where, "unknown texture space \"" + kind + "\" (uv, object or world)");
    }
  }
  VTag material = 0;
  if (o.contains("material")) {
    const std::string m = name_of(o["material"], w + ".material");
    material = materials.material(m);
    // Tag 0 stands for "no material", both for an object without the key and for a failed lookup.
    // The second query only chooses the clearer message.
    if (!material)
      bad(w + ".material",
          materials.is_phenomenon(m)
              ? "\"" + m + "\" is a material phenomenon; an object takes a material"
              : "no material named \"" + m + "\"");
  }
  const VTag node = o.contains("node_data")
                        ? user_data_from_json(rt, o["node_data"], DataKind::Node, w + ".node_data")
                        : 0;
  const VTag object_data =
      o.contains("object_data")
          ? user_data_from_json(rt, o["object_data"], DataKind::Object, w + ".object_data")
          : 0;
  Geometry& g = geometry();
  // The mesh is moved out of shape here, so its texture spaces must be complete by now and
  // shape.mesh must not be read afterwards.
  const VTag obj = g.add_object(name, std::move(shape.mesh), w, object_data);
  const VTag inst = g.add_instance(name, obj, to_world, w, material, node);
  // Named lights light the object alone unless the global lights are asked
  // for too; without names every light of the scene does.
  if (o.contains("lights") || o.contains("global_lights")) {
    const std::vector<VTag> own =
        o.contains("lights") ? light_list(o["lights"], lights, w + ".lights") : std::vector<VTag>{};
    // With "lights" alone this is false, so an empty list leaves the object without lights.
    // "global_lights" alone gives no own lights and just switches the global ones. With neither
    // key this block is skipped.
    const bool global = o.contains("global_lights")
                            ? boolean(o["global_lights"], w + ".global_lights")
                            : !o.contains("lights");
    set_instance_lights(inst, own, global);
  }
}

// Groups of lights, which stand in an object's light list for their members.
void read_light_groups(const json& gs, std::map<std::string, VTag>& listable,
                       const std::map<std::string, VTag>& lights) {
  if (!gs.is_array()) bad("light_groups", "expected a list of light groups");
  for (size_t i = 0; i < gs.size(); ++i) {
    const std::string w = at("light_groups", i);
    only_keys(gs[i], {"name", "lights"}, w);
    if (!gs[i].contains("name")) bad(w + ".name", "missing");
    const std::string name = name_of(gs[i]["name"], w + ".name");
    // Lights and groups share one set of names, since an object's list may hold either; listable
    // starts as a copy of the lights.
    if (listable.count(name)) bad(w + ".name", "\"" + name + "\" names a light or group already");
    if (!gs[i].contains("lights")) bad(w + ".lights", "missing");
    // Members are looked up among the lights, not in listable, so a group cannot contain another
    // group.
    listable[name] = add_light_group(name, light_list(gs[i]["lights"], lights, w + ".lights"));
  }
}

// ---------------------------------------------------------------------------
// Lights, and light names in shader parameters.

// A light's axes in the world: "rotate" (degrees about x, y, z, as for
// objects) or "direction" (where light-space -z points), then "scale".
Mat4 light_orientation(const json& l, const std::string& w) {
  if (l.contains("rotate") && l.contains("direction")) bad(w, "give either rotate or direction");
  Mat4 m = Mat4::identity();
  if (l.contains("scale")) {
    const json& s = l["scale"];
    const VVector sv = s.is_number() ? VVector{number(s, w + ".scale"), number(s, w + ".scale"),
                                               number(s, w + ".scale")}
                                     : vec3(s, w + ".scale");
    // A zero factor would make the matrix singular and flatten the light's axes.
    if (sv.x == 0 || sv.y == 0 || sv.z == 0) bad(w + ".scale", "expected non-zero scales");
    m = Mat4::scale(sv);
  }
  if (l.contains("rotate")) {
    const VVector r = vec3(l["rotate"], w + ".rotate");
    m = m * Mat4::rotate({1, 0, 0}, r.x * kPi / 180.0f) *
        Mat4::rotate({0, 1, 0}, r.y * kPi / 180.0f) * Mat4::rotate({0, 0, 1}, r.z * kPi / 180.0f);
  }
  if (l.contains("direction")) {
    const VVector d = vec3(l["direction"], w + ".direction");
    // Within about 2.6 degrees of the y axis the usual up vector is nearly parallel to the
    // direction and gives no stable frame, so -z takes its place.
    const VVector up = std::fabs(vnormalize(d).y) > 0.999f ? VVector{0, 0, -1} : VVector{0, 1, 0};
    Mat4 aim;
    if (!Mat4::look_at({0, 0, 0}, d, up, &aim))
      bad(w + ".direction", "expected a non-zero direction");
    m = m * aim;
  }
  return m;
}

// Only collects the description; build_scene adds the light and later sets its shader.
LightDesc read_light(const json& l, const std::string& w) {
  only_keys(l,
            {"name", "shader", "type", "position", "edge_u", "edge_v", "samples", "radius", "axis",
             "rotate", "direction", "scale", "visible"},
            w);
  LightDesc desc;
  if (!l.contains("name")) bad(w + ".name", "missing");
  desc.name = name_of(l["name"], w + ".name");
  // Checked for presence only: lights are read before the shaders exist, so the name is looked up
  // in build_scene once they do.
  if (!l.contains("shader")) bad(w + ".shader", "missing: the light shader instance");
  const std::string type = l.contains("type") ? name_of(l["type"], w + ".type") : "point";
  if (!l.contains("position")) bad(w + ".position", "missing");
  desc.position = vec3(l["position"], w + ".position");
  const std::map<std::string, LightShape> shapes = {{"point", LightShape::Point},
                                                    {"rectangle", LightShape::Rectangle},
                                                    {"disc", LightShape::Disc},
                                                    {"sphere", LightShape::Sphere},
                                                    {"cylinder", LightShape::Cylinder}};
  const auto shape = shapes.find(type);
  if (shape == shapes.end())
    bad(w + ".type",
        "unknown light type \"" + type + "\" (point, rectangle, disc, sphere or cylinder)");
  desc.shape = shape->second;
  // The keys each shape takes beyond name, shader, type and position.
  const bool area = desc.shape != LightShape::Point;
  const bool rect = desc.shape == LightShape::Rectangle;
  // Pairs each optional key with whether the chosen shape takes it. A point light with "radius"
  // fails with "a point light does not take this", so a key is not ignored without notice.
  const std::pair<const char*, bool> takes[] = {
      {"edge_u", rect},  {"edge_v", rect},          {"samples", area},
      {"visible", area}, {"rotate", !rect},         {"direction", !rect},
      {"scale", !rect},  {"radius", area && !rect}, {"axis", desc.shape == LightShape::Cylinder}};
  for (const auto& [key, ok] : takes)
    if (l.contains(key) && !ok) bad(w + "." + key, "a " + type + " light does not take this");
  // A rectangle gets its place and direction from its two edges, so it has no orientation; the
  // other shapes are turned by a matrix.
  if (rect) {
    if (!l.contains("edge_u") || !l.contains("edge_v"))
      bad(w, "a rectangle light needs edge_u and edge_v");
    desc.edge_u = vec3(l["edge_u"], w + ".edge_u");
    desc.edge_v = vec3(l["edge_v"], w + ".edge_v");
  } else {
    desc.orientation = light_orientation(l, w);
  }
  if (area && !rect) {
    if (!l.contains("radius")) bad(w + ".radius", "missing");
    desc.radius = number(l["radius"], w + ".radius");
    // Optional: the table above lets only a cylinder get here with an axis, and LightDesc's own
    // default holds otherwise.
    if (l.contains("axis")) desc.axis = vec3(l["axis"], w + ".axis");
  }
  if (area) {
    // Area lights default to a 4 x 4 sample grid; a point light keeps the defaults of LightDesc.
    desc.samples_u = desc.samples_v = 4;
    if (l.contains("samples")) {
      const json& s = l["samples"];
      if (!s.is_array() || s.size() != 2) bad(w + ".samples", "expected [along u, along v]");
      desc.samples_u = integer(s[0], w + ".samples[0]", 1, 64);
      desc.samples_v = integer(s[1], w + ".samples[1]", 1, 64);
    }
    if (l.contains("visible")) desc.visible = boolean(l["visible"], w + ".visible");
  }
  return desc;
}

// Replaces light names in parameters of type light (also in arrays and
// structs) by the tags of the scene's light instances.
void resolve_lights_in_shaders(json& shaders, const std::map<std::string, VTag>& lights) {
  for_each_tag_value(Runtime::get().declarations(), shaders, "shaders",
                     [&](const Type& type, json& v, const std::string& place) {
                       // Values that are not strings are left as they are. Just the lights are
                       // searched, so a light group's name is an error here although an object's
                       // list accepts it.
                       if (type.tag_kind != "light" || !v.is_string()) return;
                       const std::string n = v.get<std::string>();
                       auto it = lights.find(n);
                       if (it == lights.end()) bad(place, "no light named \"" + n + "\"");
                       v = it->second;
                     });
}

// Numbers and names must both be unique within the list, so each has its own set.
std::vector<FrameBufferDesc> read_framebuffers(const json& fbs) {
  if (!fbs.is_array()) bad("framebuffers", "expected a list of frame buffers");
  std::vector<FrameBufferDesc> out;
  std::set<int> numbers;
  std::set<std::string> names;
  for (size_t i = 0; i < fbs.size(); ++i) {
    const std::string w = at("framebuffers", i);
    const json& f = fbs[i];
    only_keys(f, {"number", "name", "type"}, w);
    FrameBufferDesc desc;
    if (!f.contains("number")) bad(w + ".number", "missing");
    desc.number = integer(f["number"], w + ".number", 0, 63);
    if (!numbers.insert(desc.number).second) bad(w + ".number", "frame buffer declared twice");
    // An unnamed buffer 3 becomes "fb3". The uniqueness test comes after this, so that a buffer
    // explicitly named "fb3" clashes with it as it should.
    desc.name =
        f.contains("name") ? name_of(f["name"], w + ".name") : "fb" + std::to_string(desc.number);
    // The cast is needed because isalnum is undefined for negative char values, which bytes
    // outside ASCII can have.
    for (char c : desc.name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
        bad(w + ".name", "use letters, digits, '_' and '-' only");
    if (!names.insert(desc.name).second) bad(w + ".name", "name used twice");
    const std::string type = f.contains("type") ? name_of(f["type"], w + ".type") : "color";
    if (type == "integer")
      desc.type = FrameBuffers::Type::Int32;
    else if (type == "scalar")
      desc.type = FrameBuffers::Type::Float;
    else if (type == "color")
      desc.type = FrameBuffers::Type::Color;
    else
      bad(w + ".type", "unknown type \"" + type + "\" (integer, scalar or color)");
    out.push_back(desc);
  }
  return out;
}

// The picture, the frame buffers and the render-element layers are
// allocated whole (over the region rendered); each is copied once more while
// the files are written.
void check_buffer_memory(const Scene& scene, size_t elements, const std::vector<Aov>& aovs) {
  // Floats per pixel: four for the picture and four for each render element, then one or four for
  // each AOV and frame buffer.
  uint64_t floats = 4 + 4 * static_cast<uint64_t>(elements);
  for (Aov a : aovs) floats += aov_channels(a) == 1 ? 1 : 4;
  for (const auto& fb : scene.framebuffers) floats += fb.type == FrameBuffers::Type::Color ? 4 : 1;
  const int w = scene.region.width(), h = scene.region.height();
  // Four bytes per float, doubled for the copy made while writing. A bare 1920 x 1080 picture
  // needs 32 bytes a pixel, about 63.3 MiB. The sum is in 64 bits because 16384 x 16384 x 32 is
  // already 2^33.
  const uint64_t bytes = 2 * 4 * floats * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const uint64_t limit = Runtime::get().limits.buffer_bytes;
  if (bytes <= limit) return;
  // Points at the section most likely to blame: frame buffers first, then render elements, and the
  // resolution if there are neither.
  const std::string place = !scene.framebuffers.empty() ? "framebuffers"
                            : elements                  ? "render_elements"
                                                        : "options.resolution";
  const bool whole = scene.region.whole(scene.width, scene.height);
  bad(place, std::string(whole ? "a picture of " : "a region of ") + std::to_string(w) + " x " +
                 std::to_string(h) + " pixels with " + std::to_string(scene.framebuffers.size()) +
                 " frame buffers and " + std::to_string(elements) + " render elements takes " +
                 std::to_string((bytes + (1 << 20) - 1) >> 20) +
                 " MiB, more than the buffer memory limit of " + std::to_string(limit >> 20) +
                 " MiB");
}

// The order of the steps is the order in which sections depend on one another; moving one usually
// breaks a name lookup or uses a size that is not final yet.
void build_scene(const json& doc, Scene& scene, const SceneOverrides& ov) {
  Runtime& rt = Runtime::get();
  // Comes first so that settings of a scene loaded earlier do not carry over into options this
  // document leaves out.
  rt.reset_settings();
  // A missing section is read as an empty object, so defaults and overrides are still applied.
  read_options(doc.value("options", json::object()), scene, ov);
  // Resolved after read_options, when the overrides have settled the final width and height.
  scene.region = resolve_region(ov.region, scene.width, scene.height);
  read_camera(doc.value("camera", json::object()), scene);
  if (doc.contains("scene_data"))
    rt.options.userdata = user_data_from_json(rt, doc["scene_data"], DataKind::Scene, "scene_data");

  // Light instances first, so that shader parameters can name them.
  std::map<std::string, VTag> lights;
  // Runs parallel to doc["lights"], so that the shader loop below can pair tag i with the shader
  // named in entry i.
  std::vector<VTag> light_tags;
  if (doc.contains("lights")) {
    const json& ls = doc["lights"];
    if (!ls.is_array()) bad("lights", "expected a list of lights");
    for (size_t i = 0; i < ls.size(); ++i) {
      const std::string w = at("lights", i);
      const LightDesc desc = read_light(ls[i], w);
      if (lights.count(desc.name)) bad(w + ".name", "light \"" + desc.name + "\" defined twice");
      lights[desc.name] = add_light(desc, w);
      light_tags.push_back(lights[desc.name]);
    }
  }
  // Names an object may list: lights and groups. Shader parameters are resolved against lights
  // alone.
  std::map<std::string, VTag> listable = lights;
  if (doc.contains("light_groups")) read_light_groups(doc["light_groups"], listable, lights);
  // Materials before the shaders, so that parameters of type material can name them.
  MaterialList materials;
  if (doc.contains("materials")) materials.declare(doc["materials"], "materials");
  if (!doc.contains("shaders")) bad("shaders", "missing");
  // A copy, because the steps below replace names by resolved values in place and doc is const.
  // They must all finish before add_shaders takes the result.
  json shaders = doc["shaders"];
  resolve_image_values(rt, rt.declarations(), shaders, scene.dir, "shaders");
  resolve_light_profile_values(rt, rt.declarations(), shaders, scene.dir, "shaders");
  resolve_lights_in_shaders(shaders, lights);
  materials.resolve_names(shaders, "shaders");
  add_shaders(rt, shaders, "shaders");
  // Lights and shaders can refer to each other: a shader parameter may name a light, and a light
  // names its shader. So lights are created without shaders, and the link is closed here once the
  // instances exist.
  for (size_t i = 0; i < light_tags.size(); ++i)
    set_light_shader(light_tags[i], color_shader_named(doc["lights"][i]["shader"],
                                                       at("lights", i) + ".shader", Role::Light));
  // The second half of declare above, which ran before the shaders so that they could name
  // materials; this runs after the shaders have been added.
  materials.fill();
  if (!doc.contains("objects")) bad("objects", "missing");
  const json& objects = doc["objects"];
  if (!objects.is_array() || objects.empty()) bad("objects", "expected a list of objects");
  for (size_t i = 0; i < objects.size(); ++i)
    read_object(objects[i], at("objects", i), scene, materials, listable);
  if (doc.contains("lens")) {
    const json& ls = doc["lens"];
    if (!ls.is_array()) bad("lens", "expected a list of lens shader instances");
    std::vector<VTag> lenses;
    for (size_t i = 0; i < ls.size(); ++i)
      lenses.push_back(color_shader_named(ls[i], at("lens", i), Role::Lens));
    set_lens_shaders(std::move(lenses));
  }
  if (doc.contains("environment"))
    rt.camera.environment =
        color_shader_named(doc["environment"], "environment", Role::Environment);
  if (doc.contains("framebuffers")) scene.framebuffers = read_framebuffers(doc["framebuffers"]);
  RenderElementSettings elements;
  if (doc.contains("render_elements")) {
    std::vector<std::string> taken;
    // Frame buffer names are handed over as taken, because both kinds of output share one set of
    // names.
    for (const auto& fb : scene.framebuffers) taken.push_back(fb.name);
    elements = read_render_elements(doc["render_elements"], taken);
  }
  // Placed before the declarations below, so that an oversized scene gives a readable message
  // before the buffers are set up.
  check_buffer_memory(scene, elements.elements.size(), ov.aovs);
  // The buffers cover the region, from its first raster pixel on.
  const Region& r = scene.region;
  // The region's y is turned over to get raster rows: with height 100 and y1 = 50, the first
  // raster row is 50.
  for (const auto& fb : scene.framebuffers)
    rt.framebuffers.declare(fb.number, fb.type, r.width(), r.height(), r.x0, scene.height - r.y1);
  if (doc.contains("render_elements"))
    set_render_elements(std::move(elements), r.width(), r.height(), r.x0, scene.height - r.y1);
  // AOVs are requested by the caller, not by the document, so a clash is reported under the --aov
  // option. The test reads render_elements(), so it has to follow set_render_elements.
  for (Aov a : ov.aovs) {
    bool taken = false;
    for (const auto& fb : scene.framebuffers) taken |= fb.name == aov_name(a);
    for (const auto& e : render_elements().elements) taken |= e.name == aov_name(a);
    if (taken)
      throw InputError(std::string("--aov ") + aov_name(a) +
                       ": a frame buffer or render element of the scene has that name");
  }
  if (!ov.aovs.empty()) set_aovs(ov.aovs, r.width(), r.height(), r.x0, scene.height - r.y1);
  rt.link();
  // Only the tracer build is timed; a steady clock is not disturbed by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  tracer().build();
  scene.bvh_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The first match wins: a non-empty VREL_STANDINS variable, the installed shader directory, a path
// set at build time, and last the bare file name. A variable that is set but empty counts as
// unset.
std::string default_standins_path() {
  if (const char* env = std::getenv("VREL_STANDINS"); env && *env) return env;
  if (const std::string dir = installed_shader_dir(); !dir.empty())
    return (fs::path(dir) / "vrel_standins.so").string();
#ifdef VREL_DEFAULT_STANDINS
  return VREL_DEFAULT_STANDINS;
#else
  return "vrel_standins.so";
#endif
}

Scene load_scene(const std::string& path, const SceneOverrides& ov) {
  Scene scene;
  scene.file = path;
  // The base for relative paths in the document. For a bare "scene.json" it is empty, which leaves
  // such paths relative to the working directory.
  scene.dir = fs::path(path).parent_path().string();
  const json doc = read_json_file(path);
  if (!doc.is_object()) throw InputError(path + ": expected a JSON object");
  try {
    // Tested before only_keys, which would otherwise report "root" as an unknown key and hide that
    // the wrong kind of file was given.
    if (!doc.contains("objects") && doc.contains("root"))
      throw InputError(
          "a shader network (it has \"root\"), not a scene file: evaluate it with vrel-shade");
    only_keys(doc,
              {"module", "options", "camera", "scene_data", "shaders", "materials", "lights",
               "light_groups", "objects", "lens", "environment", "framebuffers", "render_elements"},
              "scene");
  } catch (const InputError& e) {
    // Top-level keys are named without a prefix.
    std::string what = e.what();
    // A prefix test: "scene.shadrs: unknown key" becomes "shadrs: unknown key". Places further
    // down are not produced in this block and need no change.
    if (what.rfind("scene.", 0) == 0) what = what.substr(6);
    throw InputError(path + ": " + what);
  }
  Runtime& rt = Runtime::get();
  const std::string standins = default_standins_path();
  // Here modules loaded earlier are kept and the scene alone is cleared. The vrel_standins module
  // is added just if its material is not declared yet, so repeated loads do not add it twice.
  if (ov.use_loaded_modules) {
    rt.clear_scene();
    if (!rt.declarations().find("vrel_standin_material"))
      rt.add_module(standins, declarations_for(standins));
  } else {
    try {
      // The document's own module is loaded first, then vrel_standins; both come before
      // build_scene, which needs the declarations to resolve shader parameters.
      load_file_module(rt, doc, scene.dir, ov.module);
      rt.add_module(standins, declarations_for(standins));
    } catch (const InputError& e) {
      throw InputError(path + ": " + e.what());
    }
  }
  try {
    build_scene(doc, scene, ov);
  } catch (const InputError& e) {
    // build_scene may have registered lights, shaders or objects before it threw, so the scene is
    // cleared before the error is passed on with the file name in front.
    rt.clear_scene();
    throw InputError(path + ": " + e.what());
  }
  return scene;
}

}  // namespace vh
