// The image texture: window mapping, random placement, sequence index, and
// the shader through the host with a coordinate shader that calls its lookup
// callbacks back (texels, windows, sequences, alpha, gamma, bump, requests,
// messages, external samplers, release).
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "bitmap/filtered_image.h"
#include "bitmap/vrel_Utility_Bitmap.h"
#include "fixture.h"
#include "vrel/texture_requests.h"
#include "vrelhost/images.h"
#include "vrelhost/userdata.h"

namespace {

using vrel::BitmapWindow;
using vt::json;

// Expected colours are written as n * k255. Some checks allow no tolerance, so the product must
// give the very float that a lookup returns; n / 255.0f can differ in the last bit.
constexpr float k255 = 1.0f / 255.0f;

// A tolerance of 0 makes this an exact comparison.
void expect_color(const VColor& c, const VColor& want, float tol, const std::string& what) {
  EXPECT_NEAR(c.r, want.r, tol) << what;
  EXPECT_NEAR(c.g, want.g, tol) << what;
  EXPECT_NEAR(c.b, want.b, tol) << what;
  EXPECT_NEAR(c.a, want.a, tol) << what;
}

// ---------------------------------------------------------------------------
// Pure parts.

BitmapWindow window(bool enabled, bool place, float u0, float v0, float w, float h) {
  // Jitter starts out off; a test that wants random placement sets it on the returned window.
  return BitmapWindow{u0, v0, w, h, 1.0f, false, enabled, place};
}

TEST(BitmapWindowTest, PointMapping) {
  const BitmapWindow none = window(false, false, 0.25f, 0.25f, 0.5f, 0.5f);
  const BitmapWindow crop = window(true, false, 0.25f, 0.25f, 0.5f, 0.5f);
  const BitmapWindow place = window(true, true, 0.25f, 0.25f, 0.5f, 0.5f);
  const BitmapWindow flat = window(true, true, 0.25f, 0.25f, 0.0f, 0.5f);
  struct Case {
    const char* what;
    const BitmapWindow* w;
    float u, v;
    bool inside;
    float s, t;
  } cases[] = {
      {"no window repeats", &none, 1.25f, -0.25f, true, 0.25f, 0.75f},
      {"frac(-1) is 1", &none, -1.0f, 0.5f, true, 1.0f, 0.5f},
      {"crop left edge", &crop, 0.0f, 0.0f, true, 0.25f, 0.25f},
      {"crop right edge", &crop, 0.999f, 0.0f, true, 0.7495f, 0.25f},
      {"crop centre", &crop, 0.5f, 0.5f, true, 0.5f, 0.5f},
      {"crop: v = 1 is the bottom again", &crop, 0.5f, 1.0f, true, 0.5f, 0.25f},
      {"place outside", &place, 0.1f, 0.5f, false, 0, 0},
      {"place centre", &place, 0.5f, 0.5f, true, 0.5f, 0.5f},
      {"place corner", &place, 0.25f, 0.75f, true, 0.0f, 1.0f},
      {"place above", &place, 0.5f, 0.8f, false, 0, 0},
      {"empty window", &flat, 0.25f, 0.5f, false, 0, 0},
  };
  for (const Case& c : cases) {
    float s = -1, t = -1;
    EXPECT_EQ(vrel::map_point(*c.w, c.u, c.v, &s, &t), c.inside) << c.what;
    // Outside the window just the return value counts; s and t are left unchecked.
    if (!c.inside) continue;
    EXPECT_NEAR(s, c.s, 1e-6f) << c.what;
    EXPECT_NEAR(t, c.t, 1e-6f) << c.what;
  }
  float s, t;
  ASSERT_TRUE(vrel::map_point(crop, 0.999f, 0.0f, &s, &t));
  // At s = 0.75 a four-texel image would give texel 3, which is past the crop's right edge.
  EXPECT_LT(s, 0.75f);
}

// Boxes are centred on (u, v). A crop halves their size here and placing doubles it. Coverage is
// the part of the box inside the window: at u = 0.25 with du = 0.1 the box runs from 0.2 to 0.3,
// and the window starts at 0.25, so it is 0.5. At a corner both sides count, 0.5 * 0.5 = 0.25.
TEST(BitmapWindowTest, BoxMapping) {
  const BitmapWindow crop = window(true, false, 0.25f, 0.25f, 0.5f, 0.5f);
  const BitmapWindow place = window(true, true, 0.25f, 0.25f, 0.5f, 0.5f);
  struct Case {
    const char* what;
    const BitmapWindow* w;
    float u, v, du, dv;
    // A box from 0 to 0.25 meets the window's edge without overlapping it and counts as not
    // covered.
    bool covered;
    vrel::MappedBox box;
  } cases[] = {
      {"crop scales the box", &crop, 0.0f, 0.0f, 0.1f, 0.2f, true, {0.25f, 0.25f, 0.05f, 0.1f, 1}},
      {"place grows the box", &place, 0.5f, 0.5f, 0.1f, 0.05f, true, {0.5f, 0.5f, 0.2f, 0.1f, 1}},
      {"half outside on the left",
       &place,
       0.25f,
       0.5f,
       0.1f,
       0.1f,
       true,
       {0.0f, 0.5f, 0.2f, 0.2f, 0.5f}},
      {"a quarter inside at a corner",
       &place,
       0.75f,
       0.75f,
       0.1f,
       0.1f,
       true,
       {1.0f, 1.0f, 0.2f, 0.2f, 0.25f}},
      // A flat box has nothing outside along its flat side.
      {"flat box sticking out",
       &place,
       0.25f,
       0.5f,
       0.1f,
       0.0f,
       true,
       {0.0f, 0.5f, 0.2f, 0.0f, 0.5f}},
      {"wholly outside", &place, 0.1f, 0.5f, 0.1f, 0.1f, false, {}},
      {"touching the edge only", &place, 0.125f, 0.5f, 0.25f, 0.1f, false, {}},
  };
  for (const Case& c : cases) {
    vrel::MappedBox b{};
    EXPECT_EQ(vrel::map_box(*c.w, c.u, c.v, c.du, c.dv, &b), c.covered) << c.what;
    if (!c.covered) continue;
    EXPECT_NEAR(b.s, c.box.s, 1e-6f) << c.what;
    EXPECT_NEAR(b.t, c.box.t, 1e-6f) << c.what;
    EXPECT_NEAR(b.ds, c.box.ds, 1e-6f) << c.what;
    EXPECT_NEAR(b.dt, c.box.dt, 1e-6f) << c.what;
    EXPECT_NEAR(b.coverage, c.box.coverage, 1e-6f) << c.what;
  }
}

TEST(BitmapWindowTest, RandomPlacementPerTile) {
  BitmapWindow w = window(true, true, 0.1f, 0.1f, 0.5f, 0.25f);
  w.jitter = true;
  // The 15-bit generator seeded with (tu x 14693 - tv x 3251 - 1328) & 32767:
  // the first draw places u, the fourth v.
  struct Case {
    // Tile numbers are cut toward zero: (3.9, -2.5) is tile (3, -2), with seed (44079 + 6502 -
    // 1328) & 32767 = 16485. A draw is spread over the space the window leaves free, 1 - 0.5 along
    // u and 1 - 0.25 along v.
    float u, v;
    float ou, ov;
  } cases[] = {
      {0.2f, 0.7f, 0.06720175594091415f, 0.12442396581172943f},
      {3.9f, -2.5f, 0.32201606035232544f, 0.6757713556289673f},
      {-1.5f, 5.0f, 0.025101473554968834f, 0.2824259102344513f},
  };
  for (const Case& c : cases) {
    const vrel::WindowOrigin o = vrel::placement_origin(w, c.u, c.v);
    EXPECT_FLOAT_EQ(o.u, c.ou) << c.u << ", " << c.v;
    EXPECT_FLOAT_EQ(o.v, c.ov) << c.u << ", " << c.v;
  }
  // The whole tile shares its origin, whatever other tiles drew before.
  const vrel::WindowOrigin a = vrel::placement_origin(w, 3.05f, -2.95f);
  // The result is dropped on purpose: this draw for another tile would shift the next origin if
  // the generator kept its state between calls.
  vrel::placement_origin(w, 7.5f, 7.5f);
  const vrel::WindowOrigin b = vrel::placement_origin(w, 3.95f, -2.05f);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
  // Huge and NaN coordinates still give an origin inside the free space.
  for (float u : {3e9f, -3e9f, NAN}) {
    const vrel::WindowOrigin o = vrel::placement_origin(w, u, u);
    EXPECT_GE(o.u, 0.0f);
    // The window is 0.5 wide, so an origin above 0.5 would push it out of its tile.
    EXPECT_LE(o.u, 0.5f);
  }
  w.jitter = false;
  // Without jitter the origin is the window's own corner, whatever the tile.
  const vrel::WindowOrigin fixed = vrel::placement_origin(w, 3.5f, 1.5f);
  EXPECT_EQ(fixed.u, 0.1f);
  EXPECT_EQ(fixed.v, 0.1f);
}

TEST(BitmapSequenceTest, Index) {
  struct Case {
    const char* what;
    // In order: frame, start frame, rate, end mode (0 loop, 1 ping-pong, 2 hold), first, last,
    // step. The position is (frame - start) * rate, so frame 7 from start 3 at rate 2.5 is 10,
    // which loops to 0 in a range of ten. In ping-pong, position 12 is 2 into the second cycle and
    // reads 9 - 2 = 7.
    vrel::SequenceSettings q;
    int32_t length;
    int32_t index;
  } cases[] = {
      {"loop", {12, 0, 1.0f, 0, 0, 9, 1}, 10, 2},
      {"ping-pong runs backwards in the second cycle", {12, 0, 1.0f, 1, 0, 9, 1}, 10, 7},
      {"ping-pong forwards in the first", {3, 0, 1.0f, 1, 0, 9, 1}, 10, 3},
      {"ping-pong before the start", {-3, 0, 1.0f, 1, 0, 9, 1}, 10, 2},
      {"hold at the end", {12, 0, 1.0f, 2, 0, 9, 1}, 10, 9},
      {"hold before the start", {-4, 0, 1.0f, 2, 0, 9, 1}, 10, 0},
      {"hold inside", {5, 0, 1.0f, 2, 0, 9, 1}, 10, 5},
      {"loop before the start", {-1, 0, 1.0f, 0, 0, 9, 1}, 10, 9},
      {"loop with a start frame and rate", {7, 3, 2.5f, 0, 0, 9, 1}, 10, 0},
      {"two frames per image", {7, 0, 1.0f, 0, 0, 4, 2}, 5, 3},
      {"unknown end mode", {12, 0, 1.0f, 5, 0, 9, 1}, 10, 0},
      {"index wraps into the images", {12, 0, 1.0f, 0, 0, 9, 1}, 4, 2},
      {"step 0", {12, 0, 1.0f, 0, 0, 9, 0}, 10, 0},
      {"negative step", {12, 0, 1.0f, 1, 0, 9, -1}, 10, 0},
      {"empty range", {12, 0, 1.0f, 0, 5, 4, 1}, 10, 0},
      {"inverted range", {12, 0, 1.0f, 2, 9, 0, 1}, 10, 0},
      {"NaN rate", {12, 0, NAN, 0, 0, 9, 1}, 10, 0},
      {"huge rate", {12, 0, 1e30f, 0, 0, 9, 1}, 10, 7},
      {"no images", {12, 0, 1.0f, 0, 0, 9, 1}, 0, 0},
  };
  // Input without a usable range, such as step 0, a negative step, an inverted range, a NaN rate
  // or no images, gives index 0. The huge rate gives 7, which fits a position held at the largest
  // 32-bit integer, 2147483647, and looped over ten.
  for (const Case& c : cases) EXPECT_EQ(vrel::sequence_index(c.q, c.length), c.index) << c.what;
}

// The index is the fractional part times the size: -0.2 wraps to 0.8, and of five texels that is
// number 4. When frac rounds up to 1 the product equals the size and has to come back to the last
// texel. Coordinates that are not finite, and an empty image, give -1.
TEST(BitmapTexelTest, IndexStaysInTheImage) {
  EXPECT_EQ(vrel::texel_index(0.5f, 4), 2);
  EXPECT_EQ(vrel::texel_index(-0.2f, 5), 4);
  EXPECT_EQ(vrel::texel_index(-1e-9f, 4), 3);  // frac rounds up to 1
  EXPECT_EQ(vrel::texel_index(2.0f, 4), 0);
  EXPECT_EQ(vrel::texel_index(NAN, 4), -1);
  EXPECT_EQ(vrel::texel_index(INFINITY, 4), -1);
  EXPECT_EQ(vrel::texel_index(0.5f, 0), -1);
}

// ---------------------------------------------------------------------------
// Through the host.

class BitmapTest : public vt::HostTest {
 protected:
  // A w x h 8-bit image whose texel (x, y) has r = x, g = y, b = x + y
  // (in 255ths, times `scale`) and alpha `alpha` / 255.
  VTag ramp(int w, int h, int scale = 10, int alpha = 255) {
    // Filled row by row, so texel (x, y) is at y * w + x. The largest blue is (w + h - 2) * scale
    // and must stay within 255 to survive 8-bit storage.
    std::vector<VColor> px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px.push_back(
            VColor{x * scale * k255, y * scale * k255, (x + y) * scale * k255, alpha * k255});
    return vh::add_image(rt(), "ramp", w, h, px, vh::PixelFormat::U8);
  }
  // With the same colour in every texel, a lookup inside the image does not depend on position or
  // footprint, which leaves just the colour arithmetic to test.
  VTag solid(const VColor& c, int w = 4, int h = 4) {
    return vh::add_image(rt(), "solid", w, h, std::vector<VColor>(w * h, c), vh::PixelFormat::U8);
  }
  // What a lookup of ramp() should return for the same scale and alpha.
  static VColor texel(int x, int y, int scale = 10, int alpha = 255) {
    return VColor{x * scale * k255, y * scale * k255, (x + y) * scale * k255, alpha * k255};
  }
  // A coordinate shader "uv" and a bitmap "bm" on it, initialised.
  void bitmap(json params, bool coordinates = true) {
    // The two directions are those that a bump request builds its vector from.
    add("uv", "t_uvlookup", {{"u_direction", {1, 0, 0}}, {"v_direction", {0, 1, 0}}});
    if (coordinates) params["coordinates"] = "uv";
    add("bm", "vrel_Bitmap", params);
    // link() comes before init(); tests that change raw parameter words do so between add() and
    // these calls.
    rt().link();
    rt().init();
  }
  // Writes the next lookup position straight into the first four floats of the coordinate shader's
  // parameters, so one scene can serve many lookups without being set up again. The u direction
  // follows in floats 4 to 6.
  void at(float u, float v, float du = 0, float dv = 0) {
    float* w = reinterpret_cast<float*>(rt().find("uv")->params());
    w[0] = u;
    w[1] = v;
    w[2] = du;
    w[3] = dv;
  }
  VColor lookup(int kind = kRequestColor, const std::string& name = "bm") {
    RequestRecord record{kind, 0, 0};
    // No texture here yields -7, so a channel that still holds it was not written.
    VColor c{-7, -7, -7, -7};
    last_ok_ = call(name, &c, &record);
    return c;
  }
  // Opens the shader's own per-instance data, for checks on state that a colour does not show. It
  // is there once init() has run.
  const vrel::BitmapInstance* instance(const std::string& name = "bm") {
    return static_cast<const vrel::BitmapInstance*>(rt().find(name)->user_slot);
  }
  // What the shader returned in the latest lookup(); success and colour are separate, since a
  // missing image gives black and still succeeds.
  VBool last_ok_ = 0;
};

TEST_F(BitmapTest, ExactTexelsAtTexelCentres) {
  // 2 is point sampling and 1 is filtered. With du and dv at 0 the filtered path has nothing to
  // blend and has to match the texels bit for bit as well.
  for (int filtering : {2, 1}) {
    SCOPED_TRACE(filtering);
    bitmap({{"image", ramp(5, 3)}, {"filtering", filtering}});
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        at((x + 0.5f) / 5, (y + 0.5f) / 3);
        const VColor c = lookup();
        const VColor want = texel(x, y);
        EXPECT_EQ(c.r, want.r) << x << "," << y;
        EXPECT_EQ(c.g, want.g) << x << "," << y;
        EXPECT_EQ(c.b, want.b) << x << "," << y;
        EXPECT_EQ(c.a, want.a) << x << "," << y;
      }
    // Point lookups never build the pyramid; the first filtered one does.
    EXPECT_EQ(instance()->single_image->pyramid_pending.load(), filtering == 2 ? 1 : 0);
    // A footprint as large as the image.
    at(0.5f, 0.5f, 1.0f, 1.0f);
    lookup();
    // After sixteen filtered lookups the count is still 1: the pyramid is built once and then
    // reused.
    EXPECT_EQ(instance()->single_image->build_attempts.load(), filtering == 2 ? 0 : 1);
    rt().clear_scene();
  }
}

