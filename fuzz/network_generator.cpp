// The network generator: libFuzzer's mutator for network files, aware of
// their structure and of the loaded declarations. Each mutation adds an
// instance of a random declared shader, sets one of an instance's
// parameters to a value of its declared type (numbers at the ends of their
// ranges among them), attaches a parameter to another instance's result or
// one of its fields, wires a reference to another instance or to an image or
// light profile, rewrites the request, the call type, the state or a
// user-data block, removes an instance, or changes the text byte by byte.
// The networks it makes run through vrel-shade's code path
// (run_network_file).
#include <cmath>
#include <limits>
#include <random>

#include "harness.h"
#include "vrelhost/input.h"

namespace vf {

namespace {

using vh::json;
using vh::Kind;
using vh::Type;

// add_instance adds nothing once the document holds this many instances. A document read with more
// keeps them, since nothing trims the array.
constexpr size_t kMaxInstances = 24;
constexpr size_t kMaxListLength = 6;

// The user-data accessors of the network format, by kind of block, with
// the number of values they take (0: an integer).
struct Accessor {
  const char* name;
  // The count picks the form written in user_data: 0 gives an integer, 1 a bare number, and
  // anything larger a list of that length, such as 16 numbers for GetTextureMatrix.
  int values;
};
constexpr Accessor kSceneAccessors[] = {{"GetMappingModeFlag", 0},
                                        {"GetLightTint", 4},
                                        {"GetInputGamma", 1},
                                        {"GetPhysicalScale", 1},
                                        {"GetPixelAspectRatio", 1},
                                        {"GetUseRasterHookFlag", 0},
                                        {"GetMaterialPassThroughFlag", 0},
                                        {"GetMetersPerUnit", 1},
                                        {"GetHostConventionsFlag", 0},
                                        {"GetYUpFlag", 0},
                                        {"GetBlurredReflectionMultiplier", 1},
                                        {"GetBlurredRefractionMultiplier", 1},
                                        {"GetAreaShadowSamples", 0},
                                        {"GetIgnoreTextureTransformsFlag", 0},
                                        {"GetSpareValue", 0}};
// Read in two places: user_data draws accessors from this table, and set_records strips the same
// names from object data, so an entry added here affects both.
constexpr Accessor kNodeAccessors[] = {
    {"GetObjectColor", 4}, {"GetNodeIndex", 0}, {"GetTextureMatrix", 16}};

const char* const kImages[] = {"images/grid.png", "images/wide.png", "images/frame_0.png",
                               "images/missing.png"};
const char* const kProfiles[] = {"profiles/downlight.ies", "profiles/flood.ies",
                                 "profiles/wallwash.ies"};

// Edits a parsed document in place, drawing every choice from one engine, so the same document,
// seed and declarations give the same result. Adding or reordering a draw changes what every later
// one yields for a given seed.
class Generator {
 public:
  // minstd_rand turns a seed of 0 into state 1, so seeds 0 and 1 make the same draws.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // One structural change of the document.
  void mutate(json& doc) {
    if (!doc.is_object()) doc = json::object();
    // Only the outer shape is repaired here. Elements of the array may still be any JSON, which is
    // why name_of and decl_of check each instance before reading it.
    if (!doc.contains("shaders") || !doc["shaders"].is_array()) doc["shaders"] = json::array();
    json& shaders = doc["shaders"];
    // The repeated cases are weights: of ten draws, two add an instance, three set a value, one
    // attaches, and one each goes to records, state, removal and the root.
    switch (pick(10)) {
      case 0:
      case 1: add_instance(doc); break;
      case 2:
      case 3:
      case 4: set_parameter(shaders, false); break;
      case 5: set_parameter(shaders, true); break;
      case 6: set_records(doc); break;
      case 7: set_state(doc); break;
      case 8:
        // Attachments, references and the root that name the removed instance stay as they are, so
        // the network may then name one that no longer exists.
        if (!shaders.empty()) shaders.erase(pick(shaders.size()));
        break;
      case 9:
        if (!shaders.empty()) doc["root"] = name_of(shaders[pick(shaders.size())]);
        break;
    }
    // Fills in a root only where the key is absent, taking the last instance in array order. An
    // existing root is kept even when its instance has gone.
    if (!doc.contains("root") && !shaders.empty()) doc["root"] = name_of(shaders.back());
  }

 private:
  // Gives 0 to n - 1. For n = 0 it returns 0 without a draw, which is no valid index, so callers
  // test for an empty container before indexing with it.
  size_t pick(size_t n) { return n ? rng_() % n : 0; }
  bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }

