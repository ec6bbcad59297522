/*
 * Collects extra per-pixel outputs beside the rendered colour. The requested names are parsed into
 * a list, and set_aovs sizes one layer for each in a scene-wide store that every pass shares. An
 * AovPass then brackets each sample: begin_sample plants an empty material-state block, end_sample
 * reads back what shading put there and keeps the geometry of sample 0, and finish_pixel writes
 * the pixel into the layers. set_aovs has to run before a pass is constructed, because the
 * constructor reads the list once.
 */
#include "vrelhost/aovs.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "vrelhost/geometry.h"
#include "vrelhost/suggest.h"

namespace vh {

namespace {

// The material-state block a material reports its components into: its size
// at byte 0, the filled word at 4, component k (a colour) at 28 + 16 (k - 1),
// the raster position of the sample that filled it at 400 (-1, -1: none yet).
constexpr char kMaterialStateKey[] = "miWMST";
constexpr int kMaterialStateBytes = 416;
constexpr int kRasterOffset = 400;
constexpr int kDiffuseColorComponent = 16;

struct AovInfo {
  Aov aov;
  const char* name;
  std::vector<std::string> channels;
  bool colour;
};

const std::vector<AovInfo>& infos() {
  static const std::vector<AovInfo> table = {
      {Aov::Depth, "depth", {""}, false},
      {Aov::Normal, "normal", {".X", ".Y", ".Z"}, false},
      {Aov::Position, "position", {".X", ".Y", ".Z"}, false},
      {Aov::Albedo, "albedo", {".R", ".G", ".B", ".A"}, true},
      {Aov::ObjectId, "object_id", {""}, false},
  };
  return table;
}

const AovInfo& info(Aov aov) {
  for (const auto& i : infos())
    if (i.aov == aov) return i;
  return infos().front();
}

// aovs and layers run in parallel: layers[i] holds the pixels of aovs[i].
struct SceneAovs {
  std::vector<Aov> aovs;
  std::vector<FrameBuffers::Buffer> layers;
  std::unordered_map<VTag, int> object_ids;
};

SceneAovs& scene_aovs() {
  static SceneAovs* s = new SceneAovs();  // never destroyed, like the runtime
  return *s;
}

const bool registered = [] {
  Runtime::get().on_clear_scene([] { scene_aovs() = SceneAovs(); });
  return true;
}();

// A zero-length vector comes back unchanged, which avoids dividing by zero.
VVector unit(VVector v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 0.0f ? VVector{v.x / len, v.y / len, v.z / len} : v;
}

}  // namespace

const char* aov_name(Aov aov) { return info(aov).name; }

int aov_channels(Aov aov) { return static_cast<int>(info(aov).channels.size()); }

std::vector<Aov> parse_aovs(const std::string& list) {
  std::vector<Aov> out;
  std::vector<std::string> names;
  for (const auto& i : infos()) names.push_back(i.name);
  // The bound is <= so that an empty name is still looked up and rejected: "depth," ends with
  // start = 6 = size, and the empty rest throws.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    const AovInfo* found = nullptr;
    for (const auto& i : infos())
      if (name == i.name) found = &i;
    if (!found)
      throw InputError("--aov " + list + ": unknown output \"" + name + "\"" +
                       did_you_mean(name, names) + " (depth, normal, position, albedo, object_id)");
    for (Aov a : out)
      if (a == found->aov) throw InputError("--aov " + list + ": \"" + name + "\" given twice");
    out.push_back(found->aov);
    start = end + 1;
  }
  return out;
}

// Replaces every layer, so pointers handed out by aov_layers before this call no longer hold.
void set_aovs(std::vector<Aov> aovs, int width, int height, int x0, int y0) {
  SceneAovs& s = scene_aovs();
  s.layers.clear();
  s.object_ids.clear();
  for (Aov a : aovs) {
    FrameBuffers::Buffer b;
    b.type = a == Aov::ObjectId     ? FrameBuffers::Type::Int32
             : aov_channels(a) == 1 ? FrameBuffers::Type::Float
                                    : FrameBuffers::Type::Color;
    b.width = width;
    b.height = height;
    b.x0 = x0;
    b.y0 = y0;
    // Three-channel outputs also take four floats per pixel: a 10 x 5 normal layer holds 200, and
    // the fourth of each pixel stays 0.
    b.data.assign(static_cast<size_t>(width) * height * (aov_channels(a) == 1 ? 1 : 4), 0.0f);
    s.layers.push_back(std::move(b));
  }
  const std::vector<VTag>& instances = geometry().instances();
  // Ids start at 1 because 0 means that nothing was hit.
  for (size_t i = 0; i < instances.size(); ++i)
    s.object_ids[instances[i]] = static_cast<int>(i) + 1;
  s.aovs = std::move(aovs);
}

