// The shader target: one instance of any declared shader, its parameter
// area (the block and its array elements) overwritten word by word with
// fuzzed values (NaN, infinities, huge and negative numbers, any tag, any
// array start and count), in a small scene with fuzzed scene, node and
// object data, called with fuzzed request records and shader-state records
// through init, main on a few sample states (and as a light and as the
// environment when it fills a colour), and exit.
//
// An input, read front to back (past its end everything reads as zero):
//   the shader's name, NUL-terminated (an unknown name picks a shader by its hash)
//   byte  roles: 1 called directly, 2 as a light, 4 as the environment
//   byte  the call type of the direct calls (kCallTypes)
//   byte  the request record handed as the fourth argument (Request)
//   byte  the sample states, one bit each (kStates); bit 7: the state fields below apply
//   byte  the scene, node and object data, two bits each (Data)
//   byte  the shader-state records set before each call, one bit each (kRecords)
//   per array parameter of the block, in declaration order: a byte, its element count (0 to 8)
//   the words of the parameter area, as long as the input lasts (the rest keeps its
//     laid-out value); a word of a tag below kCandidateWords picks one of the scene's
//     elements (candidates), any other is taken as it is
//   8 words of the request record
//   the user-data blocks, the shader-state records and the state fields
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "harness.h"
#include "vrelhost/images.h"
#include "vrelhost/light_lists.h"
#include "vrelhost/lightprofile.h"
#include "vrelhost/lights.h"
#include "vrelhost/materials.h"
#include "vrelhost/network.h"
#include "vrelhost/render_elements.h"
#include "vrelhost/scene_file.h"
#include "vrelhost/shade_scene.h"
#include "vrelhost/userdata.h"

