#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "frame/vector_math.h"
#include "frame/vrel_frame.h"

namespace {

// A callee writes its whole result into the buffer it is handed, so every
// shader call of the library goes through the helper that checks the
// callee's result size against the caller's buffer.
TEST(FrameHelpers, EveryShaderCallGoesThroughTheSizeCheck) {
  namespace fs = std::filesystem;
  const fs::path src = vt::source_path("src");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const fs::path rel = fs::relative(e.path(), src);
    if (!e.is_regular_file() || rel == "frame/vrel_frame.cpp" || rel == "frame/host_interface.h")
      continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const char* call : {"mi_call_shader(", "mi_call_shader_x("})
      EXPECT_EQ(text.str().find(call), std::string::npos)
          << rel << " calls " << call << "...) directly: use vrel::call_shader";
  }
}

TEST(FrameHelpers, RgbAverageOfWhiteIsExactlyOne) {
  EXPECT_EQ(vrel::rgb_average(VColor{1.0f, 1.0f, 1.0f, 0.0f}), 1.0f);
  EXPECT_FLOAT_EQ(vrel::rgb_average(VColor{0.3f, 0.6f, 0.9f, 7.0f}), 0.6f);
}

// The promises the shaders lean on: a zero vector survives normalisation,
// NaN passes a clamp, and a mix ends exactly on its inputs.
TEST(FrameHelpers, VectorMathEdges) {
  const VVector z = vrel::normalize(VVector{0.0f, 0.0f, 0.0f});
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, 0.0f);
  EXPECT_EQ(z.z, 0.0f);
  const VVector n = vrel::normalize(VVector{3.0f, 0.0f, 4.0f});
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  EXPECT_FLOAT_EQ(vrel::cross(VVector{1, 0, 0}, VVector{0, 1, 0}).z, 1.0f);
  EXPECT_TRUE(std::isnan(vrel::clamp(NAN, 0.0f, 1.0f)));
  EXPECT_EQ(vrel::clamp(-2.0f, -1.0f, 1.0f), -1.0f);
  const float a = 0.1f, b = 0.7f;
  EXPECT_EQ(vrel::mix(a, b, 0.0f), a);
  EXPECT_EQ(vrel::mix(a, b, 1.0f), b);
  EXPECT_EQ(vrel::lerp(a, b, 0.0f), a);
}

}  // namespace
