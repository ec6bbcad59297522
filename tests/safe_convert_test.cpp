/*
 * Runs tables of inputs through the double-to-int conversions and the wrapping of large float
 * coordinates, comparing the results exactly. The conversion cases clamp to the int32_t limits and
 * turn NaN into 0. The wrapping cases go on to a sweep with a fixed seed, so the same values recur
 * from run to run.
 */
#include "frame/safe_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SafeConvert, IntConversionsMatchPlainOnesInRangeAndClampOutside) {
  struct Case {
    double v;
    int32_t t, f, c;
  };
  const Case cases[] = {
      {0.0, 0, 0, 0},
      {1.5, 1, 1, 2},
      {-1.5, -1, -2, -1},
      {-0.25, 0, -1, 0},
      {2147483646.5, 2147483646, 2147483646, 2147483647},
      {-2147483647.5, -2147483647, INT32_MIN, -2147483647},
      {2147483647.0, INT32_MAX, INT32_MAX, INT32_MAX},
      {-2147483648.0, INT32_MIN, INT32_MIN, INT32_MIN},
      {3.0e9, INT32_MAX, INT32_MAX, INT32_MAX},
      {-3.0e9, INT32_MIN, INT32_MIN, INT32_MIN},
      {kInf, INT32_MAX, INT32_MAX, INT32_MAX},
      {-kInf, INT32_MIN, INT32_MIN, INT32_MIN},
      {kNaN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(vrel::trunc_to_int(c.v), c.t);
    EXPECT_EQ(vrel::floor_to_int(c.v), c.f);
    EXPECT_EQ(vrel::ceil_to_int(c.v), c.c);
  }
}

TEST(SafeConvert, HugeCoordinatesWrapOntoTheSameCellModulo512) {
  const float kNaNf = std::numeric_limits<float>::quiet_NaN();
  const float kInff = std::numeric_limits<float>::infinity();
  struct Case {
    float v, expected;
  };
  const Case cases[] = {
      {5.5f, 5.5f},
      {-2147483520.0f, -2147483520.0f},  // the last float whose neighbour cell fits
      {2147483520.0f, 2147483520.0f},
      {2147483648.0f, 0.0f},
      {-2147483648.0f, 0.0f},
      {3.0e9f, 24064.0f},
      {-3.0e9f, 1048576.0f - 24064.0f},
      {kNaNf, 0.0f},
      {kInff, 0.0f},
      {-kInff, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(vrel::wrap_huge_coordinate(c.v), c.expected) << c.v;

  std::mt19937 gen(7);
  std::uniform_real_distribution<float> exponent(31.0f, 127.0f);
  for (int i = 0; i < 1000; ++i) {
    const float v = (i % 2 ? -1.0f : 1.0f) * std::exp2(exponent(gen));
    const float w = vrel::wrap_huge_coordinate(v);
    ASSERT_TRUE(w >= 0.0f && w < 1048576.0f) << v;
    // 1048576 is 2048 * 512, so wrapping keeps the remainder modulo 512. fmod takes the sign of
    // its first argument, so 512 is added and a second fmod taken: a remainder of -256 becomes
    // 256, while 0 goes to 512 and back to 0. The comparison runs in double, which holds a float
    // exactly.
    EXPECT_EQ(std::fmod(std::floor(static_cast<double>(w)), 512.0),
              std::fmod(std::fmod(static_cast<double>(v), 512.0) + 512.0, 512.0))
        << v;
  }
}

}  // namespace