namespace vf {

namespace {

using vh::json;
using vh::Kind;
using vh::Type;

constexpr uint32_t kCandidateWords = 64;
constexpr int kMaxArrayElements = 8;
// The element record's colours end here; its slot-table pointer follows.
constexpr size_t kElementColourBytes = 684;

enum Role : uint8_t { kDirect = 1, kAsLight = 2, kAsEnvironment = 4 };

constexpr int kCallTypes[] = {VSHADER_TEXTURE, VSHADER_MATERIAL,    VSHADER_LIGHT,
                              VSHADER_SHADOW,  VSHADER_ENVIRONMENT, VSHADER_VOLUME,
                              VSHADER_LENS,    VSHADER_ELEMENT,     VSHADER_LIGHTMAP,
                              VSHADER_PHOTON,  VSHADER_DISPLACE,    -1};

// The fourth argument: none, a request record (its three words and the zero
// padding of the record as the textures hand it on), the request of a
// network file (three words and zero padding, as vrel-shade
// hands it to its root), a curve request, a lightmap vertex.
enum class Request : uint8_t { None, Record, Network, Curve, LightmapVertex, Count };

// The states main is called on.
enum StateBit : uint8_t {
  kOnSquare = 1,       // an eye ray's hit on the square
  kBehindPanel = 2,    // behind a transparent panel (a parent chain)
  kRefracted = 4,      // behind a refracting panel
  kMissed = 8,         // an eye ray that meets nothing: no primitive
  kAimed = 16,         // aimed at a fuzzed (u, v) of the square's plane
  kStateFields = 128,  // the fuzzed state fields apply to every state
};

// The forms of a user-data block.
enum class Data : uint8_t { None, Corvane, Legacy, Chain };

// Shader-state records read by the library that other code sets.
enum RecordBit : uint8_t {
  kSamplingSky = 1,         // "KEY_0"
  kBackgroundMode = 2,      // "KEY_1"
  kBackgroundOverride = 4,  // "KEY_2"
  kLightInstance = 8,       // "KEY_4"
  kLightReport = 16,        // "KEY_5"
  kSkyIsHdr = 32,           // "SKY_IS_HDR"
  kMaterialState = 64,      // "miWMST"
  kOutsideRecords = 128,    // "KVREINT", "miWMLD", "KEY_8", "KEY_9"
};

// The helpers every run's scene holds, by the shaders they are instances
// of (a shader not loaded is left out).
struct Helper {
  const char* name;
  const char* shader;
};
constexpr Helper kHelpers[] = {
    {"checker", "vrel_Tex_Checker"},        {"uv", "vrel_base_UVGenerator"},
    {"xyz", "vrel_Utility_XYZGenerator"},   {"metal", "vrel_Shd_Metal_trelk"},
    {"scalar", "vrel_Utility_ScalarState"}, {"vector", "vrel_Utility_VectorState"},
    {"integer", "vrel_Utility_IntState"},   {"lamp", "vrel_standin_point_light"},
    {"material", "vrel_standin_material"},  {"element", "vrel_standin_element"},
    {"remap", "vrel_standin_uv_remap"},
};

// Vertex data the "KEY_8" and "KEY_9" hooks hand out: fuzzed.
struct HookData {
  VVector vertices[3];
};
VBool texcoord_hook(void* user, VState*, int32_t, VVector* a, VVector* b, VVector* c) {
  const auto* d = static_cast<const HookData*>(user);
  *a = d->vertices[0];
  *b = d->vertices[1];
  *c = d->vertices[2];
  return 1;
}
void vertex_hook(void* user, VState*, VVector* a, VVector* b, VVector* c) {
  texcoord_hook(user, nullptr, 0, a, b, c);
}

struct TexCoordHooks {
  VBool (*function[64])(void*, VState*, int32_t, VVector*, VVector*, VVector*);
  void* user[64];
};
struct VertexHooks {
  void (*camera_vertices)(void*, VState*, VVector*, VVector*, VVector*);
  void (*raster_vertices)(void*, VState*, VVector*, VVector*, VVector*);
  void* user;
};

// A light profile small enough to build on every run.
vh::LightProfileTable small_profile() {
  vh::LightProfileTable t;
  t.vertical = {0, 45, 90, 135, 180};
  t.horizontal = {0, 90};
  t.candela = {100, 80, 40, 10, 0, 120, 70, 30, 5, 0};
  return t;
}

// The scene of one run and the elements a tag word may pick.
class FuzzScene {
 public:
  explicit FuzzScene(Bytes& in, uint8_t data_forms) {
    vh::Runtime& rt = vh::Runtime::get();
    const VTag scene_data = user_data(in, Data(data_forms & 3), vh::DataKind::Scene);
    const VTag node_data = user_data(in, Data((data_forms >> 2) & 3), vh::DataKind::Node);
    const VTag object_data = user_data(in, Data((data_forms >> 4) & 3), vh::DataKind::Object);
    rt.options.userdata = scene_data;
    vh::ShadeScene s;
    s.texture_spaces = 3;
    // A transparent panel over the left half and a refracting one over the
    // right half of the lower part of the view; the top sees the square.
    vh::Panel clear;
    clear.center = {0.25f, 0.35f, 0.7f};
    clear.size = 0.5f;
    clear.ray_type = VRAY_TRANSPARENT;
    vh::Panel glass = clear;
    glass.center = {0.75f, 0.35f, 0.4f};
    glass.ray_type = VRAY_REFRACT;
    glass.ior = 1.33f;
    s.panels = {clear, glass};
    world = vh::install_shade_scene(s, 0, 0, node_data, object_data);

    add("none", 0);
    add("fuzzed", 0);  // the fuzzed instance, once it exists
    for (const Helper& h : kHelpers)
      if (rt.declarations().find(h.shader))
        add(h.name, rt.add_instance(h.name, h.shader, json::object()).tag);
    vh::LightDesc point;
    point.name = "point";
    point.position = {0.5f, 0.5f, 3.0f};
    point.shader = tag_of("lamp");
    const VTag point_light = vh::add_light(point);
    vh::LightDesc area = point;
    area.name = "area";
    area.shape = vh::LightShape::Rectangle;
    area.samples_u = area.samples_v = 2;
    const VTag area_light = vh::add_light(area);
    add("point light", point_light);
    add("area light", area_light);
    add("group", vh::add_light_group("group", {point_light, 0, area_light}));
    VTag item = 0;
    mi_query(VQ_INST_ITEM, nullptr, point_light, &item, nullptr);
    add("light element", item);
    add("profile", vh::add_light_profile(rt, small_profile(), "small.ies"));
    const uint8_t rgba[4 * 4 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9};
    add("rgba",
        vh::add_image(rt, "rgba", 4, 4, 4, vh::PixelFormat::U8, rgba, vh::ImageOptions{true}));
    const float grey[3 * 5] = {0, 0.5f, 1, -2, 1e30f, 0.25f, 3, 0, 1, 0.125f, 7, 0, 0, 1, 0};
    add("grey", vh::add_image(rt, "grey", 3, 5, 1, vh::PixelFormat::Float, grey));
    add("text", vh::add_text("fuzz"));
    vh::PhenomenonShaders ph;
    ph.surface = ph.shadow = tag_of("material");
    add("phenomenon", vh::add_phenomenon("phenomenon", ph));
    add("square", world.square);
    add("scene data", scene_data);
    add("node data", node_data);
    add("object data", object_data);
  }