TEST_F(BitmapTest, CropAndPlaceWindows) {
  const json win = {{"crop_enabled", 1}, {"crop_u", 0.25},     {"crop_v", 0.25},
                    {"crop_width", 0.5}, {"crop_height", 0.5}, {"filtering", 2}};
  json crop = win;
  crop["image"] = ramp(4, 4);
  bitmap(crop);
  struct Case {
    float u, v;
    int x, y;
  } crops[] = {{0.0f, 0.0f, 1, 1}, {0.999f, 0.0f, 2, 1}, {0.5f, 0.999f, 2, 2}, {1.3f, 0.0f, 1, 1}};
  // With the window at 0.25 and 0.5 wide, u = 0.999 maps to 0.7495, and times 4 that is texel 2. u
  // = 1.3 repeats as 0.3, maps to 0.4 and gives texel 1.
  for (const Case& c : crops) {
    at(c.u, c.v);
    expect_color(lookup(), texel(c.x, c.y), 0, "crop " + std::to_string(c.u));
  }
  rt().clear_scene();

  json place = win;
  place["image"] = ramp(4, 4);
  place["crop_place"] = 1;
  bitmap(place);
  // Outside a placed window the result is transparent black, with alpha 0 too.
  at(0.1f, 0.5f);
  expect_color(lookup(), VColor{0, 0, 0, 0}, 0, "outside the placed window");
  at(0.5f, 0.5f);
  expect_color(lookup(), texel(2, 2), 0, "image centre");
  // (0.3 - 0.25) / 0.5 = 0.1 is column 0, and (0.7 - 0.25) / 0.5 = 0.9 is row 3. Rows count upward
  // with v, so row 3 is the top.
  at(0.3f, 0.7f);
  expect_color(lookup(), texel(0, 3), 0, "top left of the image");
  rt().clear_scene();

  // A box half outside the placed window is weighted by what it covers.
  place["image"] = solid(VColor{204 * k255, 102 * k255, 51 * k255, 1});
  place["filtering"] = 1;
  bitmap(place);
  // The box reaches from 0.2 to 0.3 and the window starts at 0.25, so half is covered. All four
  // channels are halved: 204 to 102, 102 to 51, 51 to 25.5 and alpha to 0.5.
  at(0.25f, 0.5f, 0.1f, 0.1f);
  expect_color(lookup(), VColor{102 * k255, 51 * k255, 25.5f * k255, 0.5f}, 1e-6f, "half box");
  at(0.5f, 0.5f, 0.1f, 0.1f);
  expect_color(lookup(), VColor{204 * k255, 102 * k255, 51 * k255, 1}, 1e-6f, "inside box");
  at(0.1f, 0.5f, 0.1f, 0.1f);
  expect_color(lookup(), VColor{0, 0, 0, 0}, 0, "box outside");
}

