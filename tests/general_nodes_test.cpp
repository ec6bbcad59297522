// Conversion, pass-through, state, remap and arithmetic nodes: their
// arithmetic on plain values, and the nodes called through the host with
// parameters attached to other nodes.
#include <cmath>
#include <limits>

#include "fixture.h"
#include "utility/vrel_Utility_General.h"
#include "vrel/texture_requests.h"
#include "vrelhost/userdata.h"

namespace {

using vt::json;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares with EXPECT_FLOAT_EQ, so a few units in the last place are forgiven. A failure is
// reported at these lines and not at the caller's, which is why loops over cases set a
// SCOPED_TRACE.
void expect_vector(const VVector& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// The colour and vector averages take three components: (0.3 + 0.6 + 0.9) / 3 = 0.6, with the
// alpha of 5 left out. Gamma is a power per component: 4^2 = 16, 9^0.5 = 3 and 2^0 = 1.
TEST(GeneralNodes, Conversions) {
  EXPECT_FLOAT_EQ(vrel::color_to_float({0.3f, 0.6f, 0.9f, 5.0f}), 0.6f);
  EXPECT_FLOAT_EQ(vrel::float3_to_float({1.0f, 2.0f, 6.0f}), 3.0f);
  const vrel::Bool3 b = vrel::color_to_bool({0.5f, 0.50001f, 0.2f, 1.0f}, 0.5f);
  EXPECT_EQ(b.r, 0);  // equal to the threshold is not above it
  EXPECT_EQ(b.g, 1);
  EXPECT_EQ(b.b, 0);
  expect_vector(vrel::gamma_vector({4.0f, 9.0f, 2.0f}, {2.0f, 0.5f, 0.0f}), 16.0f, 3.0f, 1.0f);
}

// Inversion is 1 - x held to 0..1, so -0.5 gives 1 and 1.5 gives 0. The lift rows fit (value +
// lift) / (1 + lift): 0 lifted by 1 is 1/2, and a lift of -1 divides by zero and gives an
// infinity.
TEST(GeneralNodes, InvertAndLift) {
  const struct {
    float in, out;
  } invert[] = {{-0.5f, 1.0f}, {0.0f, 1.0f}, {0.25f, 0.75f}, {1.0f, 0.0f}, {1.5f, 0.0f}};
  for (const auto& c : invert) EXPECT_EQ(vrel::invert_scalar(c.in), c.out) << c.in;
  EXPECT_EQ(vrel::scale_zero_up(0.0f, 1.0f), 0.5f);
  EXPECT_EQ(vrel::scale_zero_up(1.0f, 1.0f), 1.0f);
  EXPECT_EQ(vrel::scale_zero_up(0.5f, 0.0f), 0.5f);
  EXPECT_TRUE(std::isinf(vrel::scale_zero_up(0.5f, -1.0f)));
}

// Mode 0 is linear: 2 lies halfway in 1..3, so the range 10..0 gives 5. Mode 1 is a smooth step
// over the new range: for 2.5 in 2..4, t = 0.25 and 3t^2 - 2t^3 = 0.15625. Other modes succeed
// with 0.
TEST(GeneralNodes, ChangeRange) {
  const struct {
    float value, old_min, old_max, new_min, new_max;
    int mode;
    bool ok;
    float out;
  } cases[] = {
      {5.0f, 0.0f, 10.0f, 0.0f, 1.0f, 0, true, 0.5f},
      {15.0f, 0.0f, 10.0f, 0.0f, 1.0f, 0, true, 1.5f},  // not clamped
      {2.0f, 1.0f, 3.0f, 10.0f, 0.0f, 0, true, 5.0f},
      {7.0f, 4.0f, 4.0f, 0.0f, 1.0f, 0, false, 7.0f},  // empty range: value, failure
      {2.0f, 0.0f, 0.0f, 2.0f, 4.0f, 1, true, 0.0f},   // smooth step ignores the old range
      {4.0f, 0.0f, 0.0f, 2.0f, 4.0f, 1, true, 1.0f},
      {3.0f, 0.0f, 0.0f, 2.0f, 4.0f, 1, true, 0.5f},
      {2.5f, 0.0f, 0.0f, 2.0f, 4.0f, 1, true, 0.15625f},
      {1.0f, 0.0f, 0.0f, 2.0f, 4.0f, 1, true, 0.0f},
      {9.0f, 0.0f, 0.0f, 2.0f, 4.0f, 1, true, 1.0f},
      {0.5f, 0.0f, 1.0f, 0.0f, 1.0f, 2, true, 0.0f},
      {0.5f, 0.0f, 1.0f, 0.0f, 1.0f, -1, true, 0.0f},
  };
  for (const auto& c : cases) {
    // A start value that no case expects, so the check also proves that `out` is written in every
    // row, the failing one included.
    float out = -99.0f;
    EXPECT_EQ(vrel::change_range(c.value, c.old_min, c.old_max, c.new_min, c.new_max, c.mode, &out),
              c.ok)
        << "value " << c.value << " mode " << c.mode;
    EXPECT_FLOAT_EQ(out, c.out) << "value " << c.value << " mode " << c.mode;
  }
}

// Operation 0 passes the first input on, 1 multiplies, 2 divides and 3 raises to a power: 2^4 =
// 16, 3^2 = 9, 4^0.5 = 2. One zero divisor, -0 included, fails the whole division, while an
// unknown operation counts as success; both leave the result unwritten.
TEST(GeneralNodes, MultiplyDivide) {
  const VVector a{2.0f, 3.0f, 4.0f}, b{4.0f, 2.0f, 0.5f};
  const struct {
    int op;
    VVector b;
    // `ok` is the return value and `written` tells whether the result is touched; they differ for
    // unknown operations, and `out` is not looked at when `written` is false.
    bool ok, written;
    VVector out;
  } cases[] = {
      {0, b, true, true, a},
      {1, b, true, true, {8.0f, 6.0f, 2.0f}},
      {2, b, true, true, {0.5f, 1.5f, 8.0f}},
      {3, b, true, true, {16.0f, 9.0f, 2.0f}},
      {2, {1.0f, 0.0f, 1.0f}, false, false, {}},
      {2, {1.0f, 1.0f, -0.0f}, false, false, {}},
      {7, b, true, false, {}},
      {-1, b, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.op));
    VVector out{-9.0f, -9.0f, -9.0f};
    EXPECT_EQ(vrel::multiply_divide(c.op, a, c.b, &out), c.ok);
    if (c.written)
      expect_vector(out, c.out.x, c.out.y, c.out.z);
    else
      expect_vector(out, -9.0f, -9.0f, -9.0f);
  }
}

// In order, operations 0 to 5 are ==, !=, >, >=, < and <=, with 1 for true and 0 for false. NaN
// satisfies != alone. An operation outside 0..5 answers -1, meaning no choice.
TEST(GeneralNodes, ConditionComparesAsIEEE) {
  // Rows: operation; choice for (1, 1), (1, 2), (2, 1), (NaN, 1).
  const int table[][5] = {{0, 1, 0, 0, 0},     {1, 0, 1, 1, 1},     {2, 0, 0, 1, 0},
                          {3, 1, 0, 1, 0},     {4, 0, 1, 0, 0},     {5, 1, 1, 0, 0},
                          {6, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}};
  for (const auto& row : table) {
    EXPECT_EQ(vrel::condition_choice(row[0], 1.0f, 1.0f), row[1]) << row[0];
    EXPECT_EQ(vrel::condition_choice(row[0], 1.0f, 2.0f), row[2]) << row[0];
    EXPECT_EQ(vrel::condition_choice(row[0], 2.0f, 1.0f), row[3]) << row[0];
    EXPECT_EQ(vrel::condition_choice(row[0], kNaN, 1.0f), row[4]) << row[0];
  }
}

TEST(GeneralNodes, Contrast) {
  // Neutral bias and contrast 1 keep values in (0, 1]; nothing at or below 0.
  expect_vector(vrel::contrast_vector({0.3f, 1.0f, 0.0f}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}), 0.3f,
                1.0f, 0.0f);
  // With bias 0.5 the curve bends about the middle: 0.25 gives 0.5 * (2 * 0.25)^2 = 0.125, and
  // 0.75 mirrors it as 1 - 0.125 = 0.875. The negative input gives 0.
  expect_vector(vrel::contrast_vector({-2.0f, 0.25f, 0.75f}, {2, 2, 2}, {0.5f, 0.5f, 0.5f}), 0.0f,
                0.125f, 0.875f);
  // Bias is held inside (0, 1), so its extremes stay finite.
  const VVector v = vrel::contrast_vector({0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0.0f, 1.0f, -3.0f});
  EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  // Shows where the bias is held: 0 behaves as 0.00001 and 1 as 0.99999.
  EXPECT_FLOAT_EQ(v.x, vrel::contrast_vector({0.5f, 0, 0}, {1, 1, 1}, {0.00001f, 0, 0}).x);
  EXPECT_FLOAT_EQ(v.y, vrel::contrast_vector({0, 0.5f, 0}, {1, 1, 1}, {0, 0.99999f, 0}).y);
}