  static std::string name_of(const json& instance) {
    // An instance without a usable name yields an empty string, so a reference to it becomes ""
    // and an attachment a bare "=".
    return instance.is_object() && instance.contains("name") && instance["name"].is_string()
               ? instance["name"].get<std::string>()
               : "";
  }

  // Numbers at the ends of what a 32-bit float holds, and ordinary ones.
  json number() {
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kDenormal = std::numeric_limits<float>::denorm_min();
    // 16777217 is 2^24 + 1, the first whole number a 32-bit float cannot hold, and 1e-38 lies just
    // below the smallest normal float. The table is of doubles so that such values reach the text
    // unrounded.
    const double special[] = {0.0,    -0.0,     1.0,      -1.0,      0.5,   2.0,      kDenormal,
                              1e-38,  kMax,     -kMax,    1e15,      -1e15, 16777217, 1e30,
                              -1e-30, 0.999999, 1.000001, 3.1415927, -100,  65536};
    if (chance(60)) return special[pick(std::size(special))];
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    return d(rng_);
  }

  json integer() {
    const int64_t special[] = {0,
                               1,
                               -1,
                               2,
                               3,
                               7,
                               8,
                               15,
                               16,
                               64,
                               255,
                               256,
                               65535,
                               65536,
                               INT32_MAX,
                               INT32_MIN,
                               INT32_MAX - 1,
                               INT32_MIN + 1};
    if (chance(50)) return special[pick(std::size(special))];
    // Gives -3 to 20. The cast has to come before the subtraction, because pick returns an
    // unsigned type that would wrap below zero.
    return static_cast<int64_t>(pick(24)) - 3;
  }

  json numbers(size_t n) {
    json a = json::array();
    for (size_t i = 0; i < n; ++i) a.push_back(number());
    return a;
  }

  // An instance name of the document, preferring those whose result fits
  // a colour when `fits_color` (what a shader parameter is called into).
  json instance_name(const json& doc, bool fits_color) {
    // The lookup is on a const document and cannot create the key, so callers must pass one that
    // has a "shaders" array.
    const json& shaders = doc["shaders"];
    if (shaders.empty()) return nullptr;
    // Draws up to four times for a result no larger than VColor. An instance without a known
    // declaration is accepted at once, and the fourth draw is taken whatever its size, so fitting
    // is a preference and not a guarantee.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const json& s = shaders[pick(shaders.size())];
      const vh::ShaderDecl* d = decl_of(s);
      if (!fits_color || !d || d->result_size <= sizeof(VColor) || attempt == 3) return name_of(s);
    }
    return nullptr;
  }

  static const vh::ShaderDecl* decl_of(const json& s) {
    if (!s.is_object() || !s.contains("shader") || !s["shader"].is_string()) return nullptr;
    return vh::Runtime::get().declarations().find(s["shader"].get<std::string>());
  }

  // A value of a reference type: another instance, an image, a light
  // profile, a string, a tag number or none.
  json reference(const Type& t, const json& doc) {
    if (t.tag_kind == "string") {
      const char* texts[] = {"", "name", "a\nb\x1b[2J", "element one", "KEY_5", "#"};
      return chance(80) ? json(texts[pick(std::size(texts))]) : json(std::string(pick(300), 'x'));
    }
    // The remaining fifth falls through to the general choices below, so a light-profile parameter
    // can also receive an image, an instance name, an integer or null.
    if (t.tag_kind == "lightprofile" && chance(80)) {
      json p = {{"profile", kProfiles[pick(std::size(kProfiles))]}};
      if (chance(50)) p["tilt"] = number();
      return p;
    }
    switch (pick(8)) {
      case 0: return nullptr;
      case 1: return integer();
      case 2:
      case 3: {
        json image = {{"image", kImages[pick(std::size(kImages))]}};
        if (chance(50)) image["pyramid"] = chance(50);
        return image;
      }
      // Four of the eight draws land here, so half of these references name an instance.
      default: return instance_name(doc, true);
    }
  }

  // An attachment to another instance's whole result or one of its fields.
  json attachment(const json& doc) {
    const json& shaders = doc["shaders"];
    if (shaders.empty()) return nullptr;
    const json& s = shaders[pick(shaders.size())];
    // Builds "=g3" for a whole result or "=g3.field" for one member of a struct result. Nothing
    // keeps the drawn instance from being the one that receives the attachment, so set_parameter
    // can produce cycles.
    std::string a = "=" + name_of(s);
    const vh::ShaderDecl* d = decl_of(s);
    if (d && d->result.kind == Kind::Struct && !d->result.members.empty() && chance(70))
      a += "." + d->result.members[pick(d->result.members.size())].first;
    return a;
  }

