// Elliptically filtered lookups through OpenImageIO's TextureSystem (see
// vrelhost/texture_filter.h). Image elements reach the texture system
// through an image reader of our own that serves the element's texels; the
// system builds the mip-map levels it needs from them on demand.
#include "vrelhost/texture_filter.h"

#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vrelhost/geometry.h"
#include "vrelhost/images.h"

namespace vh {

namespace {

// The anisotropy the texture system honours at most, and its tile side.
constexpr int kMaxAnisotropy = 64;
constexpr int kTileSide = 64;

// Serves one image element to the texture system, rows in the element's
// order (row 0 first), so that the system's t is the element's v.
class ElementInput final : public OIIO::ImageInput {
 public:
  const char* format_name() const override { return "vrelhost"; }
  bool open(const std::string&, OIIO::ImageSpec&) override { return false; }
  bool open(const std::string& name, OIIO::ImageSpec& layout,
            const OIIO::ImageSpec& config) override {
    const OIIO::ParamValue* p = config.find_attribute("vrelhost:image", OIIO::TypeDesc::PTR);
    if (!p) return false;
    image_ = *static_cast<const HostImage* const*>(p->data());
    if (!image_) return false;
    const OIIO::TypeDesc format = image_->format == PixelFormat::U8    ? OIIO::TypeDesc::UINT8
                                  : image_->format == PixelFormat::U16 ? OIIO::TypeDesc::UINT16
                                                                       : OIIO::TypeDesc::FLOAT;
    m_spec = OIIO::ImageSpec(image_->record.width, image_->record.height, image_->channels, format);
    layout = m_spec;
    return true;
  }
  bool read_native_scanline(int subimage, int miplevel, int y, int, void* data) override {
    if (!image_ || subimage != 0 || miplevel != 0 || y < 0 || y >= image_->record.height)
      return false;
    const size_t row = m_spec.scanline_bytes(true);
    std::memcpy(data, image_->texels.data() + static_cast<size_t>(y) * row, row);
    return true;
  }
  bool close() override {
    image_ = nullptr;
    return true;
  }

 private:
  const HostImage* image_ = nullptr;
};

OIIO::ImageInput* create_element_input() { return new ElementInput; }

struct TextureEntry {
  OIIO::TextureSystem::TextureHandle* handle = nullptr;
  int channels = 4;
  int width = 0, height = 0;
};

// The texture system's view of the database: one file name per image
// element, never reused, so that a cleared scene's images never answer for
// a new scene's.
class Textures {
 public:
  Textures() {
    ts_ = OIIO::TextureSystem::create(false);
    ts_->attribute("automip", 1);
    ts_->attribute("autotile", kTileSide);
    ts_->attribute("max_memory_MB", 512.0f);
    Runtime::get().on_clear_scene([this] { clear(); });
  }
  OIIO::TextureSystem* system() const { return ts_; }
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  TextureEntry entry(VTag tag) {
    const HostImage* img = find_image(Runtime::get(), tag);
    if (!img) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_tag_.find(tag);
    if (it != by_tag_.end()) return it->second;
    const OIIO::ustring name("vrelhost:image:" + std::to_string(++serial_));
    OIIO::ImageSpec config;
    config.attribute("vrelhost:image", OIIO::TypeDesc::PTR, &img);
    TextureEntry e;
    if (ts_->imagecache()->add_file(name, create_element_input, &config)) {
      e.handle = ts_->get_texture_handle(name);
      e.channels = img->channels;
      e.width = img->record.width;
      e.height = img->record.height;
    }
    by_tag_[tag] = e;
    return e;
  }

 private:
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    by_tag_.clear();
    ts_->invalidate_all(true);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }

