// Every declared shader's parameter block and result have the sizes the
// library's parameter structs and records are laid out for.
#include <map>

#include "fixture.h"
#include "vrelhost/decl.h"

namespace {

struct Sizes {
  size_t block;
  size_t result;
};

// Keep one row per declared shader, grouped by family.
const std::map<std::string, Sizes> kExpected = {
    // Library frame.
    {"QuorTools", {0, 16}},
    {"to_bw", {12, 16}},
    // Scene-derived scalars.
    {"vrel_area_shadow_samples", {0, 4}},
    {"vrel_blurred_reflection_multiplier", {4, 4}},
    {"vrel_blurred_refraction_multiplier", {4, 4}},
    {"vrel_aspect_ratio_height_per_width", {8, 4}},
    {"vrel_aspect_ratio_width_per_height", {8, 4}},
    {"vrel_scale_meters_to_internal", {4, 4}},
    {"vrel_scale_internal_to_meters", {4, 4}},
    {"vrel_scale_meters_to_internal_inverse", {4, 4}},
    // Material conversions.
    {"vrel_Shd_Brick_trelk", {36, 32}},
    {"vrel_Shd_Ceramic_trelk", {40, 92}},
    {"vrel_Shd_Concrete_trelk", {32, 192}},
    {"vrel_Shd_Fabric_trelk", {20, 32}},
    {"vrel_Shd_Hardwood_trelk", {24, 60}},
    {"vrel_Shd_MasonryCMU_trelk", {20, 44}},
    {"vrel_Shd_PlasticVinyl_trelk", {20, 44}},
    {"vrel_Shd_Stone_trelk", {20, 52}},
    {"vrel_Shd_WallPaint_trelk", {20, 88}},
    {"vrel_Shd_Metal_trelk", {64, 276}},
    {"vrel_Shd_MetallicPaint_trelk", {20, 32}},
    {"vrel_Shd_MetallicPaint_V2_trelk", {72, 128}},
    {"vrel_Shd_Glazing_trelk", {32, 64}},
    {"vrel_Shd_SolidGlass_trelk", {44, 96}},
    {"vrel_Shd_Water_trelk", {32, 100}},
    {"vrel_Shd_SSS_trelk", {16, 20}},
    {"vrel_Shd_Mirror_trelk", {8, 4}},
    // Material setup and glossy sampling.
    {"vrel_Mia_Optimizer", {44, 88}},
    {"vrel_Utility_NodeVisibility", {20, 16}},
    {"vrel_core_glossy_sampler", {8, 16}},
};

TEST(Declarations, EveryShaderHasTheStatedBlockAndResultSize) {
  vh::Declarations decls;
  decls.parse_file(vt::source_path("share/vrelshaders.mi"));
  ASSERT_FALSE(decls.shaders().empty());
  for (const auto& d : decls.shaders()) {
    auto it = kExpected.find(d.name);
    ASSERT_NE(it, kExpected.end()) << d.name << " has no expected sizes in this table";
    EXPECT_EQ(d.block_size, it->second.block) << d.name << " parameter block";
    EXPECT_EQ(d.result_size, it->second.result) << d.name << " result";
  }
  for (const auto& [name, sizes] : kExpected)
    EXPECT_NE(decls.find(name), nullptr) << name << " is not declared";
}

}  // namespace
