// Render elements: which samples store them, the element record, the store
// through the host's element shaders and accumulator, and the preview
// renderer's pass that averages the accumulated colours into layers.
#include <gmock/gmock.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "fixture.h"
#include "materials/vrel_Utility_MiaDecomposer.h"
#include "vrel/render_elements.h"
#include "vrelhost/render.h"
#include "vrelhost/render_elements.h"

namespace {

using vt::expect_color;
using vt::json;
namespace fs = std::filesystem;

// Host and shaders declare these records separately and exchange them through untyped pointers, so
// a difference in size or in the place of replace would make one side misread the other.
static_assert(vh::kElementRecordBytes == sizeof(ElementRecord));
static_assert(vh::kElementRecordReplace == offsetof(ElementRecord, replace));
static_assert(sizeof(vh::RenderElementInterfaceRecord) == sizeof(RenderElementInterface));

// Sets up the render elements a test needs and installs their interface in the sample's state,
// where the shaders under test look for it. The buffers stay at hand so that tests can read the
// accumulated colours and the busy flag.
class RenderElementTest : public vt::HostTest {
 protected:
  // Element shaders t_element with colour c (and replace), one per entry.
  void elements(const std::vector<std::pair<json, bool>>& shaders, bool store_unflagged = true,
                bool store_flagged = true) {
    vh::RenderElementSettings s;
    s.store_unflagged = store_unflagged;
    s.store_flagged = store_flagged;
    for (size_t i = 0; i < shaders.size(); ++i) {
      const std::string name = "el" + std::to_string(i);
      // A null entry makes an element without a shader: no instance of its name is added, so the
      // lookup below finds none and its tag stays 0.
      if (shaders[i].first.is_null()) {
        s.elements.push_back({name, 0, shaders[i].second});
        continue;
      }
      add(name, "t_element", shaders[i].first);
      s.elements.push_back({name, 0, shaders[i].second});
    }
    // Instances a test needs must be added before it calls elements(), as the runtime is
    // initialised here. The shader tags are filled in afterwards, by name.
    rt().init();
    for (auto& e : s.elements)
      if (vh::Instance* inst = rt().find(e.name)) e.shader = inst->tag;
    buffers = std::make_unique<vh::RenderElementBuffers>(s);
    // Tests that call new_sample() later lose this interface, and some use that to check the case
    // without one.
    buffers->install(&sample.state);
  }
  std::unique_ptr<vh::RenderElementBuffers> buffers;
};

TEST_F(RenderElementTest, ActiveOnEyeRaysAndTransparentRaysThatReachOne) {
  // An empty element list is enough: whether a sample is active depends on the interface and the
  // chain of rays, not on the number of elements.
  elements({});
  struct Case {
    const char* what;
    std::vector<int> chain;  // ray types from the state up to the root
    bool active;
  } cases[] = {
      {"eye ray", {VRAY_EYE}, true},
      {"transparent ray of an eye ray", {VRAY_TRANSPARENT, VRAY_TRANSPARENT, VRAY_EYE}, true},
      {"transparent rays up to the root", {VRAY_TRANSPARENT, VRAY_TRANSPARENT}, true},
      {"reflection ray", {VRAY_REFLECT, VRAY_EYE}, false},
      {"transparent ray of a reflection", {VRAY_TRANSPARENT, VRAY_REFLECT, VRAY_EYE}, false},
      {"refraction ray", {VRAY_REFRACT, VRAY_EYE}, false},
      {"shadow ray", {VRAY_SHADOW, VRAY_EYE}, false},
      {"light ray", {VRAY_LIGHT, VRAY_EYE}, false},
  };
  for (const Case& c : cases) {
    // Each state is a copy of the sample's, so the interface is there in all cases and only the
    // ray types differ. The vector has its final size before the parent pointers are taken, which
    // keeps them valid.
    std::vector<VState> states(c.chain.size(), sample.state);
    for (size_t i = 0; i < states.size(); ++i) {
      states[i].type = c.chain[i];
      // The last state has no parent and so is the root. A chain of transparent rays may end there
      // without an eye ray and still counts as active.
      states[i].parent = i + 1 < states.size() ? &states[i + 1] : nullptr;
    }
    EXPECT_EQ(vrel::render_elements_active(&states[0]), c.active) << c.what;
  }
  // A chain of transparent rays that loops never reaches an eye ray.
  VState a = sample.state, b = sample.state;
  // The two states are each other's parent, so a walk that stopped only at a null parent or
  // another ray type would never return.
  a.type = b.type = VRAY_TRANSPARENT;
  a.parent = &b;
  b.parent = &a;
  EXPECT_FALSE(vrel::render_elements_active(&a));
  // Without the interface nothing is active.
  sample.new_sample();
  EXPECT_FALSE(vrel::render_elements_active(&sample.state));
}

TEST_F(RenderElementTest, MalformedInterfacesMeanNoStore) {
  // The element adds its colour to the record's result, which starts black, so one store into an
  // empty accumulator leaves a red of 1.
  add("el", "t_element", {{"c", {1, 1, 1, 1}}});
  rt().init();
  VTag tag = rt().find("el")->tag;
  // The records are built by hand instead of through RenderElementBuffers, so that single fields
  // can be spoilt. They point at these locals, which outlive the calls.
  int32_t flag = 0;
  VColor color{0, 0, 0, 0};
  vh::ElementListRecord list;
  list.count = 1;
  list.flags = &flag;
  list.shaders = &tag;
  vh::ElementAccumulatorRecord acc;
  acc.colors = &color;
  struct Case {
    const char* what;
    int size;
    // Damages one field of the interface or of the list; the rows about the length leave the
    // records intact and change just the size that is announced.
    void (*spoil)(vh::RenderElementInterfaceRecord&, vh::ElementListRecord&);
  } cases[] = {
      {"well formed", 32, [](auto&, auto&) {}},
      {"well formed, shortest", kRenderElementInterfaceBytes, [](auto&, auto&) {}},
      {"too short", kRenderElementInterfaceBytes - 4, [](auto&, auto&) {}},
      {"no element list", 32, [](auto& i, auto&) { i.element_list = nullptr; }},
      {"no accumulator", 32, [](auto& i, auto&) { i.accumulator = nullptr; }},
      {"negative count", 32, [](auto&, auto& l) { l.count = -1; }},
      {"huge count", 32, [](auto&, auto& l) { l.count = kMaxRenderElements + 1; }},
      {"no flags", 32, [](auto&, auto& l) { l.flags = nullptr; }},
      {"no shaders", 32, [](auto&, auto& l) { l.shaders = nullptr; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the damage of one from reaching the next.
    vh::ElementListRecord l = list;
    vh::RenderElementInterfaceRecord iface;
    iface.element_list = &l;
    iface.accumulator = &acc;
    c.spoil(iface, l);
    color = VColor{0, 0, 0, 0};
    // Drops the interface of the previous case, so that a refused one cannot be mistaken for it.
    sample.new_sample();
    mi_shaderstate_set(&sample.state, "KVREINT", &iface, c.size, VSS_LIFETIME_EYERAY);
    // The expectation is worked out from the spoilt records themselves. The same value serves
    // three checks: being active, the outcome of the store and the red that arrives. A bad
    // interface must therefore leave the colour untouched, not merely return false.
    const bool good = c.size >= kRenderElementInterfaceBytes && iface.element_list &&
                      iface.accumulator && l.count == 1 && l.flags && l.shaders;
    EXPECT_EQ(vrel::render_elements_active(&sample.state), good) << c.what;
    ElementRecord r;
    vrel::element_record_init(&sample.state, &r);
    EXPECT_EQ(vrel::element_record_store(&sample.state, &r), good) << c.what;
    EXPECT_FLOAT_EQ(color.r, good ? 1.0f : 0.0f) << c.what;
  }
  // The spoil functions do not receive the accumulator, so missing colours are tried separately,
  // with an otherwise well formed interface.
  acc.colors = nullptr;
  vh::RenderElementInterfaceRecord iface;
  iface.element_list = &list;
  iface.accumulator = &acc;
  sample.new_sample();
  mi_shaderstate_set(&sample.state, "KVREINT", &iface, 32, VSS_LIFETIME_EYERAY);
  EXPECT_EQ(vrel::render_element_interface(&sample.state), nullptr) << "no colours";
}

TEST_F(RenderElementTest, RecordStartsOpaqueBlackWithEmptySlotsAndIdentityTable) {
  ElementRecord r;
  // Filling the record with a pattern first exposes a field that the initialisation leaves alone;
  // a zeroed record would hide one whose start value is 0.
  std::memset(&r, 0x5a, sizeof r);
  vrel::element_record_init(&sample.state, &r);
  EXPECT_EQ(r.source_kind, 0);
  EXPECT_EQ(r.coverage, 0.0f);
  for (const VColor& c : r.channels) expect_color(c, 0, 0, 0, 1);
  expect_color(r.result, 0, 0, 0, 1);
  expect_color(r.stored_value, 0, 0, 0, 1);
  expect_color(r.weight, 0, 0, 0, 1);
  for (const VColor& c : r.slots) expect_color(c, 0, 0, 0, 0);
  // The table starts as the identity, entry k holding k, so looking up slot k must lead to
  // slots[k] itself.
  for (int k = 0; k < kElementSlotTableSize; ++k) {
    EXPECT_EQ(r.slot_table[k], k);
    EXPECT_EQ(vrel::element_slot(&r, k), &r.slots[k]);
  }
  EXPECT_EQ(r.frame_buffer_value, 0);
  EXPECT_EQ(r.replace, 0);
  for (int32_t w : r.reserved_696) EXPECT_EQ(w, 0);
}

TEST_F(RenderElementTest, StoreAccumulatesWithTheWeightOrReplaces) {
  // The first two elements have the same colour and differ in replace, so their accumulators part
  // at the second store.
  elements({{{{"c", {1, 2, 3, 0.5}}}, false},
            {{{"c", {1, 2, 3, 0.5}}, {"replace", true}}, false},
            {json(), false}});  // no shader: left alone
  ElementRecord r;
  vrel::element_record_init(&sample.state, &r);
  r.result = VColor{0.5f, 0.5f, 0.5f, 0.0f};
  r.weight = VColor{0.5f, 0.25f, 0.0f, 7.0f};  // its alpha plays no part
  ASSERT_TRUE(vrel::element_record_store(&sample.state, &r));
  // E = c + result = (1.5, 2.5, 3.5, 0.5); A starts at 0.
  expect_color(buffers->color(0), 1.5f, 2.5f, 3.5f, 0.5f);
  expect_color(buffers->color(1), 1.5f, 2.5f, 3.5f, 0.5f);
  expect_color(buffers->color(2), 0, 0, 0, 0);
  // Element 0 now gets red 1.5 * 0.5 + 1.5 = 2.25 and green 2.5 * 0.25 + 2.5 = 3.125, while blue
  // has weight 0 and stays 3.5; alpha is 0.5 + 0.5 * 0.5 = 0.75. It also shows that the replace
  // flag set by element 1 in the first store does not carry over to element 0.
  ASSERT_TRUE(vrel::element_record_store(&sample.state, &r));
  // A = A x W + E; alpha A + (1 - A) x E.
  expect_color(buffers->color(0), 1.5f * 0.5f + 1.5f, 2.5f * 0.25f + 2.5f, 3.5f, 0.75f);
  expect_color(buffers->color(1), 1.5f, 2.5f, 3.5f, 0.5f);
  EXPECT_TRUE(buffers->written(&sample.state));
  // A finished store must release the accumulator, or later stores would be refused.
  EXPECT_EQ(buffers->accumulator().busy, 0);
}

TEST_F(RenderElementTest, FlaggedAndUnflaggedElementsTakePartAsTheInterfaceSays) {
  // The two switches are independent. With store_unflagged on and store_flagged off, element 0
  // accumulates its red of 1 and element 1, being flagged, stays at 0.
  struct Case {
    bool store_unflagged, store_flagged;
    float unflagged, flagged;  // the red each element accumulates
  } cases[] = {{true, true, 1, 2}, {true, false, 1, 0}, {false, true, 0, 2}, {false, false, 0, 0}};
  for (const Case& c : cases) {
    // elements() adds instances named el0 and el1 on each pass, so the previous scene has to go
    // first.
    rt().clear_scene();
    sample.reset();
    elements({{{{"c", {1, 0, 0, 0}}}, false}, {{{"c", {2, 0, 0, 0}}}, true}}, c.store_unflagged,
             c.store_flagged);
    ElementRecord r;
    vrel::element_record_init(&sample.state, &r);
    r.result = VColor{0, 0, 0, 0};
    EXPECT_TRUE(vrel::element_record_store(&sample.state, &r));
    EXPECT_FLOAT_EQ(buffers->color(0).r, c.unflagged) << c.store_unflagged << c.store_flagged;
    EXPECT_FLOAT_EQ(buffers->color(1).r, c.flagged) << c.store_unflagged << c.store_flagged;
    // A store is written even when no element takes part.
    EXPECT_TRUE(buffers->written(&sample.state));
  }
}

TEST_F(RenderElementTest, BusyAccumulatorRefusesTheStore) {
  elements({{{{"c", {1, 1, 1, 1}}}, false}});
  // Puts the accumulator in the state it has while a store is running, as when an element shader
  // calls a shader that stores.
  buffers->accumulator().busy = 1;
  ElementRecord r;
  vrel::element_record_init(&sample.state, &r);
  EXPECT_FALSE(vrel::element_record_store(&sample.state, &r));
  expect_color(buffers->color(0), 0, 0, 0, 0);
  EXPECT_FALSE(buffers->written(&sample.state));
  // A refused store must leave the flag set, because it belongs to the store that is still
  // running; clearing it would let further nested stores through.
  EXPECT_EQ(buffers->accumulator().busy, 1);
}

TEST_F(RenderElementTest, PassAveragesEachPixelsSamplesIntoItsLayer) {
  // The element's own colour is 0, so what it accumulates is exactly the result of the record.
  add("el", "t_element", {{"c", {0, 0, 0, 0}}});
  vh::RenderElementSettings s;
  s.elements.push_back({"result", 0, false});
  rt().init();
  // The tag is looked up after initialisation and before the settings are handed over, so the pass
  // gets a shader it can call.
  s.elements[0].shader = rt().find("el")->tag;
  // Layers of 3 by 2 pixels; pixel (2, 1) is the last one.
  vh::set_render_elements(s, 3, 2);
  vh::RenderElementPass pass;
  ASSERT_TRUE(pass.active());
  // Two samples of pixel (2, 1): one stores 0.5, one 1.5; a third stores nothing.
  for (float red : {0.5f, 1.5f, -1.0f}) {
    // Samples go through begin_sample, an optional store and end_sample, and the pixel is finished
    // after the last of them. The negative red marks the sample that does not store.
    sample.reset();
    pass.begin_sample(&sample.state);
    if (red >= 0.0f) {
      ElementRecord r;
      vrel::element_record_init(&sample.state, &r);
      r.result = VColor{red, 0, 0, 1};
      EXPECT_TRUE(vrel::element_record_store(&sample.state, &r));
    }
    // Called for the sample without a store as well, which then adds nothing to the sum.
    pass.end_sample();
  }
  // The factor is one over all samples, not over those that stored: red becomes (0.5 + 1.5 + 0) /
  // 3 and alpha (1 + 1 + 0) / 3, both 2/3. A pixel only partly covered by storing samples thus
  // gets a partial alpha.
  pass.finish_pixel(2, 1, 1.0f / 3.0f);
  const auto layers = vh::render_element_layers();
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].first, "result");
  const float* px = &layers[0].second->data[(1 * 3 + 2) * 4];
  EXPECT_FLOAT_EQ(px[0], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(px[3], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(layers[0].second->data[0], 0.0f);
  // Clearing the scene drops the settings and the layers together, so the layer pointers taken
  // above must not be used after this.
  rt().clear_scene();
  EXPECT_TRUE(vh::render_element_layers().empty());
  EXPECT_FALSE(vh::RenderElementPass().active());
}

// ---------------------------------------------------------------------------
// The decomposer and the store of named values.

MaterialStateBlock counting_block(float q) {
  MaterialStateBlock b;
  vrel::material_state_block_init(&b, 1);
  // Each value names its origin: the whole part is the component and the fraction the channel, so
  // 5.25 is the green of component 5. A mixed-up component or channel shows at once.
  for (int k = 1; k <= 22; ++k)
    *vrel::material_component(&b, k) = VColor{float(k), k + 0.25f, k + 0.5f, k + 0.75f};
  b.component_23 = q;
  return b;
}

TEST(Decomposition, ComponentsGoWhereTheRecordExpectsThem) {
  const MaterialStateBlock b = counting_block(0.25f);
  // Components 21 and 22 lie the other way round in the block.
  EXPECT_EQ(b.component_21.r, 21.0f);
  // Byte offsets are divided by 4 to index floats. Components of 16 bytes start at byte 28, so
  // component 5 lies at 28 + 64 = 92 and the first twenty end at 348, where component 22 precedes
  // component 21.
  EXPECT_EQ(reinterpret_cast<const float*>(&b)[364 / 4], 21.0f);
  EXPECT_EQ(reinterpret_cast<const float*>(&b)[348 / 4], 22.0f);
  EXPECT_EQ(reinterpret_cast<const float*>(&b)[(28 + 16 * 4) / 4], 5.0f);
  ElementRecord r;
  vrel::element_record_init(nullptr, &r);
  vrel::decompose_material_state(b, VColor{7, 8, 9, 1}, 42, &r);
  // Byte offsets in the record and the component expected there. The offsets from 172 on are the
  // slots, 16 bytes apart: 172 and 188 are slots 0 and 1, which both receive component 3, and 284
  // and 332 are slots 7 and 10, which both receive component 12.
  struct Case {
    int offset;
    int component;  // 0: the result
  } cases[] = {{36, 1},  {84, 4},  {100, 7},  {52, 10},  {68, 20}, {20, 16}, {124, 0},
               {172, 3}, {188, 3}, {284, 12}, {332, 12}, {316, 9}, {412, 15}};
  for (const Case& c : cases) {
    VColor got;
    // The bytes are copied out by offset rather than read through the member names, so the check
    // also fixes the layout.
    std::memcpy(&got, reinterpret_cast<const char*>(&r) + c.offset, sizeof got);
    const float k = float(c.component);
    if (c.component == 0)
      expect_color(got, 7, 8, 9, 1);
    else
      expect_color(got, k, k + 0.25f, k + 0.5f, k + 0.75f);
  }
  // Slot 6: (1 - component 12) q, alpha left 0.
  expect_color(r.slots[6], (1 - 12.0f) * 0.25f, (1 - 12.25f) * 0.25f, (1 - 12.5f) * 0.25f, 0);
  // The weight is 1 - q, here 1 - 0.25, so that what was accumulated before fades by the coverage
  // of this surface.
  expect_color(r.weight, 0.75f, 0.75f, 0.75f, 1);
  EXPECT_EQ(r.coverage, 0.25f);
  EXPECT_EQ(r.scalar_116, 1.0f);
  EXPECT_EQ(r.scalar_120, 0.25f);
  EXPECT_EQ(r.frame_buffer_value, 42);
  // These are the slots that neither the table nor the check of slot 6 covers; they must keep
  // their start value.
  for (int s : {2, 3, 4, 5, 8, 11, 12, 13, 14}) expect_color(r.slots[s], 0, 0, 0, 0);
}

TEST(Decomposition, EntrySlotsNameTheRecordsColours) {
  ElementRecord r;
  vrel::element_record_init(nullptr, &r);
  const char* base = reinterpret_cast<const char*>(&r);
  // Byte offsets of entry slots 0 to 9. Slot 0 stands for no colour, which is why a null pointer
  // is expected for it.
  const int expected[] = {-1, 20, 36, 124, 140, 156, 100, 68, 84, 52};
  // Runs past both ends of the valid range, so slots -2, -1, 26 and 27 must give null instead of
  // an address outside the record's colours.
  for (int slot = -2; slot <= 27; ++slot) {
    const VColor* c = vrel::element_record_slot(&r, slot);
    int offset = -1;
    if (slot >= 0 && slot < 10) offset = expected[slot];
    // Entry slots 10 to 25 are the sixteen slots of the table: 10 lies at 172 and 25 at 172 + 16 *
    // 15 = 412.
    if (slot >= 10 && slot <= 25) offset = 172 + 16 * (slot - 10);
    if (offset < 0)
      EXPECT_EQ(c, nullptr) << slot;
    else
      EXPECT_EQ(reinterpret_cast<const char*>(c) - base, offset) << slot;
  }
}

class DecomposerTest : public RenderElementTest {
 protected:
  // The decomposer around t_fill_state (colour c, q, block size), with one
  // element shader reading the record at `offset`.
  void decomposer(const json& fill, int offset, int frame_buffer_value = 0) {
    // The shaders are added before elements(), which initialises the runtime. The element's own
    // colour is 0, so the accumulated colour is the one read from the record at the offset.
    add("fill", "t_fill_state", fill);
    add("decomposer", "vrel_Utility_MiaDecomposer",
        {{"material", "fill"}, {"frame_buffer_value", frame_buffer_value}});
    elements({{{{"c", {0, 0, 0, 0}}, {"offset", offset}}, false}});
  }
  VColor shade(int ray_type = VRAY_EYE) {
    // The ray type is set on the shared sample, so it holds until the next call changes it, and
    // repeated calls accumulate in the same sample.
    sample.state.type = ray_type;
    VColor r{};
    EXPECT_TRUE(call("decomposer", &r, nullptr, VSHADER_MATERIAL));
    return r;
  }
};

TEST_F(DecomposerTest, EyeRaysStoreTheComponentsTheMaterialReports) {
  decomposer({{"c", {0.5, 0.25, 0.125, 0.25}}, {"q", 0.0}}, 84);  // component 4
  // One integer pixel for the id that the decomposer writes on an eye ray; the raster position set
  // below falls inside it.
  rt().framebuffers.declare(0, vh::FrameBuffers::Type::Int32, 1, 1);
  sample.state.raster_x = 0.5f;
  sample.state.raster_y = 0.25f;
  const VColor r = shade();
  expect_color(r, 0.5f, 0.25f, 0.125f, 0.25f);
  expect_color(buffers->color(0), 2.0f, 1.0f, 0.5f, 1);
  // With q = 0 the weight is 1: a second store adds to the first.
  shade();
  expect_color(buffers->color(0), 4.0f, 2.0f, 1.0f, 1);
  // The block stays in the state after the call and carries the raster position of the sample it
  // was filled for.
  const MaterialStateBlock* b = vrel::material_state_block(&sample.state);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->raster_x, 0.5f);
  EXPECT_EQ(b->raster_y, 0.25f);
}

TEST_F(DecomposerTest, CoverageWeighsWhatWasAccumulated) {
  // With q = 0.75 the weight is 0.25, so the second store gives 1 * 0.25 + 1 = 1.25. Alpha follows
  // its own rule and stays 1.
  decomposer({{"c", {1, 1, 1, 1}}, {"q", 0.75}}, 124);  // the result
  shade();
  shade();
  // A = A x (1 - q) + E.
  expect_color(buffers->color(0), 1 * 0.25f + 1, 1.25f, 1.25f, 1);
}

TEST_F(DecomposerTest, OnlyWhatReachesAnEyeRayAndAFilledBlockIsStored) {
  decomposer({{"c", {1, 1, 1, 1}}}, 124, 9);
  rt().framebuffers.declare(0, vh::FrameBuffers::Type::Int32, 1, 1);
  const VColor r = shade(VRAY_REFLECT);
  expect_color(r, 1, 1, 1, 1);  // the material still runs
  expect_color(buffers->color(0), 0, 0, 0, 0);
  // Off the eye rays the decomposer does not even set up the block for the material to fill.
  EXPECT_EQ(mi_shaderstate_get(&sample.state, kMaterialStateKey, nullptr), nullptr);
  EXPECT_FALSE(buffers->written(&sample.state));
  // Starts at a value that is neither 0 nor 9, so both comparisons depend on what is really read
  // from the buffer.
  int32_t fb = -1;
  std::memcpy(&fb, rt().framebuffers.get(0)->data.data(), 4);
  EXPECT_EQ(fb, 0);  // only eye rays write the frame buffer
  shade(VRAY_EYE);
  std::memcpy(&fb, rt().framebuffers.get(0)->data.data(), 4);
  EXPECT_EQ(fb, 9);
  EXPECT_TRUE(buffers->written(&sample.state));
}

TEST_F(DecomposerTest, AMaterialThatDoesNotReportOrSpoilsTheBlockStoresNothing) {
  add("plain", "vrel_Utility_ColorPassThrough", {{"color", {1, 1, 1, 1}}});
  add("plain_decomposer", "vrel_Utility_MiaDecomposer", {{"material", "plain"}});
  // This material reports a block of 64 bytes, too short to be read as components.
  add("short", "t_fill_state", {{"c", {1, 1, 1, 1}}, {"size", 64}});
  add("short_decomposer", "vrel_Utility_MiaDecomposer", {{"material", "short"}});
  elements({{{{"c", {1, 0, 0, 0}}}, false}});
  // The order matters for the check after the loop: the block found in the state there is the one
  // the short material set last.
  for (const char* d : {"plain_decomposer", "short_decomposer"}) {
    VColor r{};
    EXPECT_TRUE(call(d, &r, nullptr, VSHADER_MATERIAL)) << d;
    expect_color(buffers->color(0), 0, 0, 0, 0);
  }
  int size = 0;
  mi_shaderstate_get(&sample.state, kMaterialStateKey, &size);
  EXPECT_EQ(size, 64);  // left as the material set it
}

class StoreElementsTest : public RenderElementTest {
 protected:
  // Runs the named shader on the sample for the given ray type and requires success, so the tests
  // can look at what it left in the state, the block and the accumulators.
  VColor store(const std::string& name, int ray_type = VRAY_EYE) {
    sample.state.type = ray_type;
    VColor r{};
    EXPECT_TRUE(call(name, &r, nullptr, VSHADER_MATERIAL));
    return r;
  }
  // The stored value of a "kvE:" key, or none.
  bool stored(const std::string& name, StoredValueRecord* out) {
    int size = 0;
    const void* v = mi_shaderstate_get(&sample.state, ("kvE:" + name).c_str(), &size);
    if (!v) return false;
    // A colour of four floats and the two raster coordinates: 16 + 8 bytes.
    EXPECT_EQ(size, 24);
    std::memcpy(out, v, sizeof *out);
    return true;
  }
};

TEST_F(StoreElementsTest, NamedValuesBecomeKeysRecordSlotsAndComponents) {
  // The entries cover the combinations: "red" has a name, a slot and a component; the second has
  // an empty name and component 0, so it sets neither key nor component; "grey" goes to table slot
  // 2, since 12 - 10 = 2, and to the scalar component 23.
  add("store", "vrel_mrStoreElements",
      {{"value", {0.1, 0.2, 0.3, 1}},
       {"name", "beauty"},
       {"store_elements", true},
       {"elements",
        {{{"value", {1, 0, 0, 1}}, {"name", "red"}, {"slot", 3}, {"component", 5}},
         {{"value", {0, 1, 0, 1}}, {"name", ""}, {"slot", 3}, {"component", 0}},
         {{"value", {4, 5, 6, 7}}, {"name", "grey"}, {"slot", 12}, {"component", 23}}}}});
  elements({{json::object(), false}, {{{"offset", 204}}, false}});  // result, table slot 2
  sample.state.raster_x = 3.5f;
  sample.state.raster_y = 1.5f;
  expect_color(store("store"), 0.1f, 0.2f, 0.3f, 1);
  StoredValueRecord v;
  ASSERT_TRUE(stored("beauty", &v));
  expect_color(v.value, 0.1f, 0.2f, 0.3f, 1);
  EXPECT_EQ(v.raster_x, 3.5f);
  EXPECT_EQ(v.raster_y, 1.5f);
  ASSERT_TRUE(stored("red", &v));
  expect_color(v.value, 1, 0, 0, 1);
  ASSERT_TRUE(stored("grey", &v));
  // An empty name must not produce the bare "kvE:" key.
  EXPECT_FALSE(stored("", &v));
  // Two entries in the result slot: the later wins.
  expect_color(buffers->color(0), 0, 1, 0, 1);
  expect_color(buffers->color(1), 4, 5, 6, 7);
  const MaterialStateBlock* b = vrel::material_state_block(&sample.state);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->filled, 1);
  // Components count from 1 and the array from 0, so component 5 is components[4].
  expect_color(b->components[4], 1, 0, 0, 1);
  EXPECT_EQ(b->component_23, 4.0f);  // a scalar: the first word
  EXPECT_EQ(b->raster_x, 3.5f);
  // Components that no entry names stay at 0.
  for (int k : {1, 2, 4, 6, 10}) expect_color(b->components[k - 1], 0, 0, 0, 0);
}

TEST_F(StoreElementsTest, ANewRasterPositionStartsTheComponentsAfresh) {
  add("first", "vrel_mrStoreElements",
      {{"elements", {{{"value", {1, 1, 1, 1}}, {"component", 2}}}}});
  add("second", "vrel_mrStoreElements",
      {{"elements", {{{"value", {2, 2, 2, 2}}, {"component", 3}}}}});
  elements({});
  // Both shaders run at one raster position and share a block, so component 3 is added beside
  // component 2.
  sample.state.raster_x = 1.0f;
  store("first");
  store("second");
  const MaterialStateBlock* b = vrel::material_state_block(&sample.state);
  ASSERT_NE(b, nullptr);
  expect_color(b->components[1], 1, 1, 1, 1);
  expect_color(b->components[2], 2, 2, 2, 2);
  // A changed raster position marks a new sample point: the old block is not continued, and
  // component 2 falls back to 0 although nobody cleared it.
  sample.state.raster_x = 2.0f;
  store("second");
  // Fetched again, because the pointer from before the third store need not refer to the current
  // block.
  b = vrel::material_state_block(&sample.state);
  expect_color(b->components[1], 0, 0, 0, 0);
  expect_color(b->components[2], 2, 2, 2, 2);
  EXPECT_EQ(b->size, kMaterialStateBytes);
  EXPECT_EQ(b->filled, 1);
}

TEST_F(StoreElementsTest, NothingIsStoredOffEyeRaysWithoutTheInterfaceOrWithoutStoreElements) {
  const json entries = {{{"value", {1, 1, 1, 1}}, {"name", "e"}, {"slot", 3}, {"component", 1}}};
  add("store", "vrel_mrStoreElements",
      {{"value", {0.5, 0.5, 0.5, 1}},
       {"name", "v"},
       {"store_elements", true},
       {"elements", entries}});
  // Differs from "store" by leaving out store_elements, which separates setting keys and
  // components from storing the record.
  add("keys_only", "vrel_mrStoreElements",
      {{"value", {0.5, 0.5, 0.5, 1}}, {"name", "k"}, {"elements", entries}});
  elements({{json::object(), false}});
  StoredValueRecord v;
  // Transparent rays are included although render_elements_active accepts chains of them: for this
  // shader the ray itself has to be an eye ray, otherwise not even the keys are set.
  for (int ray : {VRAY_TRANSPARENT, VRAY_REFLECT, VRAY_SHADOW}) {
    expect_color(store("store", ray), 0.5f, 0.5f, 0.5f, 1);
    EXPECT_FALSE(stored("v", &v)) << ray;
    EXPECT_FALSE(buffers->written(&sample.state)) << ray;
  }
  // On an eye ray the keys and the component block are made, but without store_elements the
  // accumulators are left alone.
  store("keys_only");
  EXPECT_TRUE(stored("k", &v));
  EXPECT_TRUE(stored("e", &v));
  EXPECT_NE(vrel::material_state_block(&sample.state), nullptr);
  EXPECT_FALSE(buffers->written(&sample.state));
  // The shader still returns its value without the interface, but sets no keys and no block.
  sample.new_sample();  // no interface
  expect_color(store("store"), 0.5f, 0.5f, 0.5f, 1);
  EXPECT_FALSE(stored("v", &v));
  EXPECT_EQ(vrel::material_state_block(&sample.state), nullptr);
}

TEST_F(StoreElementsTest, NamesComeOnlyFromTextsAndTheElementsCountedAtInit) {
  add("other", "QuorTools");
  vh::Instance& s = add("store", "vrel_mrStoreElements",
                        {{"name", rt().find("other")->tag},  // a tag that is no text
                         {"store_elements", true},
                         {"elements",
                          {{{"value", {1, 1, 1, 1}}, {"name", "a"}, {"slot", 3}},
                           {{"value", {2, 2, 2, 2}}, {"name", "b"}, {"slot", 3}}}}});
  auto* p = reinterpret_cast<vrel::StoreElementsParams*>(s.params());
  // The count is lowered before elements() initialises the runtime and raised after it, so the
  // shader's name table is built for one element while two are present when it runs.
  p->elements_count = 1;  // one element at init
  elements({{json::object(), false}});
  p->elements_count = 2;  // two now: the name table has one
  store("store");
  StoredValueRecord v;
  EXPECT_TRUE(stored("a", &v));
  EXPECT_FALSE(stored("b", &v));
  // Both entries name the result slot and the later one would win, so a red of 1 shows that the
  // second was skipped altogether, not just its name.
  expect_color(buffers->color(0), 1, 1, 1, 1);
  int keys = 0;
  // The shader's own name was not a text and must not lead to the bare "kvE:" key either, so
  // "kvE:a" is the one that remains.
  for (const char* k : {"kvE:", "kvE:a", "kvE:b"})
    keys += mi_shaderstate_get(&sample.state, k, nullptr) != nullptr;
  EXPECT_EQ(keys, 1);
}

TEST_F(StoreElementsTest, AnElementShaderThatStoresAgainIsRefused) {
  add("inner", "vrel_mrStoreElements",
      {{"value", {5, 5, 5, 5}}, {"name", "inner"}, {"store_elements", true}});
  add("outer", "vrel_mrStoreElements", {{"value", {1, 1, 1, 1}}, {"store_elements", true}});
  // The element shader calls "inner" while the store of "outer" is running, so the inner store
  // meets a busy accumulator.
  elements({{{{"call", "inner"}}, false}});
  store("outer");
  // The inner store set its key but could not store: the element saw the
  // outer record only once.
  StoredValueRecord v;
  EXPECT_TRUE(stored("inner", &v));
  expect_color(buffers->color(0), 1, 1, 1, 1);
  // The flag is released by the outer store at its end; the refused inner one did not upset that.
  EXPECT_EQ(buffers->accumulator().busy, 0);
}

// Scenes with render elements, written into a folder of this process.
class RenderElementSceneTest : public RenderElementTest {
 protected:
  std::string temp(const std::string& name) const { return files_.path(name); }
  vh::Scene load(const json& doc, const std::string& name = "scene.json") {
    return files_.load_scene(doc, name);
  }
  vt::TempFolder files_{"vrel_elements_test_"};
};

// A camera looking straight down at a plane under `surface`, with one
// frame buffer and the given render elements.
json scene_with_elements(const json& surface, const json& elements) {
  // The element "result" has no parameters and therefore reads the record's result. The frame
  // buffer's name "ids" is also used by the tests, as a channel name and to provoke a name clash.
  return json{
      {"options", {{"resolution", {4, 4}}, {"samples", 2}}},
      {"camera",
       {{"position", {0, 5, 0}},
        {"target", {0, 0, 0}},
        {"up", {0, 0, -1}},
        {"orthographic", true},
        {"width", 2}}},
      {"shaders",
       {{{"name", "surface"}, {"shader", "vrel_standin_material"}, {"params", surface}},
        {{"name", "result"}, {"shader", "vrel_standin_element"}}}},
      {"materials", {{{"name", "m"}, {"surface", "surface"}}}},
      {"objects", {{{"name", "floor"}, {"type", "plane"}, {"scale", 10}, {"material", "m"}}}},
      {"framebuffers", {{{"number", 0}, {"name", "ids"}, {"type", "integer"}}}},
      {"render_elements", elements}};
}

TEST_F(RenderElementSceneTest, LayersAreWrittenAsChannelsOrFilesAfterTheFrameBuffers) {
  const vh::Scene scene = load(scene_with_elements(
      {{"diffuse", {1, 1, 1, 1}}}, {{"elements", {{{"name", "raw"}, {"shader", "result"}}}}}));
  ASSERT_EQ(vh::render_elements().elements.size(), 1u);
  // Loading turns the shader's name into the tag of its instance, which is what a store needs.
  EXPECT_EQ(vh::render_elements().elements[0].shader, rt().find("result")->tag);
  vh::RenderOptions o;
  const vh::Image im = vh::render(scene, o);
  std::string error;
  const std::string exr = temp("layers.exr");
  ASSERT_TRUE(vh::write_render(exr, im, scene, &error)) << error;
  auto in = OIIO::ImageInput::open(exr);
  ASSERT_TRUE(in);
  // The order is fixed: the picture's channels, the frame buffers, then the elements, whose
  // channels carry the element's name as a prefix.
  EXPECT_THAT(in->spec().channelnames,
              testing::ElementsAre("R", "G", "B", "A", "ids", "raw.R", "raw.G", "raw.B", "raw.A"));
  in->close();
  // A PNG does not take the further layers as channels, so the same call writes each into a file
  // of its own, with the layer's name before the extension.
  const std::string png = temp("layers.png");
  ASSERT_TRUE(vh::write_render(png, im, scene, &error)) << error;
  const std::vector<std::string> files = vh::framebuffer_files(png, scene);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[1]).filename(), "layers.raw.png");
  EXPECT_TRUE(fs::exists(files[1]));
}