  OIIO::TextureSystem* ts_;
  std::mutex mutex_;
  std::unordered_map<VTag, TextureEntry> by_tag_;
  uint64_t serial_ = 0;
  std::atomic<uint64_t> generation_{1};
};

// Lives as long as the process: lookups may run until the very end.
Textures& textures() {
  static Textures* t = new Textures;
  return *t;
}

// The calling thread's last image and its texture-system thread record.
struct ThreadTextures {
  uint64_t generation = 0;
  VTag tag = 0;
  TextureEntry entry;
  OIIO::TextureSystem::Perthread* thread = nullptr;
};
thread_local ThreadTextures t_textures;

TextureEntry entry_of(VTag tag, OIIO::TextureSystem::Perthread** thread) {
  Textures& all = textures();
  ThreadTextures& mine = t_textures;
  const uint64_t gen = all.generation();
  if (mine.generation != gen || mine.tag != tag) {
    mine.entry = all.entry(tag);
    mine.tag = tag;
    mine.generation = gen;
  }
  if (!mine.thread) mine.thread = all.system()->get_perthread_info();
  *thread = mine.thread;
  return mine.entry;
}

bool finite(float v) { return std::isfinite(v); }

// Query 116: the filter's limits: the largest eccentricity it honours, the
// texture cache's tile side, the largest minor radius in texels it filters
// over without shrinking, and 0 (every mip-map level is built on demand).
VBool query_filter_limits(VState*, VTag, void* result, void*) {
  const int32_t limits[4] = {kMaxAnisotropy, kTileSide, 1 << 16, 0};
  std::memcpy(result, limits, sizeof limits);
  return 1;
}

const bool registered = [] {
  Runtime::get().register_query(VQ_FILTER_LIMITS, query_filter_limits);
  return true;
}();

// The rays of neighbouring raster positions follow the sample's ray: they
// start offset and turn as the eye rays of those positions do from the eye
// ray of the sample. A secondary ray's neighbours start from a virtual eye
// back along the ray by the length of the path that led to it, so that the
// footprint grows with the whole path (exact for rays that pass straight
// through, close for refracted ones).
struct RaySpread {
  VVector start, dir, eye_org, eye_dir;
};

RaySpread ray_spread(const VState* state, const VCamera& camera) {
  RaySpread s;
  geometry().eye_ray(camera, state->raster_x, state->raster_y, &s.eye_org, &s.eye_dir);
  s.dir = vnormalize(state->dir);
  double back = 0.0;
  for (const VState* a = state->parent; a; a = a->parent) back += a->dist;
  s.start = vsub(state->org, vscale(s.dir, static_cast<float>(back)));
  return s;
}

void neighbour_ray(const RaySpread& s, const VCamera& camera, float rx, float ry, VVector* org,
                   VVector* dir) {
  VVector o, d;
  geometry().eye_ray(camera, rx, ry, &o, &d);
  *org = vadd(s.start, vsub(o, s.eye_org));
  *dir = vadd(s.dir, vsub(d, s.eye_dir));  // meeting a plane needs no unit length
}

// The hit triangle as the projection works on it, kept per thread for the
// next samples on the same triangle: a corner, the plane's normal, the
// vectors whose dot products with a point's offset from the corner give the
// barycentric weights of corners 1 and 2, and the texture coordinates at the
// corner and along the two edges.
struct FilterTriangle {
  uint64_t version = ~uint64_t(0);
  VTag instance = 0;
  int32_t index = -1;
  int space = -1;
  bool camera_space = false;
  bool flat = true;  // no area: no plane to project on
  VVector v0, n, w1, w2, tex0, dtex1, dtex2;
};
thread_local FilterTriangle t_triangle;

const FilterTriangle& filter_triangle(const ObjectInstanceElement* inst, VTag instance,
                                      int32_t index, int space, bool camera_space) {
  FilterTriangle& tr = t_triangle;
  const Geometry& g = geometry();
  if (tr.version == g.version() && tr.instance == instance && tr.index == index &&
      tr.space == space && tr.camera_space == camera_space)
    return tr;
  const Mesh& mesh = inst->obj->mesh;
  const auto& corners = mesh.triangles[static_cast<size_t>(index)];
  const auto& texture = mesh.texture_spaces[static_cast<size_t>(space)];
  const Mat4 to_space =
      inst->to_world * (camera_space ? g.world_to_camera() : g.world_to_internal());
  VVector v[3];
  for (int i = 0; i < 3; ++i) v[i] = to_space.point(mesh.positions[corners[i]]);
  const VVector e1 = vsub(v[1], v[0]), e2 = vsub(v[2], v[0]);
  tr.v0 = v[0];
  tr.n = vcross(e1, e2);
  const float nn = vdot(tr.n, tr.n);
  tr.flat = !(nn > 0.0f);
  // b1 = (h x e2) . n / |n|^2 = h . (e2 x n) / |n|^2, and b2 likewise.
  tr.w1 = vscale(vcross(e2, tr.n), 1.0f / nn);
  tr.w2 = vscale(vcross(tr.n, e1), 1.0f / nn);
  tr.tex0 = texture[corners[0]];
  tr.dtex1 = vsub(texture[corners[1]], tr.tex0);
  tr.dtex2 = vsub(texture[corners[2]], tr.tex0);
  tr.version = g.version();
  tr.instance = instance;
  tr.index = index;
  tr.space = space;
  tr.camera_space = camera_space;
  return tr;
}

}  // namespace

