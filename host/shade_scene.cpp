/*
 * Reads the JSON description of a shading preview into a ShadeScene, installs it in the renderer's
 * global geometry and camera, and follows rays through it to produce shading states. Bad input
 * ends in an InputError that names the JSON place. Installing empties the shared geometry and
 * returns the new instance tags in a ShadeWorld. The ray functions need the ShadeWorld that is
 * currently installed, because they intersect the global geometry and look panels up by tag.
 * States come either from tracing a raster position through the panels or from aiming directly at
 * a point of the square.
 */
#include "vrelhost/shade_scene.h"

#include <cmath>
#include <limits>
#include <set>

#include "vrelhost/input.h"
#include "vrelhost/suggest.h"

namespace vh {

namespace {

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

// Reports a misspelt key with a suggestion, where a plain lookup would silently leave the default
// in place.
void only_keys(const json& obj, const std::set<std::string>& allowed, const std::string& where) {
  if (!obj.is_object()) bad(where, "expected an object");
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!allowed.count(it.key()))
      bad(where + "." + it.key(), "unknown key" + did_you_mean(it.key(), allowed));
}

float positive(const json& v, const std::string& where) {
  float f = 0.0f;
  // Written as !(f > 0) so that a NaN fails as well; f <= 0 would let it pass.
  if (!json_float(v, &f) || !(f > 0.0f)) bad(where, "expected a positive number");
  return f;
}

// Writes straight into the destination, which must hold n floats. Elements ahead of a bad one are
// already stored when this throws.
void numbers(const json& v, size_t n, float* out, const std::string& where) {
  const std::string want = "expected " + std::to_string(n) + " numbers";
  if (!v.is_array() || v.size() != n) bad(where, want);
  for (size_t i = 0; i < n; ++i)
    if (!json_float(v[i], &out[i])) bad(where, want + " within the range of a 32-bit float");
}

VVector vec3(const json& v, const std::string& where) {
  float f[3];
  numbers(v, 3, f, where);
  return {f[0], f[1], f[2]};
}

Mat4 transform(const json& v, const std::string& where) {
  Mat4 m;
  numbers(v, 16, m.m, where);
  // The inverse is computed only to prove that one exists, so a singular matrix is reported with
  // its JSON place.
  Mat4 inverse;
  if (!m.inverse(&inverse)) bad(where, "expected an invertible transform");
  return m;
}

void parse_camera(const json& c, ShadeScene* s, const std::string& where) {
  only_keys(
      c, {"orthographic", "focal", "aperture", "resolution", "offset", "position", "look_at", "up"},
      where);
  if (c.contains("orthographic")) {
    if (!c["orthographic"].is_boolean()) bad(where + ".orthographic", "expected true or false");
    s->orthographic = c["orthographic"].get<bool>();
  }
  if (c.contains("focal")) s->focal = positive(c["focal"], where + ".focal");
  if (c.contains("aperture")) s->aperture = positive(c["aperture"], where + ".aperture");
  if (c.contains("offset")) numbers(c["offset"], 2, s->offset, where + ".offset");
  if (c.contains("resolution")) {
    const json& r = c["resolution"];
    const std::string place = where + ".resolution";
    if (!r.is_array() || r.size() != 2) bad(place, "expected [width, height]");
    for (int i = 0; i < 2; ++i) {
      int64_t side;
      // The range is tested on the 64-bit value, before narrowing to int could wrap a huge number
      // into the valid range.
      if (!json_int64(r[i], &side) || side < 1 || side > 16384)
        bad(place, "expected [width, height], each an integer from 1 to 16384");
      s->resolution[i] = static_cast<int>(side);
    }
  }
  if (c.contains("position")) s->position = vec3(c["position"], where + ".position");
  if (c.contains("look_at")) {
    s->look_at = vec3(c["look_at"], where + ".look_at");
    // A flag is needed because every point, the origin included, is a valid target. Without it the
    // camera aims at the centre of the square.
    s->has_look_at = true;
  }
  // A 32-bit float reaches about 3.4e38, so coordinates that passed vec3 can still exceed the 1e15
  // limit.
  for (const auto& [key, v] :
       {std::pair{"position", s->position}, std::pair{"look_at", s->look_at}})
    if (!in_reach(v))
      bad(where + "." + key, "beyond the reach of the scene (coordinates up to 1e15)");
  if (c.contains("up")) s->up = vec3(c["up"], where + ".up");
}

Panel parse_panel(const json& p, const std::string& where) {
  only_keys(p, {"center", "normal", "size", "ray", "ior"}, where);
  Panel panel;
  if (!p.contains("center")) bad(where + ".center", "missing");
  panel.center = vec3(p["center"], where + ".center");
  if (!p.contains("normal")) bad(where + ".normal", "missing");
  panel.normal = vec3(p["normal"], where + ".normal");
  // Must come before vnormalize, since a zero vector has no direction to keep.
  if (vlength(panel.normal) == 0.0f) bad(where + ".normal", "expected a non-zero vector");
  panel.normal = vnormalize(panel.normal);
  if (p.contains("size")) panel.size = positive(p["size"], where + ".size");
  if (p.contains("ray")) {
    const json& r = p["ray"];
    const std::string kind = r.is_string() ? r.get<std::string>() : "";
    if (kind == "reflect")
      panel.ray_type = VRAY_REFLECT;
    else if (kind == "refract")
      panel.ray_type = VRAY_REFRACT;
    else if (kind == "transparent")
      panel.ray_type = VRAY_TRANSPARENT;
    else
      bad(where + ".ray", "expected \"reflect\", \"refract\" or \"transparent\"");
  }
  if (p.contains("ior")) panel.ior = positive(p["ior"], where + ".ior");
  return panel;
}

// The unit square in the plane z = 0, facing +z. Each texture space repeats x and y as u and v and
// carries its own index as the third component: the middle of space 2 reads (0.5, 0.5, 2).
// aim_at_square relies on this vertex and triangle order.
Mesh square_mesh(int spaces) {
  Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.normals.assign(4, VVector{0, 0, 1});
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  for (int k = 0; k < spaces; ++k) {
    std::vector<VVector> space;
    for (const auto& p : m.positions) space.push_back({p.x, p.y, static_cast<float>(k)});
    m.texture_spaces.push_back(std::move(space));
  }
  return m;
}

// A panel as a square mesh in world space, texture space 0 across it.
Mesh panel_mesh(const Panel& p) {
  const VVector n = p.normal;
  // The helper axis must not be nearly parallel to n, or the cross product shrinks towards zero. A
  // normal of (0, 1, 0) takes the x axis, giving t1 = (0, 0, 1) and t2 = (1, 0, 0). t2 needs no
  // normalizing, because n and t1 are perpendicular unit vectors.
  const VVector helper = std::fabs(n.y) < 0.9f ? VVector{0, 1, 0} : VVector{1, 0, 0};
  const VVector t1 = vnormalize(vcross(helper, n));
  const VVector t2 = vcross(n, t1);
  const float h = 0.5f * p.size;
  Mesh m;
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::vector<VVector> tex;
  for (const auto& c : corners) {
    m.positions.push_back(vadd(p.center, vadd(vscale(t1, c[0] * h), vscale(t2, c[1] * h))));
    // Maps the corner signs from -1..1 to 0..1, so corner (1, -1) gets texture position (1, 0)
    // whatever the panel's size.
    tex.push_back({0.5f * (c[0] + 1), 0.5f * (c[1] + 1), 0});
  }
  m.normals.assign(4, n);
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  m.texture_spaces.push_back(std::move(tex));
  return m;
}

}  // namespace

