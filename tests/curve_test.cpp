// Bezier curves: the segment solve, the repair of the keys, the lookup table
// and the extrapolation on plain values, and the curve nodes through the host
// (controls, missing requests, degenerate tables, concurrent first calls and
// the output stage's colour map through real curves).
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "fixture.h"
#include "utility/vrel_Utility_Curve.h"
#include "vrel/curve_request.h"
#include "vrel/texture_requests.h"

namespace {

using vrel::CurveKey;
using vrel::WorkingKey;
using vt::json;

CurveRequest unit_range(int32_t flags = 0, float y_min = 0.0f, float y_max = 1.0f) {
  CurveRequest r = make_curve_request(0, 0.0f);
  r.curve_flags = flags;
  r.x_min = 0.0f;
  r.x_max = 1.0f;
  r.y_min = y_min;
  r.y_max = y_max;
  return r;
}

std::vector<WorkingKey> working(const std::vector<CurveKey>& keys, int32_t options = 0,
                                const CurveRequest& range = unit_range()) {
  std::vector<WorkingKey> w(keys.size());
  vrel::build_working_keys(keys.data(), static_cast<int>(keys.size()), options, range, w.data());
  return w;
}

// Handles a third of the way along the straight line: x(t) = t, y(t) = t.
const std::vector<CurveKey> kLine = {{0, 0, 0, 0, 1.0f / 3, 1.0f / 3, 0},
                                     {1, 1, -1.0f / 3, -1.0f / 3, 0, 0, 0}};
// Flat handles at both ends: a symmetric ease in and out.
const std::vector<CurveKey> kEase = {{0, 0, 0, 0, 0.5f, 0, 0}, {1, 1, -0.5f, 0, 0, 0, 0}};

TEST(Curve, SegmentHeight) {
  const auto line = working(kLine);
  const auto ease = working(kEase);
  for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f})
    EXPECT_NEAR(vrel::segment_height(line.data(), 2, 0, x), x, 2e-6f) << x;
  // Exactly at a key: the key's height without bisection.
  EXPECT_EQ(vrel::segment_height(ease.data(), 2, 0, 0.0f), 0.0f);
  EXPECT_EQ(vrel::segment_height(ease.data(), 2, 0, 1.0f), 1.0f);
  // The ease is symmetric about its middle and below the line before it.
  const float quarter = vrel::segment_height(ease.data(), 2, 0, 0.25f);
  EXPECT_LT(quarter, 0.2f);
  EXPECT_NEAR(vrel::segment_height(ease.data(), 2, 0, 0.75f), 1.0f - quarter, 1e-5f);
  EXPECT_NEAR(vrel::segment_height(ease.data(), 2, 0, 0.5f), 0.5f, 1e-5f);
  // A segment that runs from right to left is solved the same way.
  const std::vector<CurveKey> back = {{1, 1, 0, 0, -1.0f / 3, -1.0f / 3, 0},
                                      {0, 0, 1.0f / 3, 1.0f / 3, 0, 0, 0}};
  const auto b = working(back);
  EXPECT_NEAR(vrel::segment_height(b.data(), 2, 0, 0.3f), 0.3f, 2e-6f);
  // Outside every segment the direct solve gives 0, as for a single key.
  EXPECT_EQ(vrel::curve_direct(line.data(), 2, 1.5f), 0.0f);
  EXPECT_EQ(vrel::curve_direct(line.data(), 1, 0.0f), 0.0f);
}

