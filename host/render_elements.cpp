/*
 * Reads the render element settings, gives shaders a place to store element colours and averages
 * these into one buffer per element. read_render_elements checks the JSON, and set_render_elements
 * stores settings and allocates buffers for the scene; this must happen before a RenderElementPass
 * is constructed, as its constructor sizes itself from them. The pass then runs begin_sample and
 * end_sample around each sample and finish_pixel once per pixel. Passes share the scene's buffers
 * without a lock, so no two threads may finish the same pixel at once.
 */
#include "vrelhost/render_elements.h"

#include "vrelhost/roles.h"
#include "vrelhost/suggest.h"

#include <cctype>
#include <set>

namespace vh {

namespace {

constexpr char kInterfaceKey[] = "KVREINT";

// layers[i] belongs to settings.elements[i]; the two are set together and cleared together.
struct SceneElements {
  RenderElementSettings settings;
  std::vector<FrameBuffers::Buffer> layers;
};

SceneElements& scene_elements() {
  static SceneElements* s = new SceneElements();  // never destroyed, like the runtime
  return *s;
}

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

bool boolean(const json& v, const std::string& where) {
  if (!v.is_boolean()) bad(where, "expected true or false");
  return v.get<bool>();
}

std::string name_of(const json& v, const std::string& where) {
  if (!v.is_string() || v.get<std::string>().empty()) bad(where, "expected a name");
  return v.get<std::string>();
}

// Stops at the first key that is not allowed. It also proves that the value is an object, so
// callers can look up keys afterwards.
void only_keys(const json& obj, const std::set<std::string>& allowed, const std::string& where) {
  if (!obj.is_object()) bad(where, "expected an object");
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!allowed.count(it.key()))
      bad(where + "." + it.key(), "unknown key" + did_you_mean(it.key(), allowed));
}

// Runs during static initialisation, only for its side effect: clearing the scene also drops the
// element settings and buffers, so none carry over into the next scene.
const bool registered = [] {
  Runtime::get().on_clear_scene([] { scene_elements() = SceneElements(); });
  return true;
}();

}  // namespace

RenderElementBuffers::RenderElementBuffers(const RenderElementSettings& settings) {
  for (const RenderElementDesc& e : settings.elements) {
    flags_.push_back(e.flagged ? 1 : 0);
    shaders_.push_back(e.shader);
  }
  // The arrays must have their final size before their addresses go into the records below.
  // Resizing one later would leave shaders with a dangling pointer.
  colors_.assign(settings.elements.size(), VColor{0, 0, 0, 0});
  list_.count = static_cast<int32_t>(settings.elements.size());
  list_.flags = flags_.data();
  list_.shaders = shaders_.data();
  accumulator_.colors = colors_.data();
  interface_.element_list = &list_;
  interface_.accumulator = &accumulator_;
  interface_.store_unflagged = settings.store_unflagged ? 1 : 0;
  interface_.store_flagged = settings.store_flagged ? 1 : 0;
}

// Called before each sample is shaded. Colours and marks go back to zero here, since the same
// buffers serve one sample after another and end_sample would otherwise add old values again.
void RenderElementBuffers::install(VState* state) {
  for (VColor& c : colors_) c = VColor{0, 0, 0, 0};
  accumulator_.busy = 0;
  interface_.written = 0;
  mi_shaderstate_set(state, kInterfaceKey, &interface_, sizeof interface_, VSS_LIFETIME_EYERAY);
}

bool RenderElementBuffers::written(VState* state) const {
  int size = 0;
  const auto* rei = static_cast<const RenderElementInterfaceRecord*>(
      mi_shaderstate_get(state, kInterfaceKey, &size));
  // Looks at the record found in the shader state, not at the member. A missing record or one of
  // another size counts as not written.
  return rei && size == static_cast<int>(sizeof *rei) && rei->written != 0;
}

void set_render_elements(RenderElementSettings settings, int width, int height, int x0, int y0) {
  SceneElements& s = scene_elements();
  // Frees the old buffers, so pointers handed out earlier by render_element_layers() are no longer
  // valid.
  s.layers.clear();
  for (size_t i = 0; i < settings.elements.size(); ++i) {
    FrameBuffers::Buffer b;
    b.type = FrameBuffers::Type::Color;
    b.width = width;
    b.height = height;
    b.x0 = x0;
    b.y0 = y0;
    b.data.assign(static_cast<size_t>(width) * height * 4, 0.0f);
    s.layers.push_back(std::move(b));
  }
  // Moved last, because the loop above still needs the number of elements.
  s.settings = std::move(settings);
}

const RenderElementSettings& render_elements() { return scene_elements().settings; }