std::vector<AovLayer> aov_layers() {
  const SceneAovs& s = scene_aovs();
  std::vector<AovLayer> out;
  for (size_t i = 0; i < s.aovs.size(); ++i) {
    const AovInfo& a = info(s.aovs[i]);
    out.push_back({a.name, &s.layers[i], a.channels, a.colour});
  }
  return out;
}

AovPass::AovPass() {
  for (Aov a : scene_aovs().aovs) {
    active_ = true;
    albedo_ = albedo_ || a == Aov::Albedo;
  }
}

// A fresh block for each sample keeps an earlier sample's components from being added again.
void AovPass::begin_sample(VState* state) {
  if (!albedo_) return;
  char block[kMaterialStateBytes] = {};
  const int32_t size = kMaterialStateBytes;
  std::memcpy(block, &size, 4);
  const float unset = -1.0f;
  std::memcpy(block + kRasterOffset, &unset, 4);
  std::memcpy(block + kRasterOffset + 4, &unset, 4);
  mi_shaderstate_set(state, kMaterialStateKey, block, kMaterialStateBytes, VSS_LIFETIME_EYERAY);
}

void AovPass::end_sample(VState* state, int sample) {
  if (!active_) return;
  if (albedo_) {
    int size = 0;
    const char* block =
        static_cast<const char*>(mi_shaderstate_get(state, kMaterialStateKey, &size));
    // Stays 0 when the block is absent or too short, so such a sample adds nothing to the sum.
    int32_t filled = 0;
    if (block && size >= kMaterialStateBytes) std::memcpy(&filled, block + 4, 4);
    if (filled) {
      float c[4];
      // Component 16 lies at 28 + 16 * 15 = 268.
      std::memcpy(c, block + 28 + 16 * (kDiffuseColorComponent - 1), 16);
      for (int k = 0; k < 4; ++k) albedo_sum_[k] += c[k];
    }
  }
  // Albedo is summed over all samples, but depth, normal, position and id come from sample 0 alone
  // and are never averaged.
  if (sample != 0) return;
  // Cleared before the miss test, so a pixel whose first ray meets nothing gets zeros and not its
  // predecessor's values.
  for (float& f : first_) f = 0.0f;
  object_id_ = 0;
  if (!state->pri) return;
  const Geometry& g = geometry();
  const VVector p = g.internal_to_world().point(state->point);
  const VVector n = unit(g.internal_to_world().vector(state->normal));
  // Depth is measured along the camera's axis, not along the ray: a point at camera-space z = -5
  // gives 5.
  first_[0] = -g.world_to_camera().point(p).z;
  first_[1] = n.x, first_[2] = n.y, first_[3] = n.z;
  first_[4] = p.x, first_[5] = p.y, first_[6] = p.z;
  const auto& ids = scene_aovs().object_ids;
  const auto it = ids.find(state->instance);
  object_id_ = it == ids.end() ? 0 : it->second;
}

void AovPass::finish_pixel(int x, int y, float weight) {
  if (!active_) return;
  SceneAovs& s = scene_aovs();
  for (size_t i = 0; i < s.aovs.size(); ++i) {
    FrameBuffers::Buffer& b = s.layers[i];
    // Layers may cover just a window of the image: with x0 = 100, pixel 103 goes to column 3.
    const int bx = x - b.x0, by = y - b.y0;
    if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
    const size_t at = static_cast<size_t>(by) * b.width + bx;
    switch (s.aovs[i]) {
      case Aov::Depth: b.data[at] = first_[0]; break;
      // Copies the integer's bits into the float storage unconverted; the layer's Int32 type tells
      // readers how to take them.
      case Aov::ObjectId: std::memcpy(&b.data[at], &object_id_, 4); break;
      case Aov::Normal: std::memcpy(&b.data[at * 4], &first_[1], 12); break;
      case Aov::Position: std::memcpy(&b.data[at * 4], &first_[4], 12); break;
      case Aov::Albedo:
        for (int k = 0; k < 4; ++k) b.data[at * 4 + k] = albedo_sum_[k] * weight;
        break;
    }
  }
  // Reset even when the pixel fell outside the layers, so the next pixel's sum starts from zero.
  for (float& f : albedo_sum_) f = 0.0f;
}

}  // namespace vh