  // The element a tag word picks.
  VTag candidate(uint32_t word) const {
    return word < kCandidateWords ? candidates[word % candidates.size()] : word;
  }
  // The word that picks the candidate of that name (0, none, when there is none).
  uint32_t word_of(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<uint32_t>(i);
    return 0;
  }

  vh::ShadeWorld world;
  std::vector<VTag> candidates;

 private:
  void add(const std::string& name, VTag tag) {
    names_.push_back(name);
    candidates.push_back(tag);
  }
  VTag tag_of(const std::string& name) const { return candidates[word_of(name)]; }

  // A block of the given form, its words fuzzed; a chain is two raw blocks
  // with fuzzed labels and parameter sizes (which need not match the words).
  static VTag user_data(Bytes& in, Data form, vh::DataKind kind) {
    vh::Runtime& rt = vh::Runtime::get();
    const bool scene = kind == vh::DataKind::Scene;
    auto words = [&](size_t n) {
      std::vector<uint32_t> w(n);
      for (auto& x : w) x = in.word();
      return w;
    };
    switch (form) {
      case Data::None: return 0;
      case Data::Corvane: {
        const size_t bytes = scene ? 72 : kind == vh::DataKind::Node ? 84 : 16;
        return vh::add_user_data(rt, 0xDEADBEEFu, words(bytes / 4), static_cast<int>(bytes));
      }
      case Data::Legacy: {
        const size_t bytes = scene ? 120 : kind == vh::DataKind::Node ? 132 : 40;
        return vh::add_user_data(rt, in.word(), words(bytes / 4), static_cast<int>(bytes));
      }
      case Data::Chain: {
        const uint32_t label = in.word();
        const int size = static_cast<int32_t>(in.word());
        const VTag last = vh::add_user_data(rt, label, words(in.byte() % 40), size);
        const uint32_t first_label = in.word();
        const int first_size = static_cast<int32_t>(in.word());
        return vh::add_user_data(rt, first_label, words(in.byte() % 40), first_size, last);
      }
    }
    return 0;
  }

  std::vector<std::string> names_;
};

// A value of the declared type for a list element, as a file would give it.
json element_value(const Type& t) {
  switch (t.kind) {
    case Kind::Boolean: return false;
    case Kind::Integer:
    case Kind::Scalar: return 0;
    case Kind::Vector: return json::array({0, 0, 0});
    case Kind::Color: return json::array({0, 0, 0, 0});
    case Kind::Matrix: return json(std::vector<int>(16, 0));
    case Kind::Tag: return nullptr;
    case Kind::Struct:
    case Kind::Array: return json::object();
  }
  return nullptr;
}

// The words of the parameter area that hold tags, as the host laid it out.
void mark_tags(const Type& t, size_t offset, const char* area, size_t area_size,
               std::vector<bool>& tags) {
  switch (t.kind) {
    case Kind::Tag:
      if (offset / 4 < tags.size()) tags[offset / 4] = true;
      return;
    case Kind::Struct:
      for (const auto& [name, m] : t.members) {
        mark_tags(m, offset, area, area_size, tags);
        offset += m.size();
      }
      return;
    case Kind::Array: {
      if (offset + 8 > area_size) return;
      int32_t start, count;
      std::memcpy(&start, area + offset, 4);
      std::memcpy(&count, area + offset + 4, 4);
      const size_t esize = t.element->size();
      for (int32_t k = 0; k < count; ++k)
        mark_tags(*t.element, offset + 8 + (static_cast<size_t>(start) + k) * esize, area,
                  area_size, tags);
      return;
    }
    default: return;
  }
}

// The shader-state records of one sample, set before every call.
class Records {
 public:
  Records(Bytes& in, uint8_t which, const FuzzScene& scene) : which_(which) {
    for (auto& w : key1_) w = in.word();
    for (auto& w : key2_) w = in.word();
    key2_[0] = scene.candidate(key2_[0]);
    key4_ = scene.candidate(in.word());
    for (auto& w : report_) w = in.word();
    sky_is_hdr_ = in.word();
    for (auto& w : material_state_) w = in.word();
    // A well-formed block most of the time: its size word says so.
    if (!(material_state_[1] & 1)) material_state_[0] = sizeof material_state_;
    for (auto& w : light_record_) w = in.word();
    for (auto& v : hook_.vertices) v = {in.number(), in.number(), in.number()};
    sizes_ = in.word();
    if (which & kOutsideRecords) {
      vh::RenderElementSettings settings;
      const uint8_t flags = in.byte();
      for (int i = 0; i < 3; ++i)
        settings.elements.push_back(
            {"e" + std::to_string(i), scene.candidate(in.word()), ((flags >> i) & 1) != 0});
      settings.store_unflagged = (flags & 8) != 0;
      settings.store_flagged = (flags & 16) == 0;
      elements_ = std::make_unique<vh::RenderElementBuffers>(settings);
    }
    for (int i = 0; i < 64; ++i) {
      texcoord_.function[i] = (i % 2 == 0) ? texcoord_hook : nullptr;
      texcoord_.user[i] = &hook_;
    }
    vertices_ = {vertex_hook, vertex_hook, &hook_};
  }