std::vector<std::pair<std::string, const FrameBuffers::Buffer*>> render_element_layers() {
  const SceneElements& s = scene_elements();
  std::vector<std::pair<std::string, const FrameBuffers::Buffer*>> out;
  for (size_t i = 0; i < s.layers.size(); ++i)
    out.emplace_back(s.settings.elements[i].name, &s.layers[i]);
  return out;
}

RenderElementPass::RenderElementPass() {
  const RenderElementSettings& settings = render_elements();
  // Without elements buffers_ stays null, and the other methods return at once, so a scene that
  // uses none pays almost nothing per sample.
  if (settings.elements.empty()) return;
  buffers_ = std::make_unique<RenderElementBuffers>(settings);
  sums_.assign(settings.elements.size(), VColor{0, 0, 0, 0});
}

void RenderElementPass::begin_sample(VState* state) {
  if (buffers_) buffers_->install(state);
}

void RenderElementPass::end_sample() {
  if (!buffers_) return;
  // Adds each sample unweighted; finish_pixel applies the weight once for the whole pixel.
  for (size_t i = 0; i < sums_.size(); ++i) {
    const VColor& c = buffers_->color(i);
    sums_[i].r += c.r;
    sums_[i].g += c.g;
    sums_[i].b += c.b;
    sums_[i].a += c.a;
  }
}

void RenderElementPass::finish_pixel(int x, int y, float weight) {
  if (!buffers_) return;
  SceneElements& s = scene_elements();
  // The sums were sized at construction, the layers by the latest set_render_elements, so the loop
  // stops at the shorter of the two.
  for (size_t i = 0; i < sums_.size() && i < s.layers.size(); ++i) {
    FrameBuffers::Buffer& b = s.layers[i];
    // x and y are positions in the full raster, the buffer holds only the region: with x0 = 128, x
    // = 130 goes to column 2.
    const int bx = x - b.x0, by = y - b.y0;
    if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
    float* px = &b.data[(static_cast<size_t>(by) * b.width + bx) * 4];
    px[0] = sums_[i].r * weight;
    px[1] = sums_[i].g * weight;
    px[2] = sums_[i].b * weight;
    px[3] = sums_[i].a * weight;
    // The pass is used for many pixels, so a stored sum must not leak into the next one.
    sums_[i] = VColor{0, 0, 0, 0};
  }
}

// Throws InputError at the first problem, with the path of the offending entry, such as
// render_elements.elements[2].name. Nothing is stored in the scene here.
RenderElementSettings read_render_elements(const json& v, const std::vector<std::string>& taken) {
  const std::string w = "render_elements";
  only_keys(v, {"elements", "store_unflagged", "store_flagged"}, w);
  RenderElementSettings out;
  if (v.contains("store_unflagged"))
    out.store_unflagged = boolean(v["store_unflagged"], w + ".store_unflagged");
  if (v.contains("store_flagged"))
    out.store_flagged = boolean(v["store_flagged"], w + ".store_flagged");
  if (!v.contains("elements")) bad(w + ".elements", "missing");
  const json& es = v["elements"];
  if (!es.is_array()) bad(w + ".elements", "expected a list of render elements");
  if (es.size() > 256) bad(w + ".elements", "at most 256 render elements");
  // Starts with the names already taken, because elements and frame buffers share the output's
  // file and channel names.
  std::set<std::string> names(taken.begin(), taken.end());
  for (size_t i = 0; i < es.size(); ++i) {
    const std::string we = w + ".elements[" + std::to_string(i) + "]";
    const json& e = es[i];
    only_keys(e, {"name", "shader", "flagged"}, we);
    RenderElementDesc d;
    if (!e.contains("name")) bad(we + ".name", "missing");
    d.name = name_of(e["name"], we + ".name");
    // The name becomes part of file names and EXR channel names, so path separators and the dot
    // that sets off the channel suffix are kept out. The cast matters because isalnum is undefined
    // for negative char values.
    for (char c : d.name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
        bad(we + ".name", "use letters, digits, '_' and '-' only");
    if (!names.insert(d.name).second)
      bad(we + ".name", "name \"" + d.name + "\" is already used by a frame buffer or element");
    if (!e.contains("shader")) bad(we + ".shader", "missing: the element shader instance");
    const std::string shader = name_of(e["shader"], we + ".shader");
    // Instances are looked up by name right away, so the shader must exist before its element is
    // read.
    const Instance* inst = Runtime::get().find(shader);
    if (!inst)
      bad(we + ".shader", "no shader instance named \"" + shader + "\"" +
                              Runtime::get().did_you_mean_instance(shader));
    check_role(*inst, Role::Element, we + ".shader");
    d.shader = inst->tag;
    if (e.contains("flagged")) d.flagged = boolean(e["flagged"], we + ".flagged");
    out.elements.push_back(std::move(d));
  }
  return out;
}

}  // namespace vh
