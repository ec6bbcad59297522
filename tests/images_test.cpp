// Image elements of the host: files of every supported format, images made in
// memory, the host's own pyramid, the renderer's image functions and image
// values in network files.
#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/images.h"
#include "vrelhost/network.h"

namespace {

namespace fs = std::filesystem;
using vh::PixelFormat;

// Gives each test a scratch directory named after the running test, so that files written by one
// test cannot be picked up by another. The base fixture is set up first and torn down last, around
// the directory's life.
class Images : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::HostTest::SetUp();
    dir_ = fs::path(testing::TempDir()) /
           ("vrel_images_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was aborted never reached TearDown, so leftovers are cleared first. remove_all on
    // a path that does not exist is not an error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    vt::HostTest::TearDown();
  }
  // Writes `top_down` (w x h RGBA floats, first row at the top) with the
  // first `channels` channels in the file's format.
  std::string write(const std::string& name, int w, int h, int channels, OIIO::TypeDesc format,
                    const std::vector<float>& top_down) {
    const std::string path = (dir_ / name).string();
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec info(w, h, channels, format);
    std::vector<float> px;
    // The source has four floats per texel whatever `channels` is: with 3 channels the 16 floats
    // of kQuad become 12 and the alpha is dropped.
    for (size_t i = 0; i < top_down.size() / 4; ++i)
      for (int c = 0; c < channels; ++c) px.push_back(top_down[i * 4 + c]);
    EXPECT_TRUE(out->open(path, info)) << out->geterror();
    // The buffer stays float and the library converts it to the format in the spec, so 0.6 goes
    // into an 8-bit file as 153.
    EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data())) << out->geterror();
    // Closing finishes the file, which has to be complete before a caller hands the returned path
    // to the loader.
    out->close();
    return path;
  }
  // Pins the image just for the lookup; the colour is copied into `c` before the unpin, so it
  // stays valid afterwards. y = 0 is the bottom row.
  static VColor color_at(VTag tag, int x, int y) {
    const void* img = mi_db_access(tag);
    VColor c{};
    mi_img_get_color(img, &c, x, y);
    mi_db_unpin(tag);
    return c;
  }
  fs::path dir_;
};

// With a tolerance of 0 the channels must match exactly.
void expect_color(const VColor& c, const VColor& want, float tol, const std::string& what) {
  EXPECT_NEAR(c.r, want.r, tol) << what;
  EXPECT_NEAR(c.g, want.g, tol) << what;
  EXPECT_NEAR(c.b, want.b, tol) << what;
  EXPECT_NEAR(c.a, want.a, tol) << what;
}

// Top row red and green, bottom row blue and white; alpha 0.6 on white.
const std::vector<float> kQuad = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0.6f};