  // Follows the declared type recursively, and depth counts the structs and arrays entered so far,
  // starting at 0.
  json value(const Type& t, const json& doc, int depth) {
    switch (t.kind) {
      case Kind::Boolean: return chance(80) ? json(chance(50)) : integer();
      case Kind::Integer: return integer();
      case Kind::Scalar: return number();
      case Kind::Vector: return numbers(3);
      case Kind::Color: return numbers(4);
      case Kind::Matrix: return numbers(16);
      case Kind::Tag: return reference(t, doc);
      case Kind::Struct: {
        json o = json::object();
        // About half the members are left out. In a struct reached at depth 4 the chosen members
        // become null instead of being built, which bounds the nesting of structs.
        for (const auto& [name, m] : t.members)
          if (chance(50)) o[name] = depth < 4 ? value(m, doc, depth + 1) : json(nullptr);
        return o;
      }
      case Kind::Array: {
        json a = json::array();
        const size_t n = pick(kMaxListLength + 1);
        for (size_t i = 0; i < n; ++i) a.push_back(value(*t.element, doc, depth + 1));
        return a;
      }
    }
    return nullptr;
  }

  void add_instance(json& doc) {
    json& shaders = doc["shaders"];
    if (shaders.size() >= kMaxInstances) return;
    const auto& all = vh::Runtime::get().declarations().shaders();
    if (all.empty()) return;
    const vh::ShaderDecl& d = all[pick(all.size())];
    std::string name;
    // Starts at the instance count and moves up past names in use. With g0 and g2 left after a
    // removal, the count is 2, g2 is taken, and the new instance becomes g3.
    for (int k = static_cast<int>(shaders.size());; ++k) {
      name = "g" + std::to_string(k);
      bool taken = false;
      for (const json& s : shaders) taken |= name_of(s) == name;
      if (!taken) break;
    }
    json params = json::object();
    // About a third of the parameters are written and the rest left out. The new instance is not
    // in the document yet, so its own references and attachments can only pick the others.
    for (const vh::Param& p : d.params)
      if (chance(35))
        params[p.name] =
            chance(15) && p.type.kind != Kind::Array ? attachment(doc) : value(p.type, doc, 0);
    // The position runs from the front to one past the end, so an instance may stand before or
    // after those it refers to.
    shaders.insert(shaders.begin() + static_cast<long>(pick(shaders.size() + 1)),
                   json{{"name", name}, {"shader", d.name}, {"params", params}});
    if (chance(40)) doc["root"] = name;
  }

  // One parameter of one instance: a new value, an attachment, or removed.
  void set_parameter(json& shaders, bool attach) {
    if (shaders.empty()) return;
    json& s = shaders[pick(shaders.size())];
    const vh::ShaderDecl* d = decl_of(s);
    // Without a known declaration there are no parameter types to draw from, so the document stays
    // unchanged.
    if (!d || d->params.empty()) return;
    if (!s.contains("params") || !s["params"].is_object()) s["params"] = json::object();
    const vh::Param& p = d->params[pick(d->params.size())];
    // The helpers look instances up under "shaders", while this method has only the array, so it
    // wraps a copy. The copy is taken before the change below and stays unaffected by it.
    json doc = {{"shaders", shaders}};
    // An array parameter is not attached even when asked for. It goes on to the other branches and
    // is removed or given a new list.
    if (attach && p.type.kind != Kind::Array)
      s["params"][p.name] = attachment(doc);
    else if (chance(10))
      s["params"].erase(p.name);
    else
      s["params"][p.name] = value(p.type, doc, 0);
  }

  json user_data(bool scene) {
    switch (pick(3)) {
      case 0: {
        json b = {{"label", chance(50) ? json(3735928559u) : integer()}, {"words", json::array()}};
        const size_t n = pick(40);
        for (size_t i = 0; i < n; ++i) b["words"].push_back(chance(50) ? number() : integer());
        // Drawn independently of the word list, so the stated size may disagree with the number of
        // words or be negative.
        if (chance(50)) b["size"] = integer();
        return b;
      }
      // Each block has one chance in three of splitting into two, which averages two thirds of a
      // new block per block, so the recursion dies out, after about three calls on average.
      case 1: return json::array({user_data(scene), user_data(scene)});
      default: {
        json b = {{"layout", chance(50) ? "corvane" : "legacy"}};
        // The tables differ in length, so the choice is made between pointers, and n below must
        // come from the same table. Drawing an accessor twice overwrites its value, leaving fewer
        // than the up to three keys drawn.
        const auto* begin = scene ? std::begin(kSceneAccessors) : std::begin(kNodeAccessors);
        const size_t n = scene ? std::size(kSceneAccessors) : std::size(kNodeAccessors);
        for (size_t k = pick(4); k > 0; --k) {
          const Accessor& a = begin[pick(n)];
          b[a.name] = a.values == 0 ? integer() : a.values == 1 ? number() : numbers(a.values);
        }
        return b;
      }
    }
  }