TEST_F(BitmapTest, RandomPlacementMovesTheWindowPerTile) {
  // A window of half the image, placed at random over the free half of
  // each tile: the image's left edge lands at the tile's drawn origin.
  bitmap({{"image", ramp(4, 1)},
          {"filtering", 2},
          {"crop_enabled", 1},
          {"crop_place", 1},
          {"crop_width", 0.5},
          {"crop_height", 1},
          {"jitter", 1},
          {"jitter_amount", 1}});
  // Has the same size and jitter as the shader's parameters, so placement_origin() predicts where
  // the shader puts the image.
  BitmapWindow w = window(true, true, 0, 0, 0.5f, 1.0f);
  w.jitter = true;
  for (float tile : {0.0f, 1.0f, 5.0f}) {
    const float ou = vrel::placement_origin(w, tile, 0.0f).u;
    // A step of 0.01 into a window 0.5 wide is 0.02 of the image, still texel 0; 0.49 is 0.98 of
    // it, texel 3.
    at(tile + ou + 0.01f, 0.5f);
    expect_color(lookup(), texel(0, 0), 0, "left edge of tile " + std::to_string(tile));
    at(tile + ou + 0.49f, 0.5f);
    expect_color(lookup(), texel(3, 0), 0, "right edge of tile " + std::to_string(tile));
    // With an origin closer to 0 than this, the point to its left could fall into the neighbouring
    // tile, which has a window of its own.
    if (ou > 0.02f) {
      at(tile + ou - 0.01f, 0.5f);
      expect_color(lookup(), VColor{0, 0, 0, 0}, 0, "left of the window");
    }
  }
}

