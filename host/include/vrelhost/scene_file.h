// Scene files of vrel-render (docs/scene-format.md): options, camera, the
// scene's user data, shader instances (the same "shaders" list as network
// files), materials, lights, objects (built-in plane, sphere and box, or OBJ
// meshes), the lens shaders, the environment shader and user frame buffers.
// Loading builds everything into the runtime: modules, instances, geometry,
// lights, the camera and options records and the BVH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vrelhost/aovs.h"
#include "vrelhost/region.h"
#include "vrelhost/runtime.h"

namespace vh {

struct FrameBufferDesc {
  int number = 0;
  std::string name;
  FrameBuffers::Type type = FrameBuffers::Type::Color;
};

struct SceneOverrides {
  int width = 0, height = 0;  // 0: as the file says
  int spp = 0;
  bool has_seed = false;
  uint64_t seed = 0;
  RegionRequest region;   // the part of the picture to render (default: all of it)
  std::vector<Aov> aovs;  // the layers of what eye rays hit, beside the frame buffers
  std::string module;     // the library module, instead of the file's or the default
  // Keeps the modules already loaded (adding the stand-ins when missing)
  // instead of loading the file's; for tests that load modules of their own.
  bool use_loaded_modules = false;
};

struct Scene {
  std::string file;
  std::string dir;  // relative paths start here
  int width = 320, height = 240;
  int spp = 4;
  uint64_t seed = 0;
  // The pixels rendered; the frame buffers and render-element layers cover
  // these only.
  Region region{0, 0, 320, 240};
  std::vector<FrameBufferDesc> framebuffers;
  // The lens shaders give display values (a tone operator): 8-bit pictures
  // take them as they are.
  bool display_values = false;
  double bvh_seconds = 0;  // the time the BVH took to build
};

// The stand-in shader module loaded beside the library: VREL_STANDINS, else
// the installed one in the shader folder, else the built one.
std::string default_standins_path();

// Reads and builds a scene. Throws InputError as "file: place: reason".
Scene load_scene(const std::string& path, const SceneOverrides& overrides = {});

}  // namespace vh