  void set_records(json& doc) {
    switch (pick(5)) {
      case 0: doc["request"] = json::array({integer(), integer(), integer()}); break;
      case 1: doc["call_type"] = integer(); break;
      case 2: doc["scene_data"] = user_data(true); break;
      case 3: doc["node_data"] = user_data(false); break;
      case 4: {
        json o = json::object();
        if (chance(50)) {
          o["channels"] = json::array();
          for (size_t k = pick(6); k > 0; --k) o["channels"].push_back(integer());
        } else {
          o = user_data(false);
          // An accessor block drawn from the node table loses those names again and keeps just its
          // layout. A block of words has none of these keys and passes unchanged.
          if (o.is_object())
            for (const Accessor& a : kNodeAccessors) o.erase(a.name);
        }
        doc["object_data"] = o;
        break;
      }
    }
  }

  void set_state(json& doc) {
    // Creates the entry when it is missing and leaves it null, which the next line turns into an
    // object. Fields set by earlier mutations are kept.
    json& st = doc["state"];
    if (!st.is_object()) st = json::object();
    switch (pick(8)) {
      case 0: st["ray_type"] = integer(); break;
      case 1: st["raster"] = numbers(2); break;
      case 2: st[chance(50) ? "reflection_level" : "refraction_level"] = integer(); break;
      case 3: st["ior"] = number(); break;
      case 4: {
        const char* keys[] = {"point", "normal", "normal_geom", "org", "dir"};
        st[keys[pick(std::size(keys))]] = numbers(3);
        break;
      }
      case 5: st["square"] = {{"texture_spaces", static_cast<int>(pick(64)) + 1}}; break;
      case 6: {
        // The third coordinate of the centre takes one of 0.2, 0.35, 0.5 or 0.65. The tilted
        // normal (0, 0.5, 1) is not of unit length.
        json panel = {{"center", json::array({0.5, 0.5, 0.2 + 0.6 * (pick(4) / 4.0)})},
                      {"normal", json::array({0, chance(30) ? 0.5 : 0.0, 1})},
                      {"size", chance(80) ? json(2) : number()}};
        const char* rays[] = {"reflect", "refract", "transparent"};
        panel["ray"] = rays[pick(3)];
        if (chance(50)) panel["ior"] = chance(80) ? json(1.5) : number();
        json& panels = st["panels"];
        // Allows at most four panels: a list of three grows to four, and the next panel then
        // starts a new list.
        if (!panels.is_array() || panels.size() > 3) panels = json::array();
        panels.push_back(panel);
        break;
      }
      case 7: {
        json& cam = st["camera"];
        if (!cam.is_object()) cam = json::object();
        if (chance(50))
          cam["orthographic"] = chance(50);
        else
          cam["resolution"] =
              json::array({static_cast<int>(pick(64)) + 1, static_cast<int>(pick(64)) + 1});
        break;
      }
    }
  }

  std::minstd_rand rng_;
};

}  // namespace

// Works in the caller's buffer, which must have room for max_size bytes, and returns the new
// length.
size_t mutate_network(uint8_t* data, size_t size, size_t max_size, unsigned seed,
                      ByteMutator bytes) {
  // The generator picks shaders and parameter types from the loaded declarations, so they must be
  // there first. Later calls skip the loading.
  setup();
  Generator gen(seed);
  // Now and then the text itself, so that the reader sees broken files too.
  if (bytes && seed % 10 == 0) return bytes(data, size, max_size);
  // Read as the tools read it (nesting bounded); anything else starts afresh.
  json doc;
  // An input error leaves the document null, and the check after it replaces that, or valid JSON
  // that is no object, with an empty object. Other exceptions pass to the caller.
  try {
    doc = vh::parse_json_text(std::string(reinterpret_cast<const char*>(data), size), "network");
  } catch (const vh::InputError&) {
  }
  if (!doc.is_object()) doc = json::object();
  // One change or a few.
  for (unsigned n = 1 + seed % 3; n > 0; --n) gen.mutate(doc);
  const std::string text = doc.dump();
  // Tested before anything is copied, so the buffer still holds the input. The byte mutator then
  // works on that, or without one the input is returned unchanged at its old size.
  if (text.size() > max_size) return bytes ? bytes(data, size, max_size) : size;
  std::memcpy(data, text.data(), text.size());
  return text.size();
}

}  // namespace vf
