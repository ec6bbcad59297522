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
    // Texture output stage.
    {"vrel_Tex_Output", {16, 16}},
    {"vrel_Utility_Output", {44, 16}},
    // Coordinate generators.
    {"vrel_Utility_XYZGenerator", {52, 16}},
    {"vrel_base_UVGenerator", {116, 16}},
    {"vrel_UVCoordinate", {116, 24}},
    // Bitmap texture.
    {"vrel_Bitmap", {184, 16}},
    // Conversion and arithmetic nodes.
    {"vrel_Utility_Shader_PassThrough", {8, 16}},
    {"vrel_Utility_ColorPassThrough", {16, 16}},
    {"vrel_Utility_ColorState", {16, 16}},
    {"vrel_Utility_ScalarState", {4, 4}},
    {"vrel_Utility_IntState", {4, 4}},
    {"vrel_Utility_Bool_to_Int", {4, 4}},
    {"vrel_Utility_VectorState", {12, 12}},
    {"vrel_Utility_VectorCoords", {4, 12}},
    {"vrel_Utility_Color_to_Float", {16, 4}},
    {"vrel_Utility_Color_to_Float3", {16, 12}},
    {"vrel_Utility_Color_to_Bool", {20, 12}},
    {"vrel_Utility_Float_to_Color", {4, 16}},
    {"vrel_Utility_Float3_to_Color", {12, 16}},
    {"vrel_Utility_Float_to_Float3", {4, 12}},
    {"vrel_Utility_Float3_to_Float", {12, 4}},
    {"vrel_Utility_Int_to_Float", {4, 4}},
    {"vrel_Utility_State", {20, 12}},
    {"vrel_Utility_Change_Range", {24, 4}},
    {"vrel_Utility_MultiplyDivide", {28, 12}},
    {"vrel_Utility_Condition", {44, 16}},
    {"vrel_Utility_Gamma", {24, 12}},
    {"vrel_Utility_Contrast", {36, 12}},
    {"vrel_Utility_scale_zero_up", {8, 4}},
    {"vrel_Utility_InvertScalar", {4, 4}},
    {"vrel_Utility_LuminanceToIntensity", {8, 4}},
    // Mixers and switchers.
    {"vrel_Utility_Switch8Shader", {40, 16}},
    {"vrel_Utility_Switch8Color", {132, 16}},
    {"vrel_Utility_ColorShaderSwitcher", {28, 16}},
    {"vrel_Utility_ScalarShaderSwitcher", {16, 4}},
    {"vrel_Utility_Mix2Color", {40, 16}},
    {"vrel_Utility_Mix2Shader", {20, 16}},
    {"vrel_Utility_Mix8Shader", {172, 16}},
    {"vrel_Utility_SimpleMixer", {36, 16}},
    {"vrel_Utility_SimpleFloatMixer", {12, 4}},
    {"vrel_Utility_LightmapSwitcher", {8, 16}},
    {"vrel_Utility_ColorByObject_Switch", {20, 16}},
    // Procedural textures.
    {"vrel_Tex_Checker", {60, 16}},
    // Solid textures.
    {"vrel_Utility_Noise", {84, 16}},
    {"vrel_Tex_Cellular", {132, 16}},
    {"vrel_Tex_Marble", {64, 16}},
    {"vrel_Tex_Wood", {68, 16}},
    {"vrel_Tex_Smoke", {72, 16}},
    {"vrel_Tex_Speckle", {60, 16}},
    {"vrel_Tex_Water", {88, 16}},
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