TEST_F(BitmapTest, SequenceModes) {
  // Ten 1 x 1 images, image k with red k / 255.
  auto images = [this] {
    json list = json::array();
    // The red value names the image, so one lookup tells which one was chosen.
    for (int k = 0; k < 10; ++k) list.push_back(solid(VColor{k * k255, 0, 0, 1}, 1, 1));
    return list;
  };
  struct Case {
    int end_mode;
    int image;
  } cases[] = {{0, 2}, {1, 7}, {2, 9}};
  // Frame 12 over ten images: looping gives 2, ping-pong 9 - 2 = 7, and holding the last one, 9.
  // The images are made again in each pass because clear_scene() ends it.
  for (const Case& c : cases) {
    bitmap({{"images", images()},
            {"filtering", 2},
            {"frame", 12},
            {"sequence_start", 0},
            {"sequence_rate", 1},
            {"sequence_end", c.end_mode},
            {"sequence_first", 0},
            {"sequence_last", 9},
            {"sequence_step", 1}});
    at(0.5f, 0.5f);
    EXPECT_EQ(lookup().r, c.image * k255) << "end mode " << c.end_mode;
    rt().clear_scene();
  }
  // A step of 0 shows the first image.
  bitmap({{"images", images()}, {"filtering", 2}, {"frame", 12}, {"sequence_step", 0}});
  at(0.5f, 0.5f);
  EXPECT_EQ(lookup().r, 0.0f);
}

