// Arbitrary output values of vrel-render (--aov): what the eye ray of each
// pixel met, as layers beside the picture and the user frame buffers.
//
//   depth      the hit's distance in front of the camera (camera-space -z), 0 for a miss
//   normal     the shading normal (facing the eye ray), world space; 0 for a miss
//   position   the hit point, world space; 0 for a miss
//   albedo     the diffuse colour the hit's material reports through the
//              material-state block "miWMST" (the stand-in material does),
//              averaged over the pixel's samples; black where none does
//   object_id  1 + the index of the hit object in the scene's objects, 0 for a miss
//
// All but albedo come from the pixel's first sample, so that no value is a
// blend of two surfaces.
#pragma once

#include <string>
#include <vector>

#include "vrelhost/runtime.h"

namespace vh {

enum class Aov { Depth, Normal, Position, Albedo, ObjectId };

// "depth,normal,...": throws InputError("--aov ...: why") for an unknown or
// repeated name.
std::vector<Aov> parse_aovs(const std::string& list);
const char* aov_name(Aov aov);
// The floats per pixel an AOV takes (for the buffer memory limit).
int aov_channels(Aov aov);

// The scene's AOVs; the layers are sized width x height from raster pixel
// (x0, y0) on, as the frame buffers, and cleared.
void set_aovs(std::vector<Aov> aovs, int width, int height, int x0, int y0);

// A layer of the picture beside the frame buffers and render elements.
struct AovLayer {
  std::string name;
  const FrameBuffers::Buffer* buffer;
  std::vector<std::string> channels;  // EXR channel suffixes, one per channel written
  bool colour;                        // linear colour (else data)
};
std::vector<AovLayer> aov_layers();

// What the renderer does around each eye sample on one thread.
class AovPass {
 public:
  AovPass();
  bool active() const { return active_; }
  // Before the eye ray: a fresh material-state block when albedo is asked for.
  void begin_sample(VState* state);
  // After it: what the state's primary hit holds.
  void end_sample(VState* state, int sample);
  // Pixel (x, raster row y) gets the first sample's values and the mean albedo.
  void finish_pixel(int x, int y, float weight);

 private:
  bool active_ = false;
  bool albedo_ = false;
  float first_[7] = {};  // depth, normal xyz, position xyz
  int32_t object_id_ = 0;
  float albedo_sum_[4] = {};
};

}  // namespace vh