TEST_F(RenderElementSceneTest, BadElementListsNameThePlace) {
  // Each row breaks one rule of the render_elements block. The message must give the JSON path
  // down to the entry and key, with the entry counted from 0: for a repeated name it is the second
  // entry, elements[1], that is at fault. Elements share their names with the frame buffers, so
  // "ids" is taken.
  struct Case {
    const char* what;
    json elements;
    const char* message;
  } cases[] = {
      {"not an object", json::array(), "render_elements: expected an object"},
      {"unknown key",
       {{"elements", json::array()}, {"store", true}},
       "render_elements.store: unknown key"},
      {"no list", json::object(), "render_elements.elements: missing"},
      {"unknown shader",
       {{"elements", {{{"name", "raw"}, {"shader", "nobody"}}}}},
       "render_elements.elements[0].shader: no shader instance named \"nobody\""},
      {"name of a frame buffer",
       {{"elements", {{{"name", "ids"}, {"shader", "result"}}}}},
       "render_elements.elements[0].name: name \"ids\" is already used"},
      {"name twice",
       {{"elements",
         {{{"name", "a"}, {"shader", "result"}}, {{"name", "a"}, {"shader", "result"}}}}},
       "render_elements.elements[1].name: name \"a\" is already used"},
      {"bad name",
       {{"elements", {{{"name", "a.b"}, {"shader", "result"}}}}},
       "render_elements.elements[0].name: use letters, digits"},
      {"flag not a boolean",
       {{"elements", {{{"name", "a"}, {"shader", "result"}, {"flagged", 1}}}}},
       "render_elements.elements[0].flagged: expected true or false"},
  };
  for (const Case& c : cases) {
    try {
      load(scene_with_elements({{"diffuse", {1, 1, 1, 1}}}, c.elements), "bad.json");
      // Reached only if loading went through; an exception of another type is not caught here and
      // fails the test too.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const vh::InputError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(std::string("bad.json: ") + c.message)) << c.what;
    }
    // A failed load must not leave layers behind, or the next render would write into them.
    EXPECT_TRUE(vh::render_element_layers().empty()) << c.what;
  }
}