OIIO::TextureSystem* texture_system() { return textures().system(); }

OIIO::TextureSystem::TextureHandle* texture_handle(VTag tag, int* channels) {
  OIIO::TextureSystem::Perthread* thread;
  const TextureEntry e = entry_of(tag, &thread);
  if (channels) *channels = e.channels;
  return e.handle;
}

bool filter_lookup_setup(const VFilterRequest& r, const float* m, int width, int height,
                         OIIO::TextureOpt* opt, float d[4]) {
  for (int i : {0, 1, 4, 5, 8, 9})
    if (!finite(m[i])) return false;
  // OpenImageIO's derivatives span the pixel: a circle of radius 0.5.
  const float radius = finite(r.circle_radius) && r.circle_radius > 0.0f ? r.circle_radius : 0.5f;
  const float k = 2.0f * radius;
  d[0] = m[0] * k;  // ds/dx
  d[1] = m[1] * k;  // dt/dx
  d[2] = m[4] * k;  // ds/dy
  d[3] = m[5] * k;  // dt/dy
  float ecc = kMaxAnisotropy;
  if (finite(r.max_eccentricity) && r.max_eccentricity >= 1.0f)
    ecc = std::min(r.max_eccentricity, static_cast<float>(kMaxAnisotropy));
  opt->anisotropic = static_cast<int>(std::ceil(ecc));
  opt->swrap = opt->twrap = OIIO::TextureOpt::WrapPeriodic;
  opt->interpmode = r.bilinear ? OIIO::TextureOpt::InterpBilinear : OIIO::TextureOpt::InterpClosest;
  if (finite(r.max_minor_radius) && r.max_minor_radius > 0.0f) {
    // The ellipse's semi-axes in texels are half the singular values of the
    // derivatives taken to texels; the minor one after the eccentricity limit.
    const double ax = double(d[0]) * width, ay = double(d[1]) * height;
    const double bx = double(d[2]) * width, by = double(d[3]) * height;
    const double sum = ax * ax + ay * ay + bx * bx + by * by;
    const double det = ax * by - ay * bx;
    const double root = std::sqrt(std::max(0.0, sum * sum - 4.0 * det * det));
    const double major = 0.5 * std::sqrt(0.5 * (sum + root));
    const double minor = std::max(0.5 * std::sqrt(std::max(0.0, 0.5 * (sum - root))), major / ecc);
    if (minor > r.max_minor_radius) {
      const float shrink = static_cast<float>(r.max_minor_radius / minor);
      for (int i = 0; i < 4; ++i) d[i] *= shrink;
    }
  }
  return true;
}

}  // namespace vh

