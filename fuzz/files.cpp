// The targets that read a file: network and scene files, declaration files,
// light profiles and images, each followed by what the tools do with what
// was read.
#include <cmath>
#include <string_view>
#include <vector>

#include "harness.h"
#include "vrelhost/images.h"
#include "vrelhost/lightprofile.h"
#include "vrelhost/network_samples.h"
#include "vrelhost/render.h"

namespace vf {

namespace {

// The results of `net`'s root for the samples vrel-shade takes by default
// (the state's raster position, or the square's centre) and a few more: on
// the square, off it, and through the panels by raster position.
void shade_network(const vh::Network& net) {
  vh::Runtime& rt = vh::Runtime::get();
  vh::NetworkSamples samples(net);
  rt.init();
  std::vector<vh::SampleSpot> spots;
  if (net.scene.has_raster) spots.push_back({0, 0, true, net.scene.raster[0], net.scene.raster[1]});
  if (net.scene.panels.empty()) {
    spots.push_back({0.5f, 0.5f, false, 0, 0});
    spots.push_back({0.05f, 0.9f, false, 0, 0});
    spots.push_back({1.75f, -0.25f, false, 0, 0});
  }
  const float w = static_cast<float>(rt.camera.x_resolution);
  const float h = static_cast<float>(rt.camera.y_resolution);
  spots.push_back({0, 0, true, 0.5f * w, 0.5f * h});
  spots.push_back({0, 0, true, 0.5f, h - 0.5f});
  vh::Sample sample;
  vh::RayPath path;
  // The root's result on the heap, exactly as large as declared, so that a
  // write past it is seen.
  std::vector<unsigned char> result(std::max<size_t>(net.root->result_size, 1));
  for (const vh::SampleSpot& spot : spots)
    samples.shade(sample, path, spot, result.data(), net.root->result_size);
}

}  // namespace

std::string run_network_file(const uint8_t* data, size_t size) {
  setup();
  const std::string path = write_scratch("network.json", data, size);
  return guarded([&] {
    const vh::Network net = vh::load_network(path, {"", true});
    shade_network(net);
  });
}

std::string run_scene_file(const uint8_t* data, size_t size) {
  setup();
  const std::string path = write_scratch("scene.json", data, size);
  return guarded([&] {
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    // A few pixels of one sample each: what is fuzzed is the reading and
    // every shader the scene names, not the picture.
    ov.width = 4;
    ov.height = 3;
    ov.spp = 1;
    const vh::Scene scene = vh::load_scene(path, ov);
    vh::render(scene, vh::RenderOptions{});
  });
}

std::string run_declarations(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string fault;
  try {
    vh::Declarations decls;
    decls.parse_text(text, "fuzz.mi");
    // What the host reads of a declaration: the layout of blocks and
    // results, word by word, and the fields attachments name.
    for (const vh::ShaderDecl& d : decls.shaders()) {
      size_t words = 0;
      for (const vh::Param& p : d.params) {
        for (size_t w = 0; w < p.type.size() / 4; ++w) words += p.type.is_float_word(w);
        if (decls.find(d.name) != &d || d.param(p.name) == nullptr)
          fault = d.name + ": a declared parameter cannot be found";
      }
      for (size_t w = 0; w < d.result_size / 4; ++w) words += d.result.is_float_word(w);
      size_t offset;
      const vh::Type* type;
      if (d.result.kind == vh::Kind::Struct)
        for (const auto& [member, t] : d.result.members)
          if (!d.result_field(member, &offset, &type) || offset + type->size() > d.result_size)
            fault = d.name + ": result field " + member + " lies outside the result";
      (void)words;
    }
  } catch (const vh::InputError&) {
  } catch (const std::exception& e) {
    fault = std::string("an exception that is not an input error: ") + e.what();
  }
  return fault;
}

std::string run_light_profile(const uint8_t* data, size_t size) {
  setup();
  // The first byte is the luminaire's tilt; the rest is the file.
  const double tilt = size ? data[0] * (180.0 / 255.0) : 0.0;
  const std::string path =
      write_scratch("profile.ies", size ? data + 1 : data, size ? size - 1 : 0);
  return guarded([&] {
    vh::Runtime& rt = vh::Runtime::get();
    const VTag tag = vh::load_light_profile(rt, path, tilt);
    // Its angle bounds and its values all around, as the photometric light
    // reads them.
    float bounds[4];
    for (int i = 0; i < 4; ++i)
      mi_query(VQ_LIGHTPROFILE_PHI_MIN + i, nullptr, tag, &bounds[i], nullptr);
    const void* profile = mi_db_access(tag);
    const VVector at{0, 0, -1};
    for (float phi : {-7.0f, -3.1415927f, 0.0f, 0.3f, 1.5707964f, 3.1415927f, 6.2831855f, NAN})
      for (float c : {-1.5f, -1.0f, -0.7f, 0.0f, 0.2f, 1.0f, 2.0f, INFINITY, NAN})
        for (VBool relative : {0, 1}) mi_lightprofile_value(profile, phi, c, &at, relative);
    mi_db_unpin(tag);
  });
}

namespace {

// The extension an image input is read under, from its first byte: each
// picks the reader the host takes for such a file (the last, none, lets the
// image library guess).
constexpr const char* kImageExtensions[] = {".png", ".exr", ".tif", ".jpg", ".hdr",
                                            ".tga", ".bmp", ".ppm", ".dds", ""};
constexpr size_t kImageKinds = sizeof kImageExtensions / sizeof *kImageExtensions;

}  // namespace

std::string run_image(const uint8_t* data, size_t size) {
  setup();
  // First byte: the file's extension, and whether the host builds its
  // pyramid; the rest is the file.
  const uint8_t head = size ? data[0] : 0;
  const std::string path =
      write_scratch(std::string("image") + kImageExtensions[head % kImageKinds],
                    size ? data + 1 : data, size ? size - 1 : 0);
  return guarded([&] {
    vh::Runtime& rt = vh::Runtime::get();
    const VTag tag = vh::load_image(rt, path, vh::ImageOptions{(head & 0x80) != 0});
    // Every way the shaders read an image: texels, pyramid levels, the
    // bilinear lookup and the elliptically filtered one.
    const void* image = mi_db_access(tag);
    const int w = mi_img_get_width(image), h = mi_img_get_height(image);
    VColor c;
    for (int level = 0; const void* l = mi_img_pyramid_get_level(image, level); ++level)
      for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, h - 1}, {-3, h + 7}, {w / 2, h / 2}})
        mi_img_get_color(l, &c, x, y);
    mi_db_unpin(tag);
    vh::Sample sample;
    for (const VVector uv : {VVector{0.5f, 0.5f, 0}, VVector{-1.25f, 7.5f, 0},
                             VVector{1e30f, -1e30f, 0}, VVector{NAN, 0.5f, 0}})
      mi_lookup_color_texture(&c, &sample.state, tag, &uv);
    const VFilterRequest request{8.0f, 0.0f, 0.5f, 1};
    // A footprint across a few texels, and one stretched along u.
    const float across[16] = {0.01f, 0.0f, 0, 0, 0.0f, 0.01f, 0, 0, 0.3f, 0.6f, 1, 0, 0, 0, 0, 1};
    const float stretched[16] = {0.5f, 0.0f, 0, 0, 0.0f, 1e-6f, 0, 0, 0.9f, 0.1f, 1, 0, 0, 0, 0, 1};
    mi_lookup_filter_color_texture(&c, &sample.state, tag, &request, across);
    mi_lookup_filter_color_texture(&c, &sample.state, tag, &request, stretched);
  });
}

}  // namespace vf