class GeneralNodesHost : public vt::HostTest {};

// A chain through every conversion node, each reading the one before through
// an attachment; each node is also called on its own.
TEST_F(GeneralNodesHost, ConversionChain) {
  add("int", "vrel_Utility_IntState", {{"value", 3}});
  add("i2f", "vrel_Utility_Int_to_Float", {{"value", "=int"}});
  add("scalar", "vrel_Utility_ScalarState", {{"value", "=i2f"}});
  add("f2v", "vrel_Utility_Float_to_Float3", {{"value", "=scalar"}});
  add("vec", "vrel_Utility_VectorState", {{"value", "=f2v"}});
  add("two", "vrel_Utility_Float_to_Float3", {{"value", 2.0}});
  // The exponent comes from an attached node too, so the 3 carried down the chain becomes 3^2 = 9
  // in each component.
  add("gamma", "vrel_Utility_Gamma", {{"value", "=vec"}, {"gamma", "=two"}});
  add("v2c", "vrel_Utility_Float3_to_Color", {{"value", "=gamma"}});
  add("cstate", "vrel_Utility_ColorState", {{"color", "=v2c"}});
  add("cpass", "vrel_Utility_ColorPassThrough", {{"color", "=cstate"}});
  add("c2v", "vrel_Utility_Color_to_Float3", {{"color", "=cpass"}});
  add("v2f", "vrel_Utility_Float3_to_Float", {{"value", "=c2v"}});
  // Attaches "one" before that instance is added on the next line: an attachment may name an
  // instance that comes later, as long as it exists by init(). The result is (9 + 1) / 2 = 5.
  add("lift", "vrel_Utility_scale_zero_up", {{"value", "=v2f"}, {"lift", "=one"}});
  add("one", "vrel_Utility_ScalarState", {{"value", 1.0}});
  add("f2c", "vrel_Utility_Float_to_Color", {{"value", "=lift"}});
  add("c2f", "vrel_Utility_Color_to_Float", {{"color", "=f2c"}});
  // 5 in 0..10 becomes 0.5 in 0..1, and the inversion after it gives 0.5 again.
  add("range", "vrel_Utility_Change_Range",
      {{"value", "=c2f"}, {"old_min", 0.0}, {"old_max", 10.0}, {"new_min", 0.0}, {"new_max", 1.0}});
  add("inv", "vrel_Utility_InvertScalar", {{"value", "=range"}});
  add("flag", "vrel_Utility_Bool_to_Int", {{"value", true}});
  add("bools_in", "vrel_Utility_Float_to_Color", {{"value", "=inv"}});
  // Colour and threshold both arrive as 0.5, and a value equal to the threshold is not above it,
  // so all three flags come out 0.
  add("bools", "vrel_Utility_Color_to_Bool", {{"color", "=bools_in"}, {"threshold", "=range"}});
  rt().init();

  const struct {
    const char* name;
    std::vector<float> expected;  // the result's words (integers as numbers)
  } cases[] = {
      {"int", {3}},
      {"i2f", {3}},
      {"scalar", {3}},
      {"f2v", {3, 3, 3}},
      {"vec", {3, 3, 3}},
      {"gamma", {9, 9, 9}},
      {"v2c", {9, 9, 9, 1}},
      {"cstate", {9, 9, 9, 1}},
      {"cpass", {9, 9, 9, 1}},
      {"c2v", {9, 9, 9}},
      {"v2f", {9}},
      {"lift", {5}},
      {"f2c", {5, 5, 5, 1}},
      {"c2f", {5}},
      {"range", {0.5f}},
      {"inv", {0.5f}},
      {"flag", {1}},
      {"bools", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vh::Instance* inst = rt().find(c.name);
    // Four words hold the largest result here, a colour. The declaration tells for each word
    // whether to read it as a float or an integer, since the integer 3 seen as a float would be a
    // tiny number.
    union {
      float f[4];
      int32_t i[4];
    } r{};
    ASSERT_TRUE(call(c.name, &r));
    for (size_t w = 0; w < c.expected.size(); ++w) {
      if (inst->decl->result.is_float_word(w))
        EXPECT_FLOAT_EQ(r.f[w], c.expected[w]) << "word " << w;
      else
        EXPECT_EQ(r.i[w], static_cast<int32_t>(c.expected[w])) << "word " << w;
    }
  }
}

TEST_F(GeneralNodesHost, ScalarStateCopiesTheBitsUnchanged) {
  add("nan", "vrel_Utility_ScalarState", {{"value", 0.0}});
  add("neg", "vrel_Utility_IntState", {{"value", -5}});
  // A NaN with a payload cannot be written through JSON; put it in place.
  const uint32_t bits = 0x7fc01234u;
  // Relies on `value` being at the start of the parameter block.
  std::memcpy(rt().find("nan")->params(), &bits, 4);
  rt().init();
  // An integer buffer, because NaN compares unequal even to itself and a float comparison could
  // not show that the payload survived.
  uint32_t out = 0;
  ASSERT_TRUE(call("nan", &out));
  EXPECT_EQ(out, bits);
  int32_t n = 0;
  ASSERT_TRUE(call("neg", &n));
  EXPECT_EQ(n, -5);
}

TEST_F(GeneralNodesHost, ShaderPassThroughForwardsItsKindAndItsFailure) {
  // A disabled wrapper shows the kind it receives: white for colour, black
  // with alpha 1 for bump.
  add("probe", "vrel_Tex_Output", {{"texture_enabled", false}});
  add("colour", "vrel_Utility_Shader_PassThrough", {{"shader", "probe"}, {"forward_kind", 0}});
  // Called below without any request record, so the bump kind can come from `forward_kind` alone.
  add("bump", "vrel_Utility_Shader_PassThrough", {{"shader", "probe"}, {"forward_kind", 2}});
  add("empty", "vrel_Utility_Shader_PassThrough");
  rt().init();
  VColor c{};
  const RequestRecord bump_request{2, 0, 0};
  // The node's own record is not what it forwards.
  ASSERT_TRUE(call("colour", &c, const_cast<RequestRecord*>(&bump_request)));
  // White although the caller passed a bump request: the probe was asked for kind 0, as
  // `forward_kind` says.
  EXPECT_EQ(c.r, 1.0f);
  ASSERT_TRUE(call("bump", &c));
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.a, 1.0f);
  // Marks the buffer, so the check after the failing call shows that a pass-through with no shader
  // attached leaves the result alone.
  c = VColor{0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_FALSE(call("empty", &c));
  EXPECT_EQ(c.r, 0.5f);
}

TEST_F(GeneralNodesHost, VectorCoords) {
  add("coords", "vrel_Utility_Float3_to_Color", {{"value", {0.25, 0.5, 0.75}}});
  // A disabled wrapper answers white only to a colour request, so its result reveals which kind
  // the coordinates node asked for.
  add("kind", "vrel_Tex_Output", {{"texture_enabled", false}});
  add("vc", "vrel_Utility_VectorCoords", {{"coordinate_shader", "coords"}});
  add("vc_kind", "vrel_Utility_VectorCoords", {{"coordinate_shader", "kind"}});
  add("none", "vrel_Utility_VectorCoords");
  rt().init();
  VVector v{};
  ASSERT_TRUE(call("vc", &v));
  expect_vector(v, 0.25f, 0.5f, 0.75f);
  const RequestRecord bump{2, 0, 0};
  ASSERT_TRUE(call("vc_kind", &v, const_cast<RequestRecord*>(&bump)));
  expect_vector(v, 1.0f, 1.0f, 1.0f);  // asked for colour whatever it received
  v = VVector{7.0f, 8.0f, 9.0f};
  EXPECT_FALSE(call("none", &v));
  expect_vector(v, 7.0f, 8.0f, 9.0f);
}

TEST_F(GeneralNodesHost, StateReadsAndWritesEachVector) {
  VState& st = sample.state;
  const VVector orig[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}};
  // The order here is the numbering of `state_vector`: 0 is dir, 1 normal, 2 normal_geom, 3 org
  // and 4 point. `orig` uses the same order.
  VVector* fields[5] = {&st.dir, &st.normal, &st.normal_geom, &st.org, &st.point};
  // Runs one step past both ends of the valid range 0..4. Instance names use the selector plus 1,
  // so -1 becomes "read0".
  for (int sel = -1; sel <= 5; ++sel) {
    add("read" + std::to_string(sel + 1), "vrel_Utility_State",
        {{"value", {5, 6, 7}}, {"state_vector", sel}, {"mode", 0}});
    add("write" + std::to_string(sel + 1), "vrel_Utility_State",
        {{"value", {5, 6, 7}}, {"state_vector", sel}, {"mode", 1}});
    add("other" + std::to_string(sel + 1), "vrel_Utility_State",
        {{"value", {5, 6, 7}}, {"state_vector", sel}, {"mode", 2}});
  }
  rt().init();
  for (int sel = -1; sel <= 5; ++sel) {
    SCOPED_TRACE("selector " + std::to_string(sel));
    const std::string n = std::to_string(sel + 1);
    const bool valid = sel >= 0 && sel <= 4;
    // Writes to the state outlast the call, so each selector has to start from the original
    // vectors again.
    for (int i = 0; i < 5; ++i) *fields[i] = orig[i];
    // No original vector has a negative component, so -1 left in place means the node did not
    // write its result. An invalid selector still counts as success.
    VVector r{-1, -1, -1};
    ASSERT_TRUE(call("read" + n, &r));
    if (valid)
      expect_vector(r, orig[sel].x, orig[sel].y, orig[sel].z);
    else
      expect_vector(r, -1, -1, -1);  // untouched
    // A mode that is neither read nor write returns `value` and must leave the state as it was,
    // which is checked before the write below changes it.
    ASSERT_TRUE(call("other" + n, &r));
    expect_vector(r, 5, 6, 7);
    for (int i = 0; i < 5; ++i) expect_vector(*fields[i], orig[i].x, orig[i].y, orig[i].z);
    r = VVector{-1, -1, -1};
    ASSERT_TRUE(call("write" + n, &r));
    expect_vector(r, 5, 6, 7);
    // For an invalid selector no index matches, so all five vectors must be unchanged, though the
    // node still returns `value`.
    for (int i = 0; i < 5; ++i) {
      if (i == sel)
        expect_vector(*fields[i], 5, 6, 7);
      else
        expect_vector(*fields[i], orig[i].x, orig[i].y, orig[i].z);
    }
  }
}