// Files are written top row first while the renderer counts y from the bottom: blue, the third
// texel of kQuad, must come back at (0, 0), and red, the first, at (0, 1).
TEST_F(Images, EveryFileFormatLoadsBottomUpWithItsTypeCode) {
  struct Case {
    const char* file;
    int channels;
    OIIO::TypeDesc format;
    int type;
    // Room for the rounding of the format itself: none for the float TIFF, some for half floats,
    // the most for the shared exponent of HDR.
    float tol;
  };
  const Case cases[] = {
      {"quad.png", 4, OIIO::TypeDesc::UINT8, VIMG_RGBA, 1e-6f},
      {"quad16.png", 3, OIIO::TypeDesc::UINT16, VIMG_RGB_16, 1e-6f},
      {"quad.tif", 4, OIIO::TypeDesc::UINT16, VIMG_RGBA_16, 1e-6f},
      {"quadf.tif", 3, OIIO::TypeDesc::FLOAT, VIMG_RGB_FP, 0.0f},
      {"quad.exr", 4, OIIO::TypeDesc::HALF, VIMG_RGBA_FP, 1e-3f},
      {"quad.hdr", 3, OIIO::TypeDesc::FLOAT, VIMG_RGB_FP, 1e-2f},
  };
  for (const Case& c : cases) {
    const VTag tag = vh::load_image(rt(), write(c.file, 2, 2, c.channels, c.format, kQuad));
    EXPECT_EQ(mi_db_type(tag), VDB_IMAGE) << c.file;
    const auto* rec = static_cast<const VImageRecord*>(mi_db_access(tag));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, c.type) << c.file;
    EXPECT_EQ(rec->filter, 0) << c.file;
    EXPECT_EQ(mi_img_get_width(rec), 2);
    EXPECT_EQ(mi_img_get_height(rec), 2);
    mi_db_unpin(tag);
    // A three-channel file has no alpha to give back, so the texel must read as opaque.
    const float white_alpha = c.channels == 4 ? 0.6f : 1.0f;
    expect_color(color_at(tag, 0, 0), {0, 0, 1, 1}, c.tol, std::string(c.file) + " bottom left");
    // White has the one fractional component of kQuad, its alpha of 0.6, so this corner gets extra
    // tolerance.
    expect_color(color_at(tag, 1, 0), {1, 1, 1, white_alpha}, c.tol + 2e-3f,
                 std::string(c.file) + " bottom right");
    expect_color(color_at(tag, 0, 1), {1, 0, 0, 1}, c.tol, std::string(c.file) + " top left");
    expect_color(color_at(tag, 1, 1), {0, 1, 0, 1}, c.tol, std::string(c.file) + " top right");
  }
  // JPEG is lossy: a flat grey image stays close to its value.
  std::vector<float> grey;
  for (int i = 0; i < 16; ++i) grey.insert(grey.end(), {0.2f, 0.4f, 0.6f, 1.0f});
  const VTag jpg = vh::load_image(rt(), write("grey.jpg", 4, 4, 3, OIIO::TypeDesc::UINT8, grey));
  EXPECT_EQ(vh::find_image(rt(), jpg)->record.type, VIMG_RGB);
  // 0.03 is between 7 and 8 steps of an 8-bit channel.
  expect_color(color_at(jpg, 3, 2), {0.2f, 0.4f, 0.6f, 1.0f}, 0.03f, "grey.jpg");
}