TEST(Curve, WorkingKeysArePushedApartAndClamped) {
  struct Case {
    const char* what;
    std::vector<CurveKey> keys;
    int32_t options;
    CurveRequest range;
    // Expected x, in_x, out_x and y of every key.
    std::vector<std::array<float, 4>> out;
  };
  const Case cases[] = {
      {"in-handle before the left key: pushed right",
       {{0, 0, 0, 0, 0.2f, 0, 0}, {0.5f, 0.5f, -0.7f, 0, 0.1f, 0, 0}, {1, 1, -0.1f, 0, 0, 0, 0}},
       0,
       unit_range(),
       {{0, 0, 0.2f, 0}, {0.7f, 0.0f, 0.8f, 0.5f}, {1, 0.9f, 1, 1}}},
      {"out-handle past the right key: pushed left",
       {{0, 0, 0, 0, 0.1f, 0, 0}, {0.5f, 0.5f, -0.1f, 0, 0.7f, 0, 0}, {1, 1, -0.1f, 0, 0, 0, 0}},
       0,
       unit_range(),
       {{0, 0, 0.1f, 0}, {0.3f, 0.2f, 1.0f, 0.5f}, {1, 0.9f, 1, 1}}},
      {"crossing end keys never move",
       {{0.6f, 0, -0.9f, 0, 0.9f, 0, 0}, {0.4f, 1, -0.9f, 0, 0.9f, 0, 0}},
       0,
       unit_range(),
       {{0.6f, -0.3f, 1.5f, 0}, {0.4f, -0.5f, 1.3f, 1}}},
      {"pinned ends keep their handles",
       {{0.2f, 0, 0, 0, 0.1f, 0, 0}, {0.8f, 1, -0.1f, 0, 0, 0, 0}},
       vrel::kCurvePinEnds,
       unit_range(),
       {{0, 0.2f, 0.3f, 0}, {1, 0.7f, 0.8f, 1}}},
      {"heights clamped with their handles",
       {{0, -0.5f, 0, 0.1f, 0.2f, 0.1f, 0}, {1, 1.5f, -0.2f, -0.1f, 0, -0.1f, 0}},
       0,
       unit_range(kCurveClampHeights),
       {{0, 0, 0.2f, 0}, {1, 0.8f, 1, 1}}},
      {"heights left alone without the flag",
       {{0, -0.5f, 0, 0, 0.2f, 0, 0}, {1, 1.5f, -0.2f, 0, 0, 0, 0}},
       0,
       unit_range(),
       {{0, 0, 0.2f, -0.5f}, {1, 0.8f, 1, 1.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto w = working(c.keys, c.options, c.range);
    ASSERT_EQ(w.size(), c.out.size());
    for (size_t j = 0; j < w.size(); ++j) {
      SCOPED_TRACE("key " + std::to_string(j));
      EXPECT_NEAR(w[j].x, c.out[j][0], 1e-6f);
      EXPECT_NEAR(w[j].in_x, c.out[j][1], 1e-6f);
      EXPECT_NEAR(w[j].out_x, c.out[j][2], 1e-6f);
      EXPECT_NEAR(w[j].y, c.out[j][3], 1e-6f);
    }
  }
  // Clamping moves the handles by as much as the key.
  const auto w = working({{0, -0.5f, 0, 0.1f, 0.2f, 0.1f, 0}, {1, 0.5f, -0.2f, 0, 0, 0, 0}}, 0,
                         unit_range(kCurveClampHeights));
  EXPECT_FLOAT_EQ(w[0].in_y, 0.1f);
  EXPECT_FLOAT_EQ(w[0].out_y, 0.1f);
}

// Every abscissa comes from its index, so the last entry lies at x_max for
// sizes whose step does not add up to the range exactly (0.1 ten times is
// above 1 in float) and the curve ends at the last key's height.
TEST(Curve, TableEndsAtTheRangeEnd) {
  const auto line = working(kLine);
  for (int32_t size : {1, 3, 7, 10, 100, 255}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<float> values(static_cast<size_t>(size) + 1);
    vrel::build_curve_table(line.data(), 2, size, 0.0f, 1.0f, values.data());
    EXPECT_FLOAT_EQ(values.back(), 1.0f);
    const vrel::CurveTable t{size, 0.0f, 1.0f / size, float(size - 1), values.data()};
    for (float x : {0.0f, 0.05f, 0.5f, 0.93f, 1.0f})
      EXPECT_NEAR(vrel::curve_table_value(t, x), x, 2e-5f) << x;
  }
}

TEST(Curve, TableLookup) {
  const float values[] = {0, 1, 4, 9, 16};
  const vrel::CurveTable t{4, 0.0f, 0.25f, 3.0f, values};
  const struct {
    float x, out;
  } cases[] = {
      {0.0f, 0.0f},
      {0.6f, 1.0f + 1.4f * 3.0f},  // index trunc(0.6 x 3) = 1, fraction 1.4 beyond it
      {1.0f, 16.0f},
      {-0.5f, -2.0f},  // index clamped to 0, the first interval extended
      {NAN, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(vrel::curve_table_value(t, c.x), c.out, 1e-5f) << c.x;
  // Huge inputs keep the index inside the table and follow the end
  // intervals' lines.
  EXPECT_EQ(vrel::curve_table_value(t, 3e38f), INFINITY);
  EXPECT_EQ(vrel::curve_table_value(t, -3e38f), -INFINITY);

  const struct {
    int32_t size;
    float x_min, x_max;
    bool usable;
  } ranges[] = {{4, 0, 1, true},    {1, 0, 1, true},         {0, 0, 1, false},
                {-3, 0, 1, false},  {4, 1, 1, false},        {4, 1, 0, false},
                {4, NAN, 1, false}, {4, 0, INFINITY, false}, {4, -3e38f, 3e38f, false}};
  for (const auto& r : ranges)
    EXPECT_EQ(vrel::curve_table_usable(r.size, r.x_min, r.x_max), r.usable)
        << r.size << " [" << r.x_min << ", " << r.x_max << "]";
}

TEST(Curve, Extrapolation) {
  const std::vector<CurveKey> keys = {{0, 0, 0, 0, 0.25f, 0.5f, 0},
                                      {0.5f, 0.25f, -0.1f, 0, 0.1f, 0, 0},
                                      {1, 1, -0.25f, -0.75f, 0, 0, 0}};
  const auto w = working(keys);
  const struct {
    const char* what;
    int32_t flags;
    float right_at_2, left_at_minus_1;
  } cases[] = {
      {"handles", 0, 4.0f, -2.0f},
      {"through the end keys", 2, 2.5f, -0.5f},
      {"bit 0 set: handles", 3, 4.0f, -2.0f},
      {"bit 0 alone: handles", 1, 4.0f, -2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(vrel::curve_extrapolate_right(w.data(), 3, c.flags, 2.0f), c.right_at_2);
    EXPECT_FLOAT_EQ(vrel::curve_extrapolate_left(w.data(), 3, c.flags, -1.0f), c.left_at_minus_1);
  }
  // A handle no longer than 0.0001 draws the line through the end keys.
  const auto short_handles = working(
      {{0, 0, 0, 0, 0.00005f, 1, 0}, {0.5f, 0.25f, 0, 0, 0, 0, 0}, {1, 1, -0.00005f, -1, 0, 0, 0}});
  EXPECT_FLOAT_EQ(vrel::curve_extrapolate_right(short_handles.data(), 3, 0, 2.0f), 2.5f);
  EXPECT_FLOAT_EQ(vrel::curve_extrapolate_left(short_handles.data(), 3, 0, -1.0f), -0.5f);
  // One key is its own neighbour: flat, unless its handle gives a line.
  const auto one = working({{0.5f, 0.7f, 0, 0, 0, 0, 2}});
  EXPECT_FLOAT_EQ(vrel::curve_extrapolate_right(one.data(), 1, 2, 2.0f), 0.7f);
  EXPECT_FLOAT_EQ(vrel::curve_extrapolate_left(one.data(), 1, 2, -1.0f), 0.7f);
  const auto one_handle = working({{0.5f, 0.7f, -0.5f, -0.5f, 0, 0, 0}});
  EXPECT_FLOAT_EQ(vrel::curve_extrapolate_right(one_handle.data(), 1, 0, 2.0f), 2.2f);
  // End keys at one x: flat at the anchor.
  const auto stacked = working({{1, 0.3f, 0, 0, 0, 0, 0}, {1, 0.9f, 0, 0, 0, 0, 0}});
  EXPECT_FLOAT_EQ(vrel::curve_extrapolate_right(stacked.data(), 2, 2, 3.0f), 0.3f);
}

// ---------------------------------------------------------------------------
// Through the host.

json key(float x, float y, float in_dx = 0, float in_dy = 0, float out_dx = 0, float out_dy = 0,
         int flags = 0) {
  return {{"x", x},           {"y", y},           {"in_dx", in_dx},    {"in_dy", in_dy},
          {"out_dx", out_dx}, {"out_dy", out_dy}, {"key_flags", flags}};
}

// Straight through (x0, y0) and (x1, y1), handles a third of the way along.
json line_keys(float x0, float y0, float x1, float y1) {
  const float dx = (x1 - x0) / 3, dy = (y1 - y0) / 3;
  return json::array({key(x0, y0, 0, 0, dx, dy), key(x1, y1, -dx, -dy)});
}

class CurveHost : public vt::HostTest {
 protected:
  float eval(const std::string& name, CurveRequest r) {
    VColor c{-7.0f, -7.0f, -7.0f, -7.0f};
    EXPECT_TRUE(call(name, &c, &r));
    return c.r;
  }
  float through(const std::string& control, int32_t index, float x, int32_t use_table = 1) {
    CurveRequest r = make_curve_request(index, x);
    r.use_table = use_table;
    return eval(control, r);
  }
};

TEST_F(CurveHost, ControlForwardsToTheCurveOfTheIndex) {
  add("rise", "vrel_Utility_Curve", {{"keys", line_keys(0, 0, 1, 1)}});
  add("fall", "vrel_Utility_Curve", {{"keys", line_keys(0, 1, 1, 0)}});
  add("control", "vrel_Utility_CurveControl", {{"curves", {"rise", "fall"}}});
  rt().init();
  EXPECT_NEAR(through("control", 0, 0.25f), 0.25f, 1e-4f);
  EXPECT_NEAR(through("control", 1, 0.25f), 0.75f, 1e-4f);
  // Beyond the range: extrapolated along the handles.
  EXPECT_NEAR(through("control", 1, 1.5f), -0.5f, 1e-5f);
  // An index outside the curves calls nothing and leaves the result.
  for (int32_t index : {2, -1, 1 << 30}) EXPECT_EQ(through("control", index, 0.5f), -7.0f);
  // The caller's request is not written by the control.
  CurveRequest r = make_curve_request(0, 0.5f);
  VColor c;
  EXPECT_TRUE(call("control", &c, &r));
  EXPECT_EQ(r.x_max, 0.0f);
  EXPECT_EQ(r.curve_flags, 0);
}

TEST_F(CurveHost, TableAndDirectSolveAgree) {
  add("ease", "vrel_Utility_Curve",
      {{"table_size", 512}, {"keys", {key(0, 0, 0, 0, 0.5, 0), key(1, 1, -0.5, 0)}}});
  add("control", "vrel_Utility_CurveControl", {{"curves", {"ease"}}});
  rt().init();
  for (float x = 0.0f; x <= 1.0f; x += 0.0625f)
    EXPECT_NEAR(through("control", 0, x, 1), through("control", 0, x, 0), 2e-4f) << x;
}

// Sizes and ranges a table cannot serve, a NaN input and curves without keys
// or requests: finite answers from the direct solve, nothing read outside.
TEST_F(CurveHost, DegenerateTablesRangesAndRequests) {
  for (int32_t size : {0, -5, 1, 1 << 30})
    add("c" + std::to_string(size), "vrel_Utility_Curve",
        {{"table_size", size}, {"keys", line_keys(0, 0, 1, 1)}});
  add("empty", "vrel_Utility_Curve");
  add("point_range", "vrel_Utility_CurveControl",
      {{"x_min", 0.5}, {"x_max", 0.5}, {"curves", {"c0"}}});
  rt().init();
  for (int32_t size : {0, -5, 1, 1 << 30}) {
    const std::string name = "c" + std::to_string(size);
    SCOPED_TRACE(name);
    CurveRequest r = make_curve_request(0, 0.3f);
    r.x_max = 1.0f;
    EXPECT_NEAR(eval(name, r), 0.3f, 1e-4f);
    r.input_value = NAN;
    EXPECT_EQ(eval(name, r), 0.0f);
  }
  EXPECT_NEAR(through("point_range", 0, 0.5f), 0.5f, 1e-4f);
  EXPECT_EQ(eval("empty", unit_range()), 0.0f);
  // No request: the caller's value stays.
  VColor c{0.25f, 0, 0, 0};
  EXPECT_TRUE(call("c1", &c, nullptr));
  EXPECT_EQ(c.r, 0.25f);
  EXPECT_TRUE(call("point_range", &c, nullptr));
  EXPECT_EQ(c.r, 0.25f);
}

TEST_F(CurveHost, TooManyKeysAreCut) {
  json keys = json::array();
  for (int k = 0; k <= 1024; ++k) keys.push_back(key(k / 1024.0f, k / 1024.0f));
  add("long", "vrel_Utility_Curve", {{"keys", keys}});
  add("control", "vrel_Utility_CurveControl", {{"curves", {"long"}}});
  rt().init();
  EXPECT_EQ(rt().messages.count_containing("only the first 1024"), 1u);
  EXPECT_NEAR(through("control", 0, 0.5f), 0.5f, 1e-3f);
  // The last key used is 1023/1024; past it no segment holds x.
  EXPECT_EQ(through("control", 0, 0.9995f, 0), 0.0f);
}

// Threads that reach a fresh instance at once build its keys and table once
// and all see them complete.
TEST_F(CurveHost, ConcurrentFirstCalls) {
  add("ease", "vrel_Utility_Curve", {{"keys", {key(0, 0, 0, 0, 0.5, 0), key(1, 1, -0.5, 0)}}});
  rt().init();
  vh::Instance* curve = rt().find("ease");
  constexpr int kThreads = 8;
  std::vector<float> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      vh::Sample s;
      CurveRequest r = unit_range();
      r.input_value = 0.75f;
      r.use_table = 1;
      VColor c{};
      rt().call(curve, &c, &s.state, &r, VSHADER_TEXTURE);
      got[i] = c.r;
    });
  for (auto& t : threads) t.join();
  for (float v : got) EXPECT_EQ(v, got[0]);
  EXPECT_GT(got[0], 0.75f);
}

// The output stage's colour map through controls of real curves: per
// channel red inverted, green unchanged, blue flat at 0.5; one curve (the
// inversion) for all channels, and for a mono request.
TEST_F(CurveHost, OutputStageColourMap) {
  add("invert", "vrel_Utility_Curve", {{"keys", line_keys(0, 1, 1, 0)}});
  add("same", "vrel_Utility_Curve", {{"keys", line_keys(0, 0, 1, 1)}});
  add("flat", "vrel_Utility_Curve", {{"keys", line_keys(0, 0.5, 1, 0.5)}});
  add("channels", "vrel_Utility_CurveControl", {{"curves", {"invert", "same", "flat"}}});
  add("mono", "vrel_Utility_CurveControl", {{"curves", {"invert"}}});
  add("per_channel", "vrel_Utility_Output",
      {{"use_color_map", true}, {"rgb_color_map", true}, {"rgb_curve", "channels"}});
  add("one_curve", "vrel_Utility_Output",
      {{"use_color_map", true}, {"rgb_color_map", false}, {"mono_curve", "mono"}});
  rt().init();
  const struct {
    const char* shader;
    int32_t kind;
    VColor out;
  } cases[] = {
      {"per_channel", kRequestColor, {0.8f, 0.4f, 0.5f, 1.0f}},
      {"per_channel", kRequestMono, {0.5666667f, 0.5666667f, 0.5666667f, 1.0f}},
      {"one_curve", kRequestColor, {0.8f, 0.6f, 0.4f, 1.0f}},
      {"one_curve", kRequestMono, {0.8f, 0.8f, 0.8f, 1.0f}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.shader) + " kind " + std::to_string(k.kind));
    VColor c{0.2f, 0.4f, 0.6f, 1.0f};
    RequestRecord request{k.kind, 0, 0};
    EXPECT_TRUE(call(k.shader, &c, &request));
    EXPECT_NEAR(c.r, k.out.r, 1e-4f);
    EXPECT_NEAR(c.g, k.out.g, 1e-4f);
    EXPECT_NEAR(c.b, k.out.b, 1e-4f);
    EXPECT_EQ(c.a, k.out.a);
  }
}

}  // namespace