// A write of the shading normal reaches the shaders evaluated after it for
// the same sample: the mixer reads color1 (the write) before color2 (a read).
TEST_F(GeneralNodesHost, StateWriteIsSeenByLaterShaders) {
  add("write", "vrel_Utility_State", {{"value", {0, 0.6, 0.8}}, {"state_vector", 1}, {"mode", 1}});
  add("read", "vrel_Utility_State", {{"state_vector", 1}, {"mode", 0}});
  add("written", "vrel_Utility_Float3_to_Color", {{"value", "=write"}});
  add("seen", "vrel_Utility_Float3_to_Color", {{"value", "=read"}});
  add("mix", "vrel_Utility_SimpleMixer",
      {{"mix", 1.0}, {"color1", "=written"}, {"color2", "=seen"}});
  rt().init();
  // The starting normal has neither 0.6 nor 0.8 in it, so those numbers in the result can come
  // only from the write.
  sample.state.normal = VVector{0, 0, 1};
  VColor c{};
  ASSERT_TRUE(call("mix", &c));
  EXPECT_FLOAT_EQ(c.g, 0.6f);
  EXPECT_FLOAT_EQ(c.b, 0.8f);
  expect_vector(sample.state.normal, 0.0f, 0.6f, 0.8f);  // never restored
}