TEST_F(Images, MissingBadAndEmptyImagesAreErrorsNamingTheImage) {
  const std::string missing = (dir_ / "missing.png").string();
  const std::string garbage = (dir_ / "garbage.png").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(garbage) << "this is not an image";
  for (const std::string& path : {missing, garbage, dir_.string()}) {
    try {
      vh::load_image(rt(), path);
      ADD_FAILURE() << path << " loaded";
    } catch (const vh::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  // The null pixel pointers here and in the five-channel call mean that the error must come before
  // any pixel is read. The "short" image has 3 colours where 2 x 2 needs 4.
  EXPECT_THROW(vh::add_image(rt(), "empty", 0, 4, 4, PixelFormat::U8, nullptr), vh::InputError);
  EXPECT_THROW(vh::add_image(rt(), "empty", 4, 0, std::vector<VColor>{}, PixelFormat::U8),
               vh::InputError);
  EXPECT_THROW(vh::add_image(rt(), "five", 1, 1, 5, PixelFormat::U8, nullptr), vh::InputError);
  EXPECT_THROW(vh::add_image(rt(), "short", 2, 2, std::vector<VColor>(3), PixelFormat::U8),
               vh::InputError);
}

TEST_F(Images, GreyChannelsExpandAndPositionsClampIntoTheImage) {
  // The first channel of a pair fills red, green and blue and the second becomes alpha: {255, 51}
  // is white with alpha 51 / 255 = 0.2.
  const uint8_t ga[] = {0, 255, 255, 51};  // two grey-and-alpha texels
  const VTag tag = vh::add_image(rt(), "ga", 2, 1, 2, PixelFormat::U8, ga);
  EXPECT_EQ(vh::find_image(rt(), tag)->record.type, VIMG_RGBA);
  expect_color(color_at(tag, 0, 0), {0, 0, 0, 1}, 0, "first");
  expect_color(color_at(tag, 1, 0), {1, 1, 1, 0.2f}, 1e-6f, "second");
  // In this 2 x 1 image (-5, 3) clamps to (0, 0), and (9, -1) below to (1, 0).
  expect_color(color_at(tag, -5, 3), {0, 0, 0, 1}, 0, "clamped low");
  expect_color(color_at(tag, 9, -1), {1, 1, 1, 0.2f}, 1e-6f, "clamped high");
  // The nines show that a null image writes zeros instead of leaving the result untouched.
  VColor c{9, 9, 9, 9};
  mi_img_get_color(nullptr, &c, 0, 0);
  expect_color(c, {0, 0, 0, 0}, 0, "null image");
}

TEST_F(Images, HostPyramidAveragesDownToOneTexel) {
  // 3 x 2 -> 2 x 1 -> 1 x 1; the odd last column pairs with itself.
  const std::vector<float> px = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  const VTag tag = vh::add_image(rt(), "grey3x2", 3, 2, 1, PixelFormat::Float, px.data(),
                                 vh::ImageOptions{true});
  const auto* rec = static_cast<const VImageRecord*>(mi_db_access(tag));
  EXPECT_EQ(rec->filter, 1);
  // The count leaves out the full-size image: levels 1 and 2 are counted, level 0 is the record
  // itself, and indices outside 0 to 2 give null.
  EXPECT_EQ(rec->level_count, 2);
  EXPECT_EQ(mi_img_pyramid_get_level(rec, 0), rec);
  const void* l1 = mi_img_pyramid_get_level(rec, 1);
  const void* l2 = mi_img_pyramid_get_level(rec, 2);
  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(mi_img_pyramid_get_level(rec, 3), nullptr);
  EXPECT_EQ(mi_img_pyramid_get_level(rec, -1), nullptr);
  EXPECT_EQ(mi_img_get_width(l1), 2);
  EXPECT_EQ(mi_img_get_height(l1), 1);
  VColor c{};
  mi_img_get_color(l1, &c, 0, 0);
  EXPECT_FLOAT_EQ(c.r, (0.0f + 0.2f + 0.6f + 0.8f) * 0.25f);
  mi_img_get_color(l1, &c, 1, 0);
  EXPECT_FLOAT_EQ(c.r, (0.4f + 0.4f + 1.0f + 1.0f) * 0.25f);
  // Level 1 holds 0.4 and 0.7 in a single row. That row pairs with itself, so the last texel is
  // 0.55.
  mi_img_get_color(l2, &c, 0, 0);
  EXPECT_EQ(mi_img_get_width(l2), 1);
  EXPECT_FLOAT_EQ(c.r, (0.4f + 0.7f + 0.4f + 0.7f) * 0.25f);
  // The level pointers were taken under the pin on the image, so it is released only after their
  // last use.
  mi_db_unpin(tag);
}

TEST_F(Images, ColourTextureLookupRepeatsImagesAndCallsShaders) {
  const VTag tag =
      vh::add_image(rt(), "pair", 2, 1, {{0, 0, 0, 1}, {1, 0.5f, 0, 1}}, PixelFormat::Float);
  struct Case {
    float u;
    float r;
  };
  // The two texel centres lie at u = 0.25 and 0.75. 1.25 and -0.25 wrap onto them; 0.5 is halfway
  // between them, and 0 is halfway between the last texel and the first across the seam, so both
  // give 0.5.
  for (const Case& k : {Case{0.25f, 0.0f}, Case{0.75f, 1.0f}, Case{1.25f, 0.0f}, Case{-0.25f, 1.0f},
                        Case{0.5f, 0.5f}, Case{0.0f, 0.5f}}) {
    VColor c{};
    const VVector uv{k.u, 0.5f, 0};
    EXPECT_TRUE(mi_lookup_color_texture(&c, &sample.state, tag, &uv));
    EXPECT_FLOAT_EQ(c.r, k.r) << "u = " << k.u;
    EXPECT_FLOAT_EQ(c.a, 1.0f);
  }
  VColor c{};
  const VVector bad{std::nanf(""), 0, 0};
  EXPECT_FALSE(mi_lookup_color_texture(&c, &sample.state, tag, &bad));
  add("tex", "QuorTools");
  rt().init();
  const VVector uv{0.3f, 0.3f, 0};
  // The caller's texture list must be the same pointer after the shader call as before it.
  VVector* before = sample.state.tex_list;
  EXPECT_TRUE(mi_lookup_color_texture(&c, &sample.state, rt().find("tex")->tag, &uv));
  expect_color(c, {0, 0, 0, 1}, 0, "texture shader");
  EXPECT_EQ(sample.state.tex_list, before);
  EXPECT_FALSE(mi_lookup_color_texture(&c, &sample.state, 0, &uv));
}

TEST_F(Images, NetworkImageValuesLoadRelativeToTheFile) {
  write("a.png", 2, 2, 4, OIIO::TypeDesc::UINT8, kQuad);
  vh::Declarations decls;
  // The declaration decides which parameters may hold an image: textures, arrays of them and a
  // shader inside a struct. The integer must pass through unchanged.
  decls.parse_text(
      "declare shader color \"tex_user\" (color texture \"tex\", array color texture \"frames\","
      " struct \"s\" { shader \"inner\" }, integer \"n\") version 1 end declare",
      "test.mi");
  vh::json shaders = vh::json::parse(R"([{"name": "t", "shader": "tex_user", "params": {
      "tex": {"image": "a.png"},
      "frames": [{"image": "a.png"}, {"image": "./a.png", "pyramid": true}],
      "s": {"inner": {"image": "a.png"}}, "n": 3}}])");
  // Rewrites `shaders` in place: each {"image": ...} object becomes the tag of the loaded image.
  vh::resolve_image_values(rt(), decls, shaders, dir_.string(), "shaders");
  const vh::json& p = shaders[0]["params"];
  ASSERT_TRUE(p["tex"].is_number_unsigned()) << p.dump();
  const VTag tex = p["tex"].get<VTag>();
  EXPECT_EQ(mi_db_type(tex), VDB_IMAGE);
  EXPECT_EQ(p["frames"][0].get<VTag>(), tex);  // loaded once
  // The same file, but the pyramid option makes it a different image with a tag of its own.
  const VTag pyr = p["frames"][1].get<VTag>();
  EXPECT_NE(pyr, tex);
  EXPECT_EQ(vh::find_image(rt(), pyr)->record.filter, 1);
  EXPECT_EQ(p["s"]["inner"].get<VTag>(), tex);
  EXPECT_EQ(p["n"], 3);

  vh::json missing = vh::json::parse(
      R"([{"name": "t", "shader": "tex_user", "params": {"frames": [{"image": "nope.png"}]}}])");
  try {
    vh::resolve_image_values(rt(), decls, missing, dir_.string(), "shaders");
    ADD_FAILURE() << "a missing image resolved";
  } catch (const vh::InputError& e) {
    const std::string what = e.what();
    // The error has to give both the place of the value in the network, down to the array index,
    // and the full path that was tried.
    EXPECT_NE(what.find("shaders[0].params.frames[0]: "), std::string::npos) << what;
    EXPECT_NE(what.find((dir_ / "nope.png").string()), std::string::npos) << what;
  }
  // A misspelt option must be an error even though the image itself would load.
  vh::json typo = vh::json::parse(
      R"([{"name": "t", "shader": "tex_user", "params": {"tex": {"image": "a.png", "gama": 2}}}])");
  EXPECT_THROW(vh::resolve_image_values(rt(), decls, typo, dir_.string(), "shaders"),
               vh::InputError);
}

}  // namespace