TEST_F(BitmapTest, AlphaSourcesAndPremultiplication) {
  const VColor t{153 * k255, 51 * k255, 204 * k255, 102 * k255};
  // (51 + 153 + 204) / 3 = 136, so the average is 136 / 255, or about 0.533.
  const float avg = (t.g + t.r + t.b) * 0.33333334f;
  struct Case {
    const char* what;
    json params;
    int kind;
    // The alpha source is applied before the multiplication: stored red 0.6 gives 0.6 * 0.4 = 0.24
    // with the stored alpha and 0.32 with the average. Colour taken from alpha is 0.4 and is not
    // multiplied again. Mono from alpha reads the stored 0.4 even where the alpha source makes the
    // texel opaque.
    VColor want;
  } cases[] = {
      {"as stored", {{"premultiplied", 1}}, kRequestColor, t},
      {"premultiplied here",
       {{"premultiplied", 0}},
       kRequestColor,
       {t.r * t.a, t.g * t.a, t.b * t.a, t.a}},
      {"alpha from the average",
       {{"premultiplied", 0}, {"alpha_source", 1}},
       kRequestColor,
       {t.r * avg, t.g * avg, t.b * avg, avg}},
      {"opaque before premultiplying",
       {{"premultiplied", 0}, {"alpha_source", 2}},
       kRequestColor,
       {t.r, t.g, t.b, 1}},
      {"colour from alpha",
       {{"premultiplied", 0}, {"color_from_alpha", 1}},
       kRequestColor,
       {t.a, t.a, t.a, t.a}},
      {"mono is not premultiplied", {{"premultiplied", 0}}, kRequestMono, t},
      {"mono from alpha",
       {{"mono_from_alpha", 1}, {"alpha_source", 2}},
       kRequestMono,
       {t.a, t.a, t.a, t.a}},
      {"mono from alpha only for mono", {{"mono_from_alpha", 1}}, kRequestColor, t},
  };
  // Both sampling paths have to apply the same rules for colour and alpha.
  for (int filtering : {2, 1}) {
    for (const Case& c : cases) {
      json p = c.params;
      p["image"] = solid(t);
      p["filtering"] = filtering;
      bitmap(p);
      at(0.5f, 0.5f);
      expect_color(lookup(c.kind), c.want, 1e-6f,
                   std::string(c.what) + (filtering == 2 ? " (point)" : " (filtered)"));
      rt().clear_scene();
    }
  }
}

TEST_F(BitmapTest, InputGammaLinearisesTexels) {
  // Set before bitmap(), so that the gamma is known when the shader's init runs.
  rt().options.userdata = vh::user_data_from_json(
      rt(), {{"layout", "corvane"}, {"GetInputGamma", 2.2}}, vh::DataKind::Scene, "scene");
  const VColor t{128 * k255, 64 * k255, 1, 128 * k255};
  for (int filtering : {2, 1}) {
    bitmap({{"image", solid(t)}, {"filtering", filtering}});
    at(0.5f, 0.5f);
    // The expected value is first rounded to the nearest of 8191 steps and then raised to 2.2: 128
    // / 255 is step 4112, which gives about 0.22. Without this rounding the tolerance of 1e-6
    // would be too tight. Alpha is expected unchanged.
    auto linear = [](float v) {
      return static_cast<float>(std::pow(std::floor(v * 8191.0 + 0.5) / 8191.0, 2.2));
    };
    expect_color(lookup(), VColor{linear(t.r), linear(t.g), 1, t.a}, 1e-6f,
                 "filtering " + std::to_string(filtering));
    rt().clear_scene();
    // Sets the user data afresh for the next pass, now that the scene has been cleared.
    rt().options.userdata = vh::user_data_from_json(
        rt(), {{"layout", "corvane"}, {"GetInputGamma", 2.2}}, vh::DataKind::Scene, "scene");
  }
}

