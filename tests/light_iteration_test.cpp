// The light iteration: which lights it visits for an instance's light list,
// groups and the global lights; the states it leaves unlit; the light-report
// record it sets per list and which the light shaders fill.
#include <vector>

#include "fixture.h"
#include "procedural/light_iteration.h"
#include "vrelhost/light_lists.h"
#include "vrelhost/lights.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

class LightIterationTest : public vt::HostTest {
 protected:
  // Three point lights a, b, c (the scene's global lights, in this order),
  // each a t_report_light reporting its own cosine, and a bare instance.
  void SetUp() override {
    HostTest::SetUp();
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      const vh::Instance& shader =
          add(std::string("light_") + names[i], "t_report_light", {{"cosine", 0.25 * (i + 1)}});
      vh::LightDesc d;
      d.name = names[i];
      d.position = {0, 1, 0};
      d.shader = shader.tag;
      light[i] = vh::add_light(d);
    }
    instance = vh::add_node(rt(), 0, 0);
    rt().init();
    sample.state.instance = instance;
    sample.state.normal = sample.state.normal_geom = {0, 1, 0};
  }
  std::vector<VTag> visited(VState* state) {
    std::vector<VTag> out;
    vrel::for_each_light(state, [&](VTag l, LightReport*) { out.push_back(l); });
    return out;
  }
  VTag light[3] = {};
  VTag instance = 0;
};

TEST_F(LightIterationTest, VisitsTheInstanceListThenTheGlobalLights) {
  const VTag a = light[0], b = light[1], c = light[2];
  // A group stands for its members; its null member is skipped.
  const VTag group = vh::add_light_group("g", {c, 0, a});
  struct Case {
    const char* what;
    bool own_list;
    std::vector<VTag> lights;
    bool global;
    std::vector<VTag> expect;
  } cases[] = {
      {"no list of its own: the global lights", false, {}, false, {a, b, c}},
      {"its own list only", true, {b}, false, {b}},
      {"a group among its lights", true, {group, b}, false, {c, a, b}},
      {"its list, then the global lights", true, {b}, true, {b, a, b, c}},
      {"an empty list without the global lights", true, {}, false, {}},
      {"null entries are skipped", true, {0, a}, false, {a}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.own_list) vh::set_instance_lights(instance, k.lights, k.global);
    EXPECT_EQ(visited(&sample.state), k.expect);
  }
}

TEST_F(LightIterationTest, LeavesUnlitStatesAlone) {
  struct Case {
    int32_t ray_type;
    VTag instance;
    size_t expect;
  } cases[] = {
      {VRAY_EYE, instance, 3},   {VRAY_REFLECT, instance, 3}, {VRAY_FINALGATHER, instance, 3},
      {VRAY_LIGHT, instance, 0}, {VRAY_SHADOW, instance, 0},  {16, instance, 0},
      {VRAY_EYE, 0, 0},         // nothing was hit
      {VRAY_EYE, light[0], 0},  // not an object instance: no light list
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ray_type);
    sample.state.type = k.ray_type;
    sample.state.instance = k.instance;
    EXPECT_EQ(visited(&sample.state).size(), k.expect);
  }
}

TEST_F(LightIterationTest, TheReportIsClearedPerListAndFilledByTheLights) {
  vh::set_instance_lights(instance, {light[1], light[2]}, true);
  struct Seen {
    VTag light;
    LightReport before, after;
  };
  std::vector<Seen> seen;
  vrel::for_each_light(&sample.state, [&](VTag l, LightReport* r) {
    // The record is the one in the shader state, which the light shaders find.
    EXPECT_EQ(r, mi_shaderstate_get(&sample.state, kLightReportKey, nullptr));
    Seen s{l, *r, {}};
    VColor col;
    VVector dir;
    float cos_nl;
    int n;
    while (mi_sample_light(&col, &dir, &cos_nl, &sample.state, l, &n)) {
    }
    s.after = *r;
    seen.push_back(s);
  });
  ASSERT_EQ(seen.size(), 5u);
  const float cosine[] = {0.25f, 0.5f, 0.75f};
  const int index[] = {1, 2, 0, 1, 2};  // b, c of the own list; a, b, c of the global lights
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].light, light[index[i]]);
    // Each list starts from a zero record; within a list a light sees what
    // the previous one left.
    const bool first_of_list = i == 0 || i == 2;
    EXPECT_EQ(seen[i].before.filled, first_of_list ? 0 : 1);
    EXPECT_EQ(seen[i].before.cosine, first_of_list ? 0.0f : cosine[index[i - 1]]);
    EXPECT_EQ(seen[i].after.filled, 1);
    EXPECT_EQ(seen[i].after.cosine, cosine[index[i]]);
  }
}

}  // namespace