TEST_F(GeneralNodesHost, FailuresAndUntouchedResults) {
  add("empty_range", "vrel_Utility_Change_Range",
      {{"value", 0.3}, {"old_min", 2.0}, {"old_max", 2.0}, {"mode", 0}});
  add("divide", "vrel_Utility_MultiplyDivide",
      {{"operation", 2}, {"input1", {1, 1, 1}}, {"input2", {1, 0, 1}}});
  add("op7", "vrel_Utility_MultiplyDivide", {{"operation", 7}});
  add("cond6", "vrel_Utility_Condition", {{"operation", 6}});
  add("cond_nan", "vrel_Utility_Condition",
      {{"operation", 1}, {"first_term", "=nan"}, {"color_if_true", {0.1, 0.2, 0.3, 0.4}}});
  // Its old range is empty, so the remap fails but still hands on its value. That carries the NaN
  // to "cond_nan", which goes on with the value in spite of the failure.
  add("nan", "vrel_Utility_Change_Range", {{"value", 0.0}, {"old_min", 0.0}, {"old_max", 0.0}});
  rt().init();
  float f = 0.0f;
  EXPECT_FALSE(call("empty_range", &f));
  EXPECT_FLOAT_EQ(f, 0.3f);
  // The same vector goes through both calls below: the failed division and the unknown operation
  // differ in their return value but neither writes to it.
  VVector v{4, 5, 6};
  EXPECT_FALSE(call("divide", &v));
  expect_vector(v, 4, 5, 6);
  EXPECT_TRUE(call("op7", &v));
  expect_vector(v, 4, 5, 6);
  VColor c{0.9f, 0.9f, 0.9f, 0.9f};
  EXPECT_TRUE(call("cond6", &c));
  EXPECT_EQ(c.r, 0.9f);
  // A NaN term (here passed on by a failing remap): only "not equal" holds.
  const uint32_t nan_bits = 0x7fc00000u;
  // Patched after init(), so the test also needs the node to read its parameters at the time of
  // the call.
  std::memcpy(rt().find("nan")->params(), &nan_bits, 4);
  EXPECT_TRUE(call("cond_nan", &c));
  EXPECT_FLOAT_EQ(c.r, 0.1f);
  EXPECT_FLOAT_EQ(c.a, 0.4f);
}

