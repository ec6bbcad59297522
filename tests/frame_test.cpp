#include "fixture.h"
#include "frame/vrel_frame.h"

namespace {

TEST(FrameHelpers, RgbAverageOfWhiteIsExactlyOne) {
  EXPECT_EQ(vrel::rgb_average(VColor{1.0f, 1.0f, 1.0f, 0.0f}), 1.0f);
  EXPECT_FLOAT_EQ(vrel::rgb_average(VColor{0.3f, 0.6f, 0.9f, 7.0f}), 0.6f);
}

}  // namespace