ShadeScene parse_shade_scene(const json& st, const std::string& where) {
  ShadeScene s;
  if (st.is_null()) return s;
  if (!st.is_object()) bad(where, "expected an object");
  if (st.contains("camera")) parse_camera(st["camera"], &s, where + ".camera");
  if (st.contains("internal_to_world"))
    s.internal_to_world = transform(st["internal_to_world"], where + ".internal_to_world");
  if (st.contains("square")) {
    const json& sq = st["square"];
    const std::string place = where + ".square";
    only_keys(sq, {"object_to_world", "texture_spaces"}, place);
    if (sq.contains("object_to_world"))
      s.square_to_world = transform(sq["object_to_world"], place + ".object_to_world");
    if (sq.contains("texture_spaces")) {
      const json& n = sq["texture_spaces"];
      int64_t spaces;
      if (!json_int64(n, &spaces) || spaces < 1 || spaces > 64)
        bad(place + ".texture_spaces", "expected an integer from 1 to 64");
      s.texture_spaces = static_cast<int>(spaces);
    }
  }
  if (st.contains("panels")) {
    const json& ps = st["panels"];
    if (!ps.is_array()) bad(where + ".panels", "expected a list of panels");
    for (size_t i = 0; i < ps.size(); ++i)
      s.panels.push_back(parse_panel(ps[i], where + ".panels[" + std::to_string(i) + "]"));
  }
  if (st.contains("raster")) {
    numbers(st["raster"], 2, s.raster, where + ".raster");
    s.has_raster = true;
  }
  // The camera must be able to look where it is pointed.
  Mat4 probe;
  // Checked after all the parsing because the default target depends on the square's transform,
  // which is read after the camera.
  const VVector target = s.has_look_at ? s.look_at : s.square_to_world.point({0.5f, 0.5f, 0.0f});
  if (!Mat4::look_at(s.position, target, s.up, &probe))
    bad(where + ".camera", "the view direction is zero or parallel to up");
  return s;
}