TEST_F(BitmapTest, BumpGradientAlongTheSurfaceDirections) {
  // Texels 0, 30, 60, 90 (255ths) along u: intensity rises by 20/255 a texel.
  bitmap({{"image", ramp(4, 1, 30)}, {"filtering", 2}});
  // Floats 4 to 6 hold the u direction. Its length of 2 shows whether the shader keeps the length
  // or normalises it.
  float* w = reinterpret_cast<float*>(rt().find("uv")->params());
  // Directions: u along (0, 0, 2), v along (0, 1, 0).
  w[4] = 0;
  w[5] = 0;
  w[6] = 2;
  // u = 0.375 is in texel 1, and one step of 0.25 leads to 0.625 in texel 2. dv is 0, so v must
  // add nothing and must not cause a division by zero.
  at(0.375f, 0.5f, 0.25f, 0.0f);
  // The shader has to leave the state's user pointer and size as it found them; the marker makes a
  // change visible.
  int marker = 1234;
  sample.state.user = &marker;
  sample.state.user_size = 4;
  const VColor before{-7, -7, -7, -7};
  VColor c = before;
  RequestRecord record{kRequestBump, 0, 0};
  EXPECT_TRUE(call("bm", &c, &record));
  const float i1 = (30 * k255 + 0 + 30 * k255) * 0.33333334f;
  const float i2 = (60 * k255 + 0 + 60 * k255) * 0.33333334f;
  // The slope is negated and scaled by 0.01: intensity rises by 20 / 255 over 0.25, so g is about
  // -0.00314. Times the direction's length of 2, the z component is about -0.00627.
  const float g = -(i2 - i1) / 0.25f * 0.01f;
  EXPECT_NEAR(c.r, 0.0f, 1e-7f);
  EXPECT_NEAR(c.g, 0.0f, 1e-7f);
  EXPECT_NEAR(c.b, 2 * g, 1e-6f);
  EXPECT_EQ(c.a, -7.0f);  // alpha is not written
  EXPECT_EQ(sample.state.user, &marker);
  EXPECT_EQ(sample.state.user_size, 4);
}

TEST_F(BitmapTest, UnknownRequestKindLeavesTheResult) {
  bitmap({{"image", solid(VColor{1, 1, 1, 1})}});
  at(0.5f, 0.5f);
  // A request kind the shader does not know counts as success and writes no channel.
  const VColor c = lookup(3);
  EXPECT_TRUE(last_ok_);
  expect_color(c, VColor{-7, -7, -7, -7}, 0, "kind 3");
  expect_color(lookup(-1), VColor{-7, -7, -7, -7}, 0, "kind -1");
}

// A shader without coordinates fails and clears the colour, yet the message must not repeat with
// every sample.
TEST_F(BitmapTest, MissingCoordinatesReportedOncePerInstance) {
  add("bm", "vrel_Bitmap", {{"image", solid(VColor{1, 1, 1, 1})}});
  add("bm2", "vrel_Bitmap", {{"image", solid(VColor{1, 1, 1, 1})}});
  rt().link();
  rt().init();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      // Each thread has a state of its own and calls the runtime directly, because lookup() would
      // have the threads share the fixture's state and last_ok_.
      vh::Sample s;
      for (int i = 0; i < 50; ++i) {
        // Cycles through request kinds 0, 1 and 2, so whichever comes first has to trigger the one
        // message.
        RequestRecord record{i % 3, 0, 0};
        VColor c{5, 5, 5, 5};
        EXPECT_FALSE(rt().call(rt().find("bm"), &c, &s.state, &record, VSHADER_TEXTURE));
        EXPECT_EQ(c.r, 0.0f);
        EXPECT_EQ(c.g, 0.0f);
        EXPECT_EQ(c.b, 0.0f);
      }
    });
  for (auto& t : threads) t.join();
  // 400 calls from eight threads leave a single message, so the check and the marking as reported
  // must be one atomic step.
  EXPECT_EQ(rt().messages.count_containing("\"vrel_Bitmap\" requires uv coordinate shader"), 1u);
  EXPECT_EQ(lookup(kRequestColor, "bm2").a, 0.0f);
  EXPECT_FALSE(last_ok_);
  lookup(kRequestBump, "bm2");
  // The second instance reports for itself, and its second lookup, of another kind, adds nothing.
  EXPECT_EQ(rt().messages.count_containing("requires uv coordinate shader"), 2u);
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 2u);
}