TEST_F(RenderElementSceneTest, StandInElementShaderPicksTheRecordColourAtItsOffset) {
  json doc = scene_with_elements({}, {{"elements", json::array()}});
  // Offset 188 is 172 + 16, so this instance reads slots[1]; the scale doubles the colour and
  // keeps alpha.
  doc["shaders"].push_back({{"name", "slot1"},
                            {"shader", "vrel_standin_element"},
                            {"params", {{"offset", 188}, {"scale", {2, 2, 2, 1}}}}});
  doc["shaders"].push_back(
      {{"name", "replacing"}, {"shader", "vrel_standin_element"}, {"params", {{"replace", true}}}});
  // -4 lies before the record and 2 is not a multiple of 4. Such instances load without an error;
  // the refusal comes when they are called.
  for (int offset : {-4, 2, 672, 700})
    doc["shaders"].push_back({{"name", "bad" + std::to_string(offset)},
                              {"shader", "vrel_standin_element"},
                              {"params", {{"offset", offset}}}});
  load(doc);
  rt().init();
  ElementRecord r;
  vrel::element_record_init(&sample.state, &r);
  r.result = VColor{0.25f, 0.5f, 0.75f, 1.0f};
  r.slots[1] = VColor{1, 2, 3, 4};
  // The three calls below share this record, so the instance that sets replace has to come after
  // the check that replace is still 0.
  ElementShaderArg arg{0, 0, &r};
  VColor c{};
  ASSERT_TRUE(call("result", &c, &arg, VSHADER_ELEMENT));
  expect_color(c, 0.25f, 0.5f, 0.75f, 1.0f);
  EXPECT_EQ(r.replace, 0);
  ASSERT_TRUE(call("slot1", &c, &arg, VSHADER_ELEMENT));
  expect_color(c, 2, 4, 6, 4);
  ASSERT_TRUE(call("replacing", &c, &arg, VSHADER_ELEMENT));
  EXPECT_EQ(r.replace, 1);
  for (int offset : {-4, 2, 672, 700})
    EXPECT_FALSE(call("bad" + std::to_string(offset), &c, &arg, VSHADER_ELEMENT)) << offset;
  // Without an argument there is no record to read, and the shader must report failure instead of
  // following the null pointer.
  EXPECT_FALSE(call("result", &c, nullptr, VSHADER_ELEMENT));
}