// Returns null for an instance that is not a panel, such as the square; trace_from_raster ends its
// path on that. The pointer refers into `panels`, so it lasts only as long as that list is
// unchanged.
const Panel* ShadeWorld::panel(VTag instance) const {
  for (const auto& p : panels)
    if (p.instance == instance) return &p.panel;
  return nullptr;
}

ShadeWorld install_shade_scene(const ShadeScene& s, int width, int height, VTag node_data,
                               VTag object_data) {
  Runtime& rt = Runtime::get();
  Geometry& g = geometry();
  g.clear();
  g.set_internal_to_world(s.internal_to_world, "state.internal_to_world");
  ShadeWorld world;
  const VTag square =
      g.add_object("square", square_mesh(s.texture_spaces), "state.square", object_data);
  world.square = g.add_instance("square", square, s.square_to_world, "state.square", 0, node_data);
  for (size_t i = 0; i < s.panels.size(); ++i) {
    const std::string place = "state.panels[" + std::to_string(i) + "]";
    const VTag obj = g.add_object("panel", panel_mesh(s.panels[i]), place);
    // The identity is right here because panel_mesh already built its vertices in world space. The
    // Panel is stored beside its tag so that a hit can be traced back to its ray type and ior.
    world.panels.push_back({g.add_instance("panel", obj, Mat4::identity(), place), s.panels[i]});
  }

  int w = s.resolution[0] > 0 ? s.resolution[0] : kDefaultShadeResolution;
  int h = s.resolution[1] > 0 ? s.resolution[1] : kDefaultShadeResolution;
  // The caller's size counts only when both sides are positive: 640 by 0 leaves the scene's own
  // resolution or the default in force.
  if (width > 0 && height > 0) {
    w = width;
    h = height;
  }
  VCamera& cam = rt.camera;
  cam.orthographic = s.orthographic ? 1 : 0;
  cam.focal = s.focal;
  cam.x_resolution = w;
  cam.y_resolution = h;
  cam.aspect = static_cast<float>(w) / static_cast<float>(h);
  // Fitted, the longer side of the image spans the unit square seen from
  // the default distance, so every pixel of the default view sees it.
  cam.aperture = s.aperture > 0.0f ? s.aperture : static_cast<float>(w) / std::max(w, h);
  cam.x_offset = s.offset[0];
  cam.y_offset = s.offset[1];

  Mat4 camera_to_world;
  const VVector target = s.has_look_at ? s.look_at : s.square_to_world.point({0.5f, 0.5f, 0.0f});
  // Tested again because this function accepts any ShadeScene, not just one that passed
  // parse_shade_scene.
  if (!Mat4::look_at(s.position, target, s.up, &camera_to_world))
    bad("state.camera", "the view direction is zero or parallel to up");
  g.set_camera_to_world(camera_to_world, "state.camera");
  // Runs once the camera fields and matrix are set. A failure here leaves the new geometry and
  // camera in place.
  if (!g.eye_rays_in_reach(cam))
    bad("state.camera",
        "its rays start or point beyond the reach of the scene (coordinates up to 1e15)");
  return world;
}

// ---------------------------------------------------------------------------