  void set(VState* state) {
    auto put = [&](uint8_t bit, int shift, const char* key, const void* value, int size) {
      if (!(which_ & bit)) return;
      // The size a record claims: its own, or a few bytes short of it.
      const int short_by = static_cast<int>((sizes_ >> shift) & 3) * 4;
      mi_shaderstate_set(state, key, value, std::max(size - short_by, 1), VSS_LIFETIME_EYERAY);
    };
    put(kSamplingSky, 0, "KEY_0", key1_, 4);
    put(kBackgroundMode, 2, "KEY_1", key1_, sizeof key1_);
    put(kBackgroundOverride, 4, "KEY_2", key2_, sizeof key2_);
    put(kLightInstance, 6, "KEY_4", &key4_, sizeof key4_);
    put(kLightReport, 8, "KEY_5", report_, sizeof report_);
    put(kSkyIsHdr, 10, "SKY_IS_HDR", &sky_is_hdr_, sizeof sky_is_hdr_);
    put(kMaterialState, 12, "miWMST", material_state_, sizeof material_state_);
    put(kOutsideRecords, 14, "miWMLD", light_record_, sizeof light_record_);
    put(kOutsideRecords, 16, "KEY_8", &texcoord_, sizeof texcoord_);
    put(kOutsideRecords, 18, "KEY_9", &vertices_, sizeof vertices_);
    if (elements_) elements_->install(state);
  }