// The example scene: materials wrapped in decomposers, a pane that does not
// store in front of them, a sign that stores named values.
TEST_F(RenderElementSceneTest, DecomposedLayersAddUpToTheMaterialsResult) {
  vh::SceneOverrides ov;
  ov.use_loaded_modules = true;
  ov.width = 64;
  ov.height = 36;
  // With one sample per pixel a pixel shows one surface, so the sign, the materials and the sky
  // can be told apart exactly; averaged samples would mix them at the edges.
  ov.spp = 1;
  const vh::Scene scene = vh::load_scene(vt::source_path("examples/render_elements.json"), ov);
  vh::RenderOptions o;
  o.threads = 3;
  const vh::Image im = vh::render(scene, o);
  std::map<std::string, const vh::FrameBuffers::Buffer*> layer;
  // These point to the runtime's own buffers, so the scene must stay loaded while they are read.
  for (const auto& [name, buffer] : vh::render_element_layers()) layer[name] = buffer;
  // The six are raw, mask, diffuse, specular, reflection and refraction. Looking up any other name
  // in the map would add a null pointer and then follow it.
  ASSERT_EQ(layer.size(), 6u);
  int decomposed = 0, sign = 0, behind_pane = 0, seen_directly = 0, nothing = 0;
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x) {
      auto px = [&](const char* name) {
        const float* p = &layer[name]->data[(static_cast<size_t>(y) * scene.width + x) * 4];
        return VColor{p[0], p[1], p[2], p[3]};
      };
      // The picture's rows run from the top and the layers' from the bottom, so layer row 0
      // belongs to picture row 35 of 36.
      const float* beauty =
          &im.rgba[(static_cast<size_t>(scene.height - 1 - y) * scene.width + x) * 4];
      const VColor raw = px("raw"), mask = px("mask");
      if (raw.a == 0.0f) {  // the sky: nothing stored
        ++nothing;
        continue;
      }
      // The sign stores its colour as a named value that the mask layer reads. It does not fill
      // the material components, so its diffuse layer stays opaque black and the sum below would
      // not hold for it.
      if (mask.r > 0.0f) {
        ++sign;
        expect_color(mask, 1, 0.85f, 0.1f, 1);
        expect_color(px("diffuse"), 0, 0, 0, 1);
        continue;
      }
      ++decomposed;
      expect_color(mask, 0, 0, 0, 1);
      const char* parts[] = {"diffuse", "specular", "reflection", "refraction"};
      float sum[3] = {0, 0, 0};
      for (const char* part : parts) {
        const VColor c = px(part);
        sum[0] += c.r;
        sum[1] += c.g;
        sum[2] += c.b;
      }
      // The tolerance has a fixed and a relative part, so a bright pixel may be off by more: for a
      // raw value of 10 it is 0.0011.
      EXPECT_NEAR(sum[0], raw.r, 1e-4f + 1e-4f * raw.r) << x << ", " << y;
      EXPECT_NEAR(sum[1], raw.g, 1e-4f + 1e-4f * raw.g) << x << ", " << y;
      EXPECT_NEAR(sum[2], raw.b, 1e-4f + 1e-4f * raw.b) << x << ", " << y;
      // The pane changes the picture but stores nothing itself, so a raw green that differs from
      // the picture's marks a pixel seen through it.
      if (std::fabs(raw.g - beauty[1]) > 1e-3f)
        ++behind_pane;
      else
        ++seen_directly;
    }
  // The counts make sure that each kind of pixel really occurs among the 64 * 36 = 2304; otherwise
  // the checks in the loop could pass without having run.
  EXPECT_GT(decomposed, 500);
  EXPECT_GT(sign, 20);
  EXPECT_GT(nothing, 200);
  // Seen through the pane, which stores nothing itself, the layers show what lies behind it.
  EXPECT_GT(behind_pane, 30);
  // Elsewhere the raw layer is the picture.
  EXPECT_GT(seen_directly, 2 * behind_pane);
}

}  // namespace