class LuminanceTest : public vt::HostTest {};

TEST_F(LuminanceTest, DivisorFromThePhysicalScale) {
  const struct {
    json scene;  // null: no scene data, the built-in 3.14159
    bool divide_by_pi;
    // The physical scale, divided by pi if asked: 1000 / 3.1415927 is about 318.31, so a luminance
    // of 10 becomes about 0.0314. A scale of 0 or below gives a divisor of exactly 1, and the
    // division by pi is then left out too.
    float divisor;
  } cases[] = {
      {json(), false, 3.14159f},
      {json(), true, 3.14159f / 3.1415927f},
      {{{"layout", "corvane"}, {"GetPhysicalScale", 2.0}}, false, 2.0f},
      {{{"layout", "legacy"}, {"GetPhysicalScale", 1000.0}}, true, 1000.0f / 3.1415927f},
      {{{"layout", "corvane"}, {"GetPhysicalScale", 0.0}}, true, 1.0f},
      {{{"layout", "corvane"}, {"GetPhysicalScale", -4.0}}, false, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene.dump() + (c.divide_by_pi ? " divided by pi" : ""));
    // SetUp clears the scene once per test, but every case adds the same two instance names and
    // counts allocations from zero.
    rt().clear_scene();
    // Set before init() and the call, so that the divisor is worked out from this case's scene
    // data; 0 stands for no data.
    rt().options.userdata =
        c.scene.is_null() ? 0 : vh::user_data_from_json(rt(), c.scene, vh::DataKind::Scene, "test");
    add("lum", "vrel_Utility_ScalarState", {{"value", 10.0}});
    add("l2i", "vrel_Utility_LuminanceToIntensity",
        {{"luminance", "=lum"}, {"divide_by_pi", c.divide_by_pi}});
    rt().init();
    float f = 0.0f;
    ASSERT_TRUE(call("l2i", &f));
    EXPECT_FLOAT_EQ(f, 10.0f / c.divisor);
    // The count is 1 in the cases with scene data as well, so that data is not part of it. The
    // divisor must be released when the scene is cleared, or the leak check in TearDown fails.
    EXPECT_EQ(rt().memory.count(), 1u);  // the instance's divisor
  }
}

}  // namespace