extern "C" {

VBool mi_texture_filter_project(VVector p[3], VVector t[3], VState* state, float scale, int space) {
  if (!p || !t || !state || !state->camera || !(scale > 0.0f) || !std::isfinite(scale)) return 0;
  const vh::Geometry& g = vh::geometry();
  const vh::ObjectInstanceElement* inst = g.instance(state->instance);
  if (!inst || state->pri != inst) return 0;
  const vh::Mesh& mesh = inst->obj->mesh;
  if (state->pri_idx < 0 || static_cast<size_t>(state->pri_idx) >= mesh.triangles.size() ||
      space < 0 || static_cast<size_t>(space) >= mesh.texture_spaces.size())
    return 0;
  // A primary eye ray's neighbours are the camera's own rays: the triangle is
  // taken to camera space, where they need no normalising. Other rays spread
  // in internal space.
  const bool primary = state->type == VRAY_EYE && !state->parent;
  const vh::FilterTriangle& tr =
      vh::filter_triangle(inst, state->instance, state->pri_idx, space, primary);
  if (tr.flat) return 0;
  const VCamera& cam = *state->camera;
  const float rx = state->raster_x, ry = state->raster_y;
  p[0] = VVector{rx, ry, 0.0f};
  p[1] = VVector{rx + scale, ry, 0.0f};
  p[2] = VVector{rx, ry + scale, 0.0f};
  VVector org[3], dir[3];
  if (primary) {
    for (int k = 0; k < 3; ++k) vh::camera_ray(cam, p[k].x, p[k].y, &org[k], &dir[k]);
  } else {
    const vh::RaySpread spread = vh::ray_spread(state, cam);
    org[0] = spread.start;
    dir[0] = spread.dir;
    for (int k = 1; k < 3; ++k) vh::neighbour_ray(spread, cam, p[k].x, p[k].y, &org[k], &dir[k]);
  }
  for (int k = 0; k < 3; ++k) {
    const float denom = vh::vdot(tr.n, dir[k]);
    if (denom == 0.0f) return 0;
    const float dist = vh::vdot(tr.n, vh::vsub(tr.v0, org[k])) / denom;
    const VVector h = vh::vsub(vh::vadd(org[k], vh::vscale(dir[k], dist)), tr.v0);
    t[k] = vh::vadd(tr.tex0, vh::vadd(vh::vscale(tr.dtex1, vh::vdot(h, tr.w1)),
                                      vh::vscale(tr.dtex2, vh::vdot(h, tr.w2))));
    if (!std::isfinite(t[k].x) || !std::isfinite(t[k].y) || !std::isfinite(t[k].z)) return 0;
  }
  return 1;
}

VBool mi_texture_filter_transform(float* m, const VVector p[3], const VVector t[3]) {
  if (!m || !p || !t) return 0;
  const double px1 = double(p[1].x) - p[0].x, py1 = double(p[1].y) - p[0].y;
  const double px2 = double(p[2].x) - p[0].x, py2 = double(p[2].y) - p[0].y;
  const double det = px1 * py2 - px2 * py1;
  if (det == 0.0 || !std::isfinite(det)) return 0;
  const double u1 = double(t[1].x) - t[0].x, v1 = double(t[1].y) - t[0].y;
  const double u2 = double(t[2].x) - t[0].x, v2 = double(t[2].y) - t[0].y;
  // Rows (p_k - p_0) J = (t_k - t_0) for k = 1, 2, solved for J.
  const double inv = 1.0 / det;
  const double j[4] = {(py2 * u1 - py1 * u2) * inv, (py2 * v1 - py1 * v2) * inv,
                       (px1 * u2 - px2 * u1) * inv, (px1 * v2 - px2 * v1) * inv};
  const float out[6] = {static_cast<float>(j[0]),
                        static_cast<float>(j[1]),
                        static_cast<float>(j[2]),
                        static_cast<float>(j[3]),
                        t[0].x,
                        t[0].y};
  for (float v : out)
    if (!std::isfinite(v)) return 0;
  const float matrix[16] = {out[0], out[1], 0, 0, out[2], out[3], 0, 0,
                            out[4], out[5], 1, 0, 0,      0,      0, 1};
  std::memcpy(m, matrix, sizeof matrix);
  return 1;
}

VBool mi_lookup_filter_color_texture(VColor* color, VState*, VTag tag,
                                     const VFilterRequest* request, const float* matrix) {
  if (!color) return 0;
  *color = VColor{0, 0, 0, 0};
  if (!request || !matrix) return 0;
  OIIO::TextureSystem::Perthread* thread;
  const vh::TextureEntry e = vh::entry_of(tag, &thread);
  if (!e.handle) return 0;
  OIIO::TextureOpt opt;
  float d[4];
  if (!vh::filter_lookup_setup(*request, matrix, e.width, e.height, &opt, d)) return 0;
  const int n = std::min(e.channels, 4);
  float v[4] = {0, 0, 0, 1};
  if (!vh::texture_system()->texture(e.handle, thread, opt, matrix[8], matrix[9], d[0], d[1], d[2],
                                     d[3], n, v))
    return 0;
  switch (n) {
    case 1: *color = VColor{v[0], v[0], v[0], 1.0f}; break;
    case 2: *color = VColor{v[0], v[0], v[0], v[1]}; break;
    case 3: *color = VColor{v[0], v[1], v[2], 1.0f}; break;
    default: *color = VColor{v[0], v[1], v[2], v[3]}; break;
  }
  return 1;
}

}  // extern "C"