TEST_F(BitmapTest, MissingImageAndTagsThatAreNotImages) {
  bitmap({});
  at(0.5f, 0.5f);
  expect_color(lookup(), VColor{0, 0, 0, 0}, 0, "no image");
  // A missing image is no failure, unlike missing coordinates.
  EXPECT_TRUE(last_ok_);
  rt().clear_scene();

  // Another texture as the image: point lookups ask the renderer for it,
  // filtered ones see no image.
  add("tex", "t_color", {{"c", {0.25, 0.5, 0.75, 1}}});
  bitmap({{"image", "tex"}, {"filtering", 2}});
  at(0.5f, 0.5f);
  expect_color(lookup(), VColor{0.25f, 0.5f, 0.75f, 1}, 0, "texture lookup");
  rt().clear_scene();
  // clear_scene() removed the texture, and it has to exist again before bitmap() refers to it by
  // name.
  add("tex", "t_color", {{"c", {0.25, 0.5, 0.75, 1}}});
  bitmap({{"image", "tex"}, {"filtering", 1}});
  at(0.5f, 0.5f);
  // Opaque black, where having no image tag at all gives alpha 0.
  expect_color(lookup(), VColor{0, 0, 0, 1}, 0, "filtered");
}

TEST_F(BitmapTest, ImagesArrayBoundsAreChecked) {
  VTag a = solid(VColor{10 * k255, 0, 0, 1}, 1, 1);
  VTag b = solid(VColor{20 * k255, 0, 0, 1}, 1, 1);
  // A negative start is an empty array: the single image is used.
  add("uv", "t_uvlookup");
  vh::Instance& bm =
      add("bm", "vrel_Bitmap",
          {{"images", {a, b}}, {"image", b}, {"coordinates", "uv"}, {"filtering", 2}});
  // The parameters seen as 32-bit words: word 25 is the start of the image array and word 26 its
  // count. Both must be changed before init(), which derives sequence_count from them.
  int32_t* words = reinterpret_cast<int32_t*>(bm.params());
  words[25] = -3;
  rt().link();
  rt().init();
  EXPECT_EQ(instance()->sequence_count, 0);
  at(0.5f, 0.5f);
  // Image b is the single image, with red 20, so this shows that the array was passed over.
  EXPECT_EQ(lookup().r, 20 * k255);
  rt().clear_scene();

  // A count past the parameter area is cut to what the area holds.
  a = solid(VColor{10 * k255, 0, 0, 1}, 1, 1);
  b = solid(VColor{20 * k255, 0, 0, 1}, 1, 1);
  add("uv", "t_uvlookup");
  vh::Instance& bm2 =
      add("bm", "vrel_Bitmap", {{"images", {a, b}}, {"coordinates", "uv"}, {"filtering", 2}});
  words = reinterpret_cast<int32_t*>(bm2.params());
  const int32_t start = words[25];
  // At four bytes an entry this count comes to 2^32 bytes, which no longer fits in 32 bits; a
  // bounds check done in that width would wrap to 0.
  words[26] = 1 << 30;
  rt().link();
  rt().init();
  // Entries are counted from word 27 on, shifted by the start: the words left in the area after
  // those 27, less the start, are the most that can be read.
  const int32_t room = static_cast<int32_t>((bm2.area_size() - 27 * 4) / 4) - start;
  // The two real entries must survive the cut.
  EXPECT_GE(instance()->sequence_count, 2);
  EXPECT_LE(instance()->sequence_count, room);
  at(0.5f, 0.5f);
  EXPECT_EQ(lookup().r, 10 * k255);
}

TEST_F(BitmapTest, ExitReleasesEverything) {
  rt().options.userdata = vh::user_data_from_json(
      rt(), {{"layout", "corvane"}, {"GetInputGamma", 2.2}}, vh::DataKind::Scene, "scene");
  // The 0 is an empty slot among real images, which init and exit both have to cope with.
  json images = json::array({ramp(8, 8), ramp(16, 4), 0, ramp(3, 5)});
  add("uv", "t_uvlookup");
  add("seq", "vrel_Bitmap",
      {{"images", images}, {"coordinates", "uv"}, {"frame", 1}, {"sequence_last", 3}});
  add("one", "vrel_Bitmap", {{"image", ramp(8, 8)}, {"coordinates", "uv"}});
  rt().link();
  rt().init();
  at(0.3f, 0.3f, 0.5f, 0.5f);  // coarse enough to build the pyramids
  for (const char* name : {"seq", "one"}) lookup(kRequestColor, name);
  // Frame 1 picks image 1 of the sequence, so that is the pyramid to look for. Without this check
  // the leak test could pass with nothing built.
  EXPECT_EQ(instance("seq")->sequence_images[1]->pyramid_pending.load(), 0);
  EXPECT_EQ(instance("one")->single_image->pyramid_pending.load(), 0);
  rt().exit();
  EXPECT_EQ(rt().leak_report(), "");
  // An empty leak report alone would not show a block that was released twice.
  EXPECT_EQ(rt().memory.bad_releases(), 0u);
}

// ---------------------------------------------------------------------------
// External samplers, registered by this host application.

// The host image of the external point sampler, texel (x, y) at [y][x], rows
// from the top; only data handle 0 names it.
const VColor kExternalTexels[2][2] = {{{0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}},
                                      {{0.7f, 0.8f, 0.9f, 0.5f}, {1, 1, 1, 1}}};

// Leaves the result untouched for a foreign handle or a texel out of range, so a wrong argument
// shows up as a wrong colour.
void test_point_sampler(void* data, VColor* result, int32_t x, int32_t y) {
  if (data != nullptr || x < 0 || x > 1 || y < 0 || y > 1) return;
  *result = kExternalTexels[y][x];
}