RayPath::Node& RayPath::push() {
  // Nodes past used_ are kept for reuse by later paths. trace_from_raster holds references to
  // earlier nodes across this call, and child states point to their parents, so nodes_ must be a
  // container that does not move its elements when it grows.
  if (used_ == nodes_.size()) nodes_.emplace_back();
  Node& n = nodes_[used_++];
  // A reused node still carries the state and hit of an earlier path, so both are reset.
  n.state = VState{};
  n.hit.clear();
  return n;
}

RayPath::Node& RayPath::start(SampleContext* ctx) {
  // Restarting overwrites the nodes of the previous path, so a VState pointer returned earlier
  // must not be used after the next trace or aim.
  used_ = 0;
  Node& n = push();
  Runtime::get().prepare_state(&n.state, ctx);
  n.state.call_type = VSHADER_MATERIAL;
  return n;
}

VState* RayPath::trace_from_raster(const ShadeWorld& world, SampleContext* ctx, float rx, float ry,
                                   int depth) {
  Node& eye = start(ctx);
  make_eye_state(&eye.state, *eye.state.camera, rx, ry);
  for (int bounce = 0;; ++bounce) {
    Node& cur = nodes_[used_ - 1];
    VState& st = cur.state;
    const VState* from = st.parent;
    // The parent's instance and triangle identify the surface this ray left; an eye ray has no
    // parent and passes 0 and -1. On a miss the state is returned without fill_state having run.
    if (!geometry().intersect(st.org, st.dir, 1e-6, std::numeric_limits<double>::infinity(),
                              &cur.hit, from ? from->instance : 0, from ? from->pri_idx : -1))
      return &st;
    fill_state(&st, cur.hit);
    const Panel* panel = world.panel(cur.hit.instance);
    // The path ends on anything but a panel, or on a panel once `depth` bounces are used up. With
    // depth 0 the first surface hit is returned even if it is a mirror.
    if (!panel || bounce >= depth) return &st;
    int type = panel->ray_type;
    // A transparent panel changes neither branch below, so its ray continues in the same
    // direction.
    VVector dir = st.dir;
    if (type == VRAY_REFLECT) {
      dir = reflect_dir(st.dir, st.normal_geom);
    } else if (type == VRAY_REFRACT &&
               !refract_dir(st.dir, st.normal_geom, st.ior / panel->ior, &dir)) {
      type = VRAY_REFLECT;  // total internal reflection
      dir = reflect_dir(st.dir, st.normal_geom);
    }
    Node& child = push();
    make_child_state(&child.state, &st, type, dir);
    // Set only for a ray that really entered the new medium; total internal reflection has already
    // changed `type`. The next refracting panel divides this value by its own ior, so going from
    // 1.5 to 1.5 gives a ratio of 1 and no bending.
    if (type == VRAY_REFRACT) child.state.ior = panel->ior;
  }
}

// Builds the hit from the coordinates instead of searching for it, so panels between the camera
// and the square play no part. Returns null when no hit or no eye ray can be made for the point.
VState* RayPath::aim_at_square(const ShadeWorld& world, SampleContext* ctx, float u, float v) {
  Node& n = start(ctx);
  // The square's triangles are (0, 1, 2) below the diagonal u = v and
  // (0, 2, 3) above it; outside the square the nearer one is extended.
  const double du = u, dv = v;
  const int tri = u >= v ? 0 : 1;
  // b1 and b2 weight the triangle's second and third vertices. For (0.75, 0.25) they are 0.5 and
  // 0.25: 0.5 (1, 0) + 0.25 (1, 1) gives the point back. For (0.25, 0.75) the other triangle gets
  // 0.25 and 0.5. Outside the square a weight turns negative, which extends the triangle's plane.
  const double b1 = tri == 0 ? du - dv : du;
  const double b2 = tri == 0 ? dv : dv - du;
  if (!geometry().make_hit(world.square, tri, b1, b2, 0.0, &n.hit)) return nullptr;
  if (!make_eye_state_through(&n.state, *n.state.camera, n.hit.point)) return nullptr;
  // The distance replaces the 0.0 given to make_hit. It can be measured only after the eye state
  // has its origin, and must be set before fill_state reads the hit.
  n.hit.t = vlength(vsub(n.hit.point, n.state.org));
  fill_state(&n.state, n.hit);
  return &n.state;
}

}  // namespace vh