 private:
  uint8_t which_;
  uint32_t key1_[2];
  uint32_t key2_[5];
  uint32_t key4_;
  uint32_t report_[4];
  uint32_t sky_is_hdr_;
  uint32_t material_state_[104];
  uint32_t light_record_[8];
  HookData hook_;
  uint32_t sizes_;
  TexCoordHooks texcoord_;
  VertexHooks vertices_;
  std::unique_ptr<vh::RenderElementBuffers> elements_;
};

const vh::ShaderDecl* shader_named(const std::string& name) {
  const auto& all = vh::Runtime::get().declarations().shaders();
  if (all.empty()) return nullptr;
  if (const vh::ShaderDecl* d = vh::Runtime::get().declarations().find(name)) return d;
  return &all[std::hash<std::string>{}(name) % all.size()];
}

void run(Bytes& in) {
  vh::Runtime& rt = vh::Runtime::get();
  const vh::ShaderDecl* decl = shader_named(in.text(128));
  if (!decl) return;
  const uint8_t roles = in.byte();
  const int call_type = kCallTypes[in.byte() % std::size(kCallTypes)];
  const auto request = Request(in.byte() % static_cast<uint8_t>(Request::Count));
  const uint8_t states = in.byte();
  const uint8_t data_forms = in.byte();
  const uint8_t records = in.byte();

  // The instance, with lists of fuzzed lengths, laid out by the host.
  json params = json::object();
  for (const vh::Param& p : decl->params)
    if (p.type.kind == Kind::Array)
      params[p.name] = json(
          std::vector<json>(in.byte() % (kMaxArrayElements + 1), element_value(*p.type.element)));
  vh::Instance& inst = rt.add_instance("fuzzed", decl->name, params);
  char* area = inst.params();
  const size_t area_size = inst.area_size();
  std::vector<uint32_t> words;
  while (words.size() < area_size / 4 && !in.empty()) words.push_back(in.word());
  uint32_t request_words[8];
  for (auto& w : request_words) w = in.word();
  FuzzScene scene(in, data_forms);
  scene.candidates[1] = inst.tag;
  std::vector<bool> tags(area_size / 4);
  for (const vh::Param& p : decl->params) mark_tags(p.type, p.offset, area, area_size, tags);
  for (size_t w = 0; w < words.size(); ++w)
    std::memcpy(area + 4 * w, tags[w] ? &(words[w] = scene.candidate(words[w])) : &words[w], 4);
  Records state_records(in, records, scene);
  const int ray_type = static_cast<int32_t>(in.word());
  const int levels = static_cast<int32_t>(in.word());
  const float u = in.number(), v = in.number();

  VTag light = 0;
  const bool fills_color = decl->result_size == sizeof(VColor);
  if ((roles & kAsLight) && fills_color) {
    vh::LightDesc desc;
    desc.name = "fuzzed";
    desc.position = {0.25f, 0.75f, 2.0f};
    desc.shader = inst.tag;
    light = vh::add_light(desc);
  }
  rt.link();
  rt.init();

  // The fourth argument, on the heap and exactly as large as its record, so
  // that a read past it is seen.
  std::vector<uint32_t> arg;
  switch (request) {
    case Request::None: break;
    case Request::Record:
      arg.assign(8, 0);
      std::copy(request_words, request_words + 3, arg.begin());
      break;
    case Request::Network:
      arg.assign(64, 0);
      std::copy(request_words, request_words + 3, arg.begin());
      break;
    case Request::Curve:
    case Request::LightmapVertex: arg.assign(request_words, request_words + 8); break;
    case Request::Count: break;
  }
  // An element shader is only ever called with an element record (in an
  // argument padded with zeros, as the decomposer hands it): its colours
  // fuzzed, the slot-table pointer after them left empty.
  struct ElementArg {
    int32_t zero = 0, reserved = 0;
    void* record = nullptr;
    int32_t padding[4] = {};
  } element_arg;
  std::vector<uint32_t> element_record(vh::kElementRecordBytes / 4, 0);
  if (call_type == VSHADER_ELEMENT) {
    for (size_t i = 0; i < kElementColourBytes / 4; ++i) element_record[i] = request_words[i % 8];
    element_arg.record = element_record.data();
  }
  // A light is handed nothing, a volume shader's segment (which holds the
  // caller's pointers, not fuzzed here) or, as a network's root, vrel-shade's
  // request; never a texture's, curve's, element's or lightmap's record.
  const bool light_only = decl->apply == std::vector<std::string>{"light"};
  void* fourth = arg.empty() ? nullptr : arg.data();
  if (call_type == VSHADER_ELEMENT) fourth = &element_arg;
  if (light_only) fourth = request == Request::Network ? arg.data() : nullptr;
  std::vector<unsigned char> result(std::max<size_t>(decl->result_size, 1));

  vh::Sample sample;
  vh::RayPath path;
  const float w = static_cast<float>(rt.camera.x_resolution);
  const float h = static_cast<float>(rt.camera.y_resolution);
  auto state_at = [&](int bit) -> VState* {
    switch (bit) {
      case kOnSquare:
        return path.trace_from_raster(scene.world, &sample.context, 0.5f * w, 0.9f * h);
      case kBehindPanel:
        return path.trace_from_raster(scene.world, &sample.context, 0.25f * w, 0.35f * h);
      case kRefracted:
        return path.trace_from_raster(scene.world, &sample.context, 0.75f * w, 0.35f * h);
      case kMissed: return path.trace_from_raster(scene.world, &sample.context, -w, 2 * h);
      case kAimed: return path.aim_at_square(scene.world, &sample.context, u, v);
    }
    return nullptr;
  };
  for (int bit : {kOnSquare, kBehindPanel, kRefracted, kMissed, kAimed}) {
    if (!(states & bit)) continue;
    sample.new_sample();
    vh::reset_light_sampling();
    VState* st = state_at(bit);
    if (!st) continue;
    if (states & kStateFields) {
      st->type = ray_type;
      st->reflection_level = levels & 0xffff;
      st->refraction_level = levels >> 16;
    }
    state_records.set(st);
    if (roles & kDirect) {
      std::fill(result.begin(), result.end(), 0);
      rt.call(&inst, result.data(), st, fourth, call_type);
    }
    if (light && st->pri) {
      VColor c;
      VVector dir;
      float dot_nl;
      int samples = 0;
      while (mi_sample_light(&c, &dir, &dot_nl, st, light, &samples) && samples < 64) {
      }
    }
    if ((roles & kAsEnvironment) && fills_color) {
      VColor c;
      st->environment = inst.tag;
      mi_trace_environment(&c, st, &st->dir);
    }
  }
}

// The candidate that stands in a seed for an element an example names.
std::string stand_in_for(VTag tag) {
  vh::Runtime& rt = vh::Runtime::get();
  const vh::Element* e = rt.db.get(tag);
  if (!e) return "none";
  switch (e->kind) {
    case vh::ElementKind::ShaderInstance: {
      const vh::ShaderDecl& d = *static_cast<const vh::InstanceElement*>(e)->instance->decl;
      switch (d.result.kind) {
        case Kind::Color: return "checker";
        case Kind::Scalar: return "scalar";
        case Kind::Vector: return "vector";
        case Kind::Integer:
        case Kind::Boolean: return "integer";
        default: return "metal";
      }
    }
    case vh::ElementKind::Image: return "rgba";
    case vh::ElementKind::Light: return "point light";
    case vh::ElementKind::LightGroup: return "group";
    case vh::ElementKind::Text: return "text";
    case vh::ElementKind::Phenomenon: return "phenomenon";
    case vh::ElementKind::UserData: return "scene data";
    default: break;
  }
  if (e->type == VDB_LIGHTPROFILE) return "profile";
  if (e->type == VDB_MATERIAL) return "phenomenon";
  return "none";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> shader_seeds(const std::string& example) {
  setup();
  vh::Runtime& rt = vh::Runtime::get();
  std::vector<std::pair<std::string, std::string>> out;
  Bytes nothing(nullptr, 0);
  std::unique_ptr<FuzzScene> scene = std::make_unique<FuzzScene>(nothing, 0);
  std::map<std::string, uint32_t> words;
  for (const char* name : {"none", "checker", "scalar", "vector", "integer", "metal", "rgba",
                           "point light", "group", "text", "phenomenon", "scene data", "profile"})
    words[name] = scene->word_of(name);
  scene.reset();
  finish();
  const std::string stem = std::filesystem::path(example).stem().string();
  try {
    if (vh::read_json_file(example).contains("objects")) {
      vh::SceneOverrides ov;
      ov.use_loaded_modules = true;
      vh::load_scene(example, ov);
    } else {
      vh::load_network(example, {"", true});
    }
  } catch (const vh::InputError&) {
    finish();
    return out;
  }
  for (VTag t = 1; t < rt.db.size(); ++t) {
    const auto* e = rt.db.get_as<vh::InstanceElement>(t);
    if (!e) continue;
    const vh::Instance& inst = *e->instance;
    std::string bytes = inst.decl->name + '\0';
    bytes += static_cast<char>(kDirect | kAsLight | kAsEnvironment);
    bytes += '\0';  // a texture call
    bytes += static_cast<char>(Request::None);
    bytes += static_cast<char>(kOnSquare | kBehindPanel | kRefracted | kMissed);
    bytes += '\0';  // no user data
    bytes += '\0';  // no shader-state records
    const char* area = inst.params();
    for (const vh::Param& p : inst.decl->params)
      if (p.type.kind == Kind::Array) {
        int32_t count;
        std::memcpy(&count, area + p.offset + 4, 4);
        bytes += static_cast<char>(std::clamp(count, 0, kMaxArrayElements));
      }
    std::vector<bool> tags(inst.area_size() / 4);
    for (const vh::Param& p : inst.decl->params)
      mark_tags(p.type, p.offset, area, inst.area_size(), tags);
    for (size_t w = 0; w < tags.size(); ++w) {
      uint32_t word;
      std::memcpy(&word, area + 4 * w, 4);
      if (tags[w]) word = words[stand_in_for(word)];
      bytes.append(reinterpret_cast<const char*>(&word), 4);
    }
    out.emplace_back(stem + "." + inst.name, bytes);
  }
  finish();
  return out;
}

std::string run_shader(const uint8_t* data, size_t size) {
  setup();
  return guarded([&] {
    Bytes in(data, size);
    run(in);
  });
}

}  // namespace vf