// Returns its arguments as a colour so that the test can read what the shader passed. Just the low
// byte of the handle is used, because its high word is shared with the sampler's address.
void test_filtered_sampler(void* data, VColor* result, float s, float t, float du, float dv) {
  *result = VColor{s, t, du + dv, static_cast<float>(reinterpret_cast<uintptr_t>(data) & 0xFF)};
}

// Its nines would show in the result if the shader ever called an address that had not been
// registered.
void unregistered_sampler(void*, VColor* result, int32_t, int32_t) { *result = VColor{9, 9, 9, 9}; }

class BitmapExternalTest : public BitmapTest {
 protected:
  // Finds the registration function by name in the loaded module and registers the two samplers
  // that the tests refer to by address. A pair of null pointers has to be refused with 0.
  void SetUp() override {
    BitmapTest::SetUp();
    auto reg = reinterpret_cast<VrelRegisterExternalSamplerFn>(
        rt().module().symbol("vrelRegisterExternalSampler"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(test_point_sampler, test_filtered_sampler), 1);
    EXPECT_EQ(reg(nullptr, nullptr), 0);
  }
  // Parameters are 32 bits wide, so an address travels as two of them. The casts keep the bit
  // pattern, even when a half comes out negative.
  static int32_t low(const void* fn) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(fn) & 0xFFFFFFFFu);
  }
  static int32_t high(const void* fn) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(fn) >> 32);
  }
};

TEST_F(BitmapExternalTest, RegisteredPointSampler) {
  const void* fn = reinterpret_cast<const void*>(test_point_sampler);
  bitmap({{"external_source", 1},
          {"filtering", 2},
          {"external_point_low", low(fn)},
          {"external_point_high", high(fn)},
          {"external_data_low", 0},
          {"external_high", 0},
          {"external_width", 2},
          {"external_height", 2},
          {"premultiplied", 0},
          // External sequences are not read: the single source is used.
          {"external_sequence_start", 3},
          {"external_sequence_data", 5}});
  // Rows are counted from the top: t near 1 is row 0.
  at(0.75f, 0.9f);
  // 0.75 * 2 is column 1. 0.9 * 2 falls in the upper row, which is row 0 when counted from the
  // top.
  expect_color(lookup(), VColor{0.4f, 0.5f, 0.6f, 1}, 1e-6f, "x 1, y 0");
  at(0.25f, 0.1f);
  // Row 1 stores 0.7, 0.8, 0.9 with alpha 0.5; the external texel is premultiplied like any other,
  // which halves the colours.
  expect_color(lookup(), VColor{0.35f, 0.4f, 0.45f, 0.5f}, 1e-6f, "x 0, y 1 premultiplied");
  EXPECT_EQ(rt().messages.count(vh::Message::Error), 0u);
  rt().exit();
  EXPECT_EQ(rt().leak_report(), "");
}

TEST_F(BitmapExternalTest, RegisteredFilteredSampler) {
  const void* fn = reinterpret_cast<const void*>(test_filtered_sampler);
  // The filtered sampler's address shares its high word with the data
  // handle and takes its low word from external_height.
  bitmap({{"external_source", 1},
          {"filtering", 1},
          {"external_height", low(fn)},
          {"external_high", high(fn)},
          {"external_data_low", 7}});
  // The sampler gets t = 1 - 0.25 = 0.75, since external images count from the top, and the box
  // size 0.125 + 0.0625 = 0.1875 unchanged.
  at(0.25f, 0.25f, 0.125f, 0.0625f);
  const VColor c = lookup(kRequestMono);
  EXPECT_FLOAT_EQ(c.r, 0.25f);
  EXPECT_FLOAT_EQ(c.g, 0.75f);
  EXPECT_FLOAT_EQ(c.b, 0.1875f);
  // The handle is the shared high word joined with the low word 7, so its low byte is 7.
  EXPECT_EQ(c.a, 7.0f);
}

TEST_F(BitmapExternalTest, UnregisteredAddressGivesNoSource) {
  const void* fn = reinterpret_cast<const void*>(unregistered_sampler);
  // The address is a real function and is split correctly; it differs from the other tests just in
  // never having been registered.
  const json params = {{"external_source", 1},          {"filtering", 2},
                       {"external_point_low", low(fn)}, {"external_point_high", high(fn)},
                       {"external_width", 2},           {"external_height", 2}};
  add("uv", "t_uvlookup");
  json p = params;
  p["coordinates"] = "uv";
  add("bm", "vrel_Bitmap", p);
  add("bm2", "vrel_Bitmap", p);
  rt().link();
  rt().init();
  at(0.5f, 0.5f);
  for (int i = 0; i < 5; ++i) {
    // Without a source the colour is transparent black for all three request kinds, and the call
    // succeeds as it does for a missing image.
    expect_color(lookup(i % 3), VColor{0, 0, 0, 0}, 0, "unregistered");
    EXPECT_TRUE(last_ok_);
  }
  EXPECT_EQ(rt().messages.count_containing("is not registered"), 1u);
  lookup(kRequestColor, "bm2");
  // Like the message about coordinates, this one comes once for each instance, not once for each
  // address.
  EXPECT_EQ(rt().messages.count_containing("is not registered"), 2u);
}

}  // namespace
