// The little scene vrel-shade shades in: a unit square in texture space 0
// (u, v = its own coordinates) seen by a camera, optionally through flat
// panels that reflect, refract or pass the ray on, so that a sample carries a
// real hit and, behind a panel, a real parent chain.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "vrelhost/geometry.h"

namespace vh {

// A flat square panel the ray meets on its way to the square.
struct Panel {
  VVector center{0, 0, 0};
  VVector normal{0, 0, 1};
  float size = 1.0f;
  int ray_type = VRAY_REFLECT;  // VRAY_REFLECT, VRAY_REFRACT or VRAY_TRANSPARENT
  float ior = 1.0f;             // of the medium behind a refracting panel
};

// The geometry and camera settings of a network's "state" object.
struct ShadeScene {
  bool orthographic = true;
  float focal = 1.0f;
  float aperture = 0.0f;  // 0: fit the view into the square
  float offset[2] = {0, 0};
  int resolution[2] = {0, 0};  // 0: not given
  VVector position{0.5f, 0.5f, 1.0f};
  bool has_look_at = false;  // without one the camera looks at the square's centre
  VVector look_at{0, 0, 0};
  VVector up{0, 1, 0};
  Mat4 internal_to_world = Mat4::identity();
  Mat4 square_to_world = Mat4::identity();
  int texture_spaces = 1;  // space k holds (u, v, k)
  std::vector<Panel> panels;
  bool has_raster = false;
  float raster[2] = {0, 0};
};

// Reads and checks the geometry and camera keys of a "state" object (other
// keys are left to apply_state). Throws InputError naming the place.
ShadeScene parse_shade_scene(const json& state, const std::string& where);

// The scene as installed in the runtime.
struct ShadeWorld {
  VTag square = 0;
  struct PanelInstance {
    VTag instance;
    Panel panel;
  };
  std::vector<PanelInstance> panels;
  const Panel* panel(VTag instance) const;
};

// The resolution a --uv or raster sample is shaded with when the settings
// give none: one pixel of a 512-pixel-wide image.
constexpr int kDefaultShadeResolution = 512;

// Builds the scene into the runtime's geometry and camera record. A grid of
// width x height samples (both > 0) sets the camera's resolution. The square
// carries the given node and object user data.
ShadeWorld install_shade_scene(const ShadeScene& scene, int width = 0, int height = 0,
                               VTag node_data = 0, VTag object_data = 0);

// The chain of states of one sample, from the eye ray to the surface it
// shows. Nodes keep their place while the path lives, so parent pointers and
// texture lists stay valid.
class RayPath {
 public:
  // Traces the eye ray of a raster position through the panels; returns the
  // last state (the one to shade). `depth` bounds the number of panel hits.
  VState* trace_from_raster(const ShadeWorld& world, SampleContext* ctx, float raster_x,
                            float raster_y, int depth = 16);
  // An eye ray straight at the square's point (u, v), which may lie outside
  // the unit square (on its plane). Null when the camera cannot see it.
  VState* aim_at_square(const ShadeWorld& world, SampleContext* ctx, float u, float v);
  VState* leaf() { return used_ == 0 ? nullptr : &nodes_[used_ - 1].state; }
  bool hit() const { return used_ != 0 && nodes_[used_ - 1].state.pri != nullptr; }
  size_t size() const { return used_; }
  void clear() { used_ = 0; }

 private:
  struct Node {
    VState state{};
    Hit hit;
  };
  Node& start(SampleContext* ctx);
  // The next node of the path, fresh; nodes are kept from sample to sample
  // (with the storage of their hits) and never move.
  Node& push();
  std::deque<Node> nodes_;
  size_t used_ = 0;
};

}  // namespace vh
