// Scene, node and object user data: finding blocks, both layouts, chains,
// defaults, bounds, and the pins the wrappers hold.
#include <cmath>
#include <cstring>

#include "context/vrel_scene_data.h"
#include "fixture.h"
#include "vrelhost/images.h"
#include "vrelhost/userdata.h"

namespace {

using vh::DataKind;
using vt::json;

// Fixture for the data accessors. Blocks are built from JSON descriptions or as raw words, hung on
// the scene options or on the sample's instance, and then read back through the wrappers opened on
// sample.state.
class SceneDataTest : public vt::HostTest {
 protected:
  VTag data(const json& desc, DataKind kind) {
    return vh::user_data_from_json(rt(), desc, kind, "test");
  }
  void scene(const json& desc) { rt().options.userdata = data(desc, DataKind::Scene); }
  // A node carrying node and object data, hit by the sample.
  void node(VTag node_data, VTag object_data) {
    sample.state.instance = vh::add_node(rt(), node_data, object_data);
  }
  static uint32_t f2w(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  }
  // A raw block with `value` at byte `offset` and zeros elsewhere.
  VTag raw(int size, uint32_t label, int offset, uint32_t value) {
    // One word more than size / 4, so a size that is not a multiple of 4 still has storage for its
    // last bytes. The length given to the block is size, not the vector's.
    std::vector<uint32_t> w(size / 4 + 1, 0u);
    w[offset / 4] = value;
    return vh::add_user_data(rt(), label, w, size);
  }
  int pins(VTag tag) { return rt().db.get(tag)->pins.load(); }
};

TEST_F(SceneDataTest, WithoutSceneDataTheBuiltInDefaultsApply) {
  VrelSceneDataHandle h = open_scene_data(&sample.state);
  ASSERT_NE(h.wrapper, nullptr);
  EXPECT_FALSE(h.found);
  EXPECT_EQ(h->GetMetersPerUnit(), 0.0254f);
  EXPECT_EQ(h->GetPhysicalScale(), 3.14159f);
  // The default is the literal 3.14159f and not pi rounded to float, so putting M_PI in its place
  // would change the value.
  EXPECT_NE(h->GetPhysicalScale(), static_cast<float>(M_PI));
  EXPECT_EQ(h->GetHostConventionsFlag(), 1);
  EXPECT_EQ(h->GetSpareValue(), -1);
  EXPECT_EQ(h->GetBlurredReflectionMultiplier(), 0.0312188f);
  EXPECT_EQ(h->GetInputGamma(), 1.0f);
  EXPECT_EQ(h->GetPixelAspectRatio(), 1.0f);
  const VColor tint = h->GetLightTint();
  EXPECT_EQ(tint.r + tint.g + tint.b + tint.a, 0.0f);
  close_data(h);
  EXPECT_EQ(h.wrapper, nullptr);
}

// Every scene accessor at its offset in both layouts, written as raw words so
// that the offsets are checked independently of how the host builds blocks.
TEST_F(SceneDataTest, SceneAccessorsReadTheirOffsetsInBothLayouts) {
  struct Case {
    const char* name;
    int legacy, corvane;
    bool is_float;
    float (*get)(const VrelSceneDataWrapper*);
  };
  const Case cases[] = {
      {"mapping mode", 0, 0, false, [](auto* w) { return float(w->GetMappingModeFlag()); }},
      {"light tint g", 24, 8, true, [](auto* w) { return w->GetLightTint().g; }},
      {"input gamma", 40, 20, true, [](auto* w) { return w->GetInputGamma(); }},
      {"physical scale", 52, 24, true, [](auto* w) { return w->GetPhysicalScale(); }},
      {"pixel aspect", 56, 28, true, [](auto* w) { return w->GetPixelAspectRatio(); }},
      {"raster hook", 80, 32, false, [](auto* w) { return float(w->GetUseRasterHookFlag()); }},
      {"pass through", 84, 56, false,
       [](auto* w) { return float(w->GetMaterialPassThroughFlag()); }},
      {"meters per unit", 88, 36, true, [](auto* w) { return w->GetMetersPerUnit(); }},
      {"host conventions", 92, 40, false,
       [](auto* w) { return float(w->GetHostConventionsFlag()); }},
      {"y up", 96, 60, false, [](auto* w) { return float(w->GetYUpFlag()); }},
      {"blur reflection", 100, 48, true,
       [](auto* w) { return w->GetBlurredReflectionMultiplier(); }},
      {"blur refraction", 104, 52, true,
       [](auto* w) { return w->GetBlurredRefractionMultiplier(); }},
      {"area shadow samples", 108, 44, false,
       [](auto* w) { return float(w->GetAreaShadowSamples()); }},
      {"ignore transforms", 112, 64, false,
       [](auto* w) { return float(w->GetIgnoreTextureTransformsFlag()); }},
      {"spare", 116, 68, false, [](auto* w) { return float(w->GetSpareValue()); }},
  };
  for (const Case& c : cases) {
    for (bool corvane : {false, true}) {
      // The rest of the block is zero, so an accessor reading a neighbouring word returns 0 rather
      // than 7 or 7.5. The block sizes just hold the last entry: spare ends at 68 + 4 = 72 for
      // Corvane and at 116 + 4 = 120 for legacy.
      const uint32_t word = c.is_float ? f2w(7.5f) : 7u;
      rt().options.userdata =
          corvane ? raw(72, kCorvaneLabel, c.corvane, word) : raw(120, 0, c.legacy, word);
      VrelSceneDataHandle h = open_scene_data(&sample.state);
      EXPECT_TRUE(h.found) << c.name;
      EXPECT_EQ(c.get(h.wrapper), c.is_float ? 7.5f : 7.0f)
          << c.name << (corvane ? " corvane" : " legacy");
      close_data(h);
    }
  }
}

TEST_F(SceneDataTest, LayoutIsChosenByLabelThenBySize) {
  // Size 120 without the label: legacy (metres per unit at 88).
  rt().options.userdata = raw(120, 0, 88, f2w(0.5f));
  {
    ScopedSceneData sd(&sample.state);
    EXPECT_TRUE(sd.found());
    EXPECT_EQ(sd->GetMetersPerUnit(), 0.5f);
  }
  // The same size with the label: Corvane (36), whatever the size.
  rt().options.userdata = raw(120, kCorvaneLabel, 36, f2w(0.25f));
  {
    // At 120 bytes this block would pass for legacy by size alone, and the legacy offset 88 holds
    // 0 here; reading 0.25 shows that the label decides first.
    ScopedSceneData sd(&sample.state);
    EXPECT_TRUE(sd.found());
    EXPECT_EQ(sd->GetMetersPerUnit(), 0.25f);
  }
  // Another size without the label: no block.
  rt().options.userdata = raw(124, 0, 88, f2w(0.5f));
  {
    ScopedSceneData sd(&sample.state);
    EXPECT_FALSE(sd.found());
    EXPECT_EQ(sd->GetMetersPerUnit(), 0.0254f);
  }
}

// In a chain only the label counts: the unlabelled 9.0 is passed over for the labelled 0.01, and
// two unlabelled blocks yield none, although either one alone would be accepted as legacy by its
// size.
TEST_F(SceneDataTest, ChainsYieldTheirFirstLabelledBlockOnly) {
  // Second block labelled.
  scene(json::array({{{"layout", "legacy"}, {"GetMetersPerUnit", 9.0}},
                     {{"layout", "corvane"}, {"GetMetersPerUnit", 0.01}}}));
  {
    ScopedSceneData sd(&sample.state);
    EXPECT_TRUE(sd.found());
    EXPECT_EQ(sd->GetMetersPerUnit(), 0.01f);
  }
  // Two legacy-sized blocks without the label: the size test is not made in a chain.
  scene(json::array({{{"layout", "legacy"}, {"GetMetersPerUnit", 9.0}},
                     {{"layout", "legacy"}, {"GetMetersPerUnit", 8.0}}}));
  {
    ScopedSceneData sd(&sample.state);
    EXPECT_FALSE(sd.found());
    EXPECT_EQ(sd->GetMetersPerUnit(), 0.0254f);
  }
}

TEST_F(SceneDataTest, AChainThatLoopsHasNoBlock) {
  const VTag a = raw(120, 0, 88, f2w(9.0f));
  const VTag b = raw(120, 0, 88, f2w(8.0f));
  // Each element needs the other's tag, so the ring is closed by hand once both exist. Neither has
  // the label, so a search without a bound would go a, b, a and never end.
  rt().db.get_as<vh::UserDataElement>(a)->next = b;
  rt().db.get_as<vh::UserDataElement>(b)->next = a;
  rt().options.userdata = a;
  bool corvane = true;
  EXPECT_EQ(find_data_block(a, kLegacySceneSize, &corvane), 0u);
  EXPECT_FALSE(corvane);
  ScopedSceneData sd(&sample.state);
  EXPECT_FALSE(sd.found());
}

TEST_F(SceneDataTest, ShortLabelledBlocksAreNeverReadPastTheirEnd) {
  // 8 bytes: the mapping flag and the first word of the tint; everything
  // after takes the defaults.
  std::vector<uint32_t> w = {3u, f2w(0.5f)};
  rt().options.userdata = vh::add_user_data(rt(), kCorvaneLabel, w, 8);
  ScopedSceneData sd(&sample.state);
  EXPECT_TRUE(sd.found());
  EXPECT_EQ(sd->GetMappingModeFlag(), 3);
  // The tint covers bytes 4 to 20 and the block ends at 8. Its red word, 0.5, is inside, yet the
  // whole colour falls back to the default: a value is read only if all of it fits.
  EXPECT_EQ(sd->GetLightTint().r, 0.0f);  // the colour does not fit: default
  EXPECT_EQ(sd->GetMetersPerUnit(), 0.0254f);
  EXPECT_EQ(sd->GetSpareValue(), -1);
}

// The two open handles hold separate pins on the one block, so closing the first must leave it
// pinned for the second.
TEST_F(SceneDataTest, PinsLastExactlyAsLongAsTheWrapper) {
  scene({{"layout", "corvane"}, {"GetMetersPerUnit", 0.01}});
  const VTag tag = rt().options.userdata;
  VrelSceneDataHandle a = open_scene_data(&sample.state);
  VrelSceneDataHandle b = open_scene_data(&sample.state);
  EXPECT_EQ(pins(tag), 2);
  close_data(a);
  EXPECT_EQ(pins(tag), 1);
  close_data(b);
  EXPECT_EQ(pins(tag), 0);
}

TEST_F(SceneDataTest, APinWithoutPointerGivesDefaultsWithTheFoundFlag) {
  scene({{"layout", "corvane"}, {"GetMetersPerUnit", 0.01}});
  rt().db.null_access = true;
  {
    ScopedSceneData sd(&sample.state);
    EXPECT_TRUE(sd.found());
    EXPECT_EQ(sd->GetMetersPerUnit(), 0.0254f);
  }
  rt().db.null_access = false;
  // A count of 0 shows that the access without a pointer left no pin behind, although the block
  // was reported as found.
  EXPECT_EQ(pins(rt().options.userdata), 0);
}

TEST_F(SceneDataTest, NodeDataInBothLayoutsAndWithoutANode) {
  {
    ScopedNodeData nd(&sample.state);  // no hit instance
    EXPECT_FALSE(nd.found());
    EXPECT_EQ(nd->GetObjectColor().a, 0.0f);
    EXPECT_EQ(nd->GetNodeIndex(), 0);
    // Without a node the accessor still has to return a pointer to 16 readable floats, all 0, so
    // callers can index it without testing found() first.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nd->GetTextureMatrix()[i], 0.0f);
  }
  json m = json::array();
  for (int i = 0; i < 16; ++i) m.push_back(i + 1);
  for (const char* layout : {"legacy", "corvane"}) {
    node(data({{"layout", layout},
               {"GetObjectColor", {0.1, 0.2, 0.3, 0.4}},
               {"GetNodeIndex", 5},
               {"GetTextureMatrix", m}},
              DataKind::Node),
         0);
    ScopedNodeData nd(&sample.state);
    EXPECT_TRUE(nd.found()) << layout;
    EXPECT_EQ(nd->GetObjectColor().b, 0.3f) << layout;
    EXPECT_EQ(nd->GetObjectColor().a, 0.4f) << layout;
    EXPECT_EQ(nd->GetNodeIndex(), 5) << layout;
    EXPECT_EQ(nd->GetTextureMatrix()[0], 1.0f) << layout;
    EXPECT_EQ(nd->GetTextureMatrix()[15], 16.0f) << layout;
  }
  // Raw offsets: the legacy matrix at 68, the Corvane index at 16.
  node(raw(132, 0, 68 + 60, f2w(2.0f)), 0);
  // Byte 68 + 60 = 128 is the sixteenth float of the matrix and the last word of the 132-byte
  // block. The temporary wrapper lives until the end of the full expression, so the element is
  // read through the returned pointer before the wrapper is destroyed.
  EXPECT_EQ(ScopedNodeData(&sample.state)->GetTextureMatrix()[15], 2.0f);
  node(raw(84, kCorvaneLabel, 16, 9u), 0);
  EXPECT_EQ(ScopedNodeData(&sample.state)->GetNodeIndex(), 9);
}

TEST_F(SceneDataTest, ObjectChannelTables) {
  {
    ScopedObjectData od(&sample.state);
    EXPECT_FALSE(od.found());
    ASSERT_EQ(od->GetChannelCount(), 1);
    EXPECT_EQ(od->GetChannelTable()[0], 0);
  }
  // First index 2, end index 5: entries 2, 3 and 4 of the storage. In the
  // legacy layout the table lies past the 40-byte parameter area, as arrays do.
  for (const char* layout : {"legacy", "corvane"}) {
    node(0,
         data({{"layout", layout}, {"first", 2}, {"end", 5}, {"storage", {10, 11, 12, 13, 14, 15}}},
              DataKind::Object));
    ScopedObjectData od(&sample.state);
    EXPECT_TRUE(od.found()) << layout;
    ASSERT_EQ(od->GetChannelCount(), 3) << layout;
    EXPECT_EQ(od->GetChannelTable()[0], 12) << layout;
    EXPECT_EQ(od->GetChannelTable()[2], 14) << layout;
  }
  // Impossible tables give the default table.
  struct Bad {
    int first, end;
  };
  // In turn: a negative start, an end before the start, 65 entries, 7 entries where 6 are stored,
  // and a count of 2 that begins far past the storage. A check on the count alone would let the
  // last one through. The block still reads as found; only its table is replaced.
  for (Bad b : {Bad{-1, 2}, Bad{3, 1}, Bad{0, 65}, Bad{0, 7}, Bad{1000000, 1000002}}) {
    node(0, data({{"layout", "corvane"},
                  {"first", b.first},
                  {"end", b.end},
                  {"storage", {1, 2, 3, 4, 5, 6}}},
                 DataKind::Object));
    ScopedObjectData od(&sample.state);
    EXPECT_TRUE(od.found());
    EXPECT_EQ(od->GetChannelCount(), 1) << b.first << ".." << b.end;
    EXPECT_EQ(od->GetChannelTable()[0], 0) << b.first << ".." << b.end;
  }
}

// --- The scene-derived scalar shaders ------------------------------------------

class SceneScalarTest : public SceneDataTest {
 protected:
  // clear_scene() empties the scene after the call, so the name "s" can be used again, and scene
  // data or images have to be made anew before the next call. r starts at -1 so that a call that
  // leaves it alone cannot pass for a result of 0.
  float scalar(const std::string& shader, const json& params) {
    add("s", shader, params);
    rt().init();
    float r = -1;
    EXPECT_TRUE(call("s", &r));
    rt().clear_scene();
    return r;
  }
  int32_t integer(const std::string& shader, const json& params) {
    add("s", shader, params);
    rt().init();
    int32_t r = -1;
    EXPECT_TRUE(call("s", &r));
    rt().clear_scene();
    return r;
  }
};

TEST_F(SceneScalarTest, DefaultsWithoutSceneData) {
  EXPECT_FLOAT_EQ(scalar("vrel_scale_meters_to_internal", {{"value", 1.0}}), 39.370079f);
  EXPECT_EQ(scalar("vrel_scale_meters_to_internal", {{"value", 1.0}}), 1.0f / 0.0254f);
  EXPECT_EQ(scalar("vrel_scale_internal_to_meters", {{"value", 1.0}}), 0.0254f);
  EXPECT_EQ(integer("vrel_area_shadow_samples", json::object()), 0);
  // 64 * 0.0312188 is about 1.998, which has to come out as 2; truncation would give 1.
  EXPECT_EQ(integer("vrel_blurred_reflection_multiplier", {{"samples", 64}}), 2);
  // The inverse of a scaled 0 is 1 instead of a division by zero; a value of 2 gives 1 / (2 /
  // 0.0254), about 0.0127.
  EXPECT_EQ(scalar("vrel_scale_meters_to_internal_inverse", {{"value", 0.0}}), 1.0f);
  EXPECT_EQ(scalar("vrel_scale_meters_to_internal_inverse", {{"value", 2.0}}),
            1.0f / (2.0f / 0.0254f));
}

TEST_F(SceneScalarTest, SceneValuesAndTheirLimits) {
  // A unit of 0 or below is ignored and the value passes unscaled, so 3 stays 3 and the inverse of
  // 4 is 1 / 4. The scene is set again before each call because the helper clears it.
  for (float u : {0.0f, -2.0f}) {
    scene({{"layout", "corvane"}, {"GetMetersPerUnit", u}});
    EXPECT_EQ(scalar("vrel_scale_meters_to_internal", {{"value", 3.0}}), 3.0f) << u;
    scene({{"layout", "corvane"}, {"GetMetersPerUnit", u}});
    EXPECT_EQ(scalar("vrel_scale_internal_to_meters", {{"value", 3.0}}), 3.0f) << u;
    scene({{"layout", "corvane"}, {"GetMetersPerUnit", u}});
    EXPECT_EQ(scalar("vrel_scale_meters_to_internal_inverse", {{"value", 4.0}}), 0.25f) << u;
  }
  scene({{"layout", "legacy"}, {"GetAreaShadowSamples", 12}});
  EXPECT_EQ(integer("vrel_area_shadow_samples", json::object()), 12);

  // Multiplier 0: no reflection samples, refraction samples unchanged.
  struct Case {
    float m;
    int samples, reflection, refraction;
  };
  // 15 * 0.5 is 7.5 and becomes 8. A negative or NaN multiplier leaves the 16 samples as they are,
  // and 16 * 1e30 stops at the largest int32_t instead of overflowing in the conversion.
  const Case cases[] = {
      {0.0f, 16, 0, 16},
      {0.5f, 15, 8, 8},
      {-1.0f, 16, 16, 16},
      {std::nanf(""), 16, 16, 16},
      {1e30f, 16, 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    // Both multipliers as raw words (JSON has no NaN).
    auto multipliers = [&] {
      rt().options.userdata = raw(72, kCorvaneLabel, 48, f2w(c.m));
      // raw() fills one word only, so the refraction multiplier at byte 52 is written straight
      // into word 13 of the stored block, next to the reflection one at 48.
      rt().db.get_as<vh::UserDataElement>(rt().options.userdata)->words[52 / 4] = f2w(c.m);
    };
    multipliers();
    EXPECT_EQ(integer("vrel_blurred_reflection_multiplier", {{"samples", c.samples}}), c.reflection)
        << c.m;
    multipliers();
    EXPECT_EQ(integer("vrel_blurred_refraction_multiplier", {{"samples", c.samples}}), c.refraction)
        << c.m;
  }
}

TEST_F(SceneScalarTest, AspectRatiosOfImages) {
  auto image = [&](int w, int h) {
    return vh::add_image(rt(), "test", w, h, std::vector<VColor>(static_cast<size_t>(w) * h),
                         vh::PixelFormat::U8);
  };
  // The host refuses empty images; one of width 0 is made by hand.
  auto empty_image = [&] {
    const VTag t = image(1, 5);
    auto* e = rt().db.get_as<vh::ImageElement>(t);
    // With this width the ratio would be 5 / 0; the shader is expected to return the value 2.5
    // unscaled, as it does for tag 0.
    e->image.record.width = 0;
    return t;
  };
  EXPECT_EQ(
      scalar("vrel_aspect_ratio_height_per_width", {{"texture", image(640, 480)}, {"value", 1.0}}),
      0.75f);
  EXPECT_EQ(
      scalar("vrel_aspect_ratio_width_per_height", {{"texture", image(640, 480)}, {"value", 1.0}}),
      640.0f / 480.0f);
  EXPECT_EQ(
      scalar("vrel_aspect_ratio_width_per_height", {{"texture", image(640, 480)}, {"value", 3.0}}),
      (640.0f / 480.0f) * 3.0f);
  EXPECT_EQ(scalar("vrel_aspect_ratio_height_per_width", {{"texture", 0}, {"value", 2.5}}), 2.5f);
  EXPECT_EQ(
      scalar("vrel_aspect_ratio_height_per_width", {{"texture", empty_image()}, {"value", 2.5}}),
      2.5f);
  // A tag that is not an image (a user-data block) leaves the value unchanged.
  const VTag not_image = raw(8, 0, 0, 1u);
  EXPECT_EQ(scalar("vrel_aspect_ratio_width_per_height", {{"texture", not_image}, {"value", 2.5}}),
            2.5f);
}

TEST_F(SceneScalarTest, ValuesAttachedToOtherShadersAreEvaluated) {
  scene({{"layout", "corvane"}, {"GetMetersPerUnit", 0.5}});
  add("m2i", "vrel_scale_meters_to_internal", {{"value", 3.0}});
  // The "=m2i" string attaches the first shader to the parameter, so calling i2m evaluates m2i on
  // the way: 3 / 0.5 = 6, then 6 * 0.5 = 3. Both are added before the one init().
  add("i2m", "vrel_scale_internal_to_meters", {{"value", "=m2i"}});
  rt().init();
  float r = 0;
  ASSERT_TRUE(call("i2m", &r));
  EXPECT_EQ(r, 0.5f * (2.0f * 3.0f));
}

}  // namespace
