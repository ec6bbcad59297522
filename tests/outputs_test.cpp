// What the tools write: 8-bit files hold sRGB, float files linear values;
// vrel-shade's images show the result words asked for; vrel-render's AOVs
// hold what the eye rays hit.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/output.h"
#include "vrelhost/result_image.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

// Every test here works in its own scratch directory: SetUp creates it, and TearDown removes it
// with all it holds. Tests can therefore reuse names such as scene.json without finding each
// other's files.
class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Tests within one process share the path, which works because they run one after another.
    dir_ = fs::path(::testing::TempDir()) / ("vrel_outputs_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through its argument instead of throwing,
    // so cleanup cannot turn a passed test into a failed one.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string temp(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const json& doc) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete before its path goes to a tool that reads it.
    std::ofstream(temp(name)) << doc.dump();
    return temp(name);
  }
  fs::path dir_;
};

// Pixel (x, y) as the file stores it: 0 to 255 for 8-bit files (alpha not
// associated, as PNG keeps it), the floats of a float file; only the
// channels whose names start with `channels` when it is given.
std::vector<float> stored_pixel(const std::string& path, const std::string& channels = "",
                                int x = 0, int y = 0) {
  OIIO::ImageSpec config;
  // Without this hint OpenImageIO multiplies a PNG's colour by its alpha on reading: a stored 188
  // with alpha 128 would come back as about 94.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  // A file that cannot be opened gives an empty vector, which fails a comparison or a size check.
  // Callers that index the result directly rely on the file and the channel being there.
  if (!in) return {};
  const OIIO::ImageSpec& layout = in->spec();
  const bool eight_bit = layout.format == OIIO::TypeDesc::UINT8;
  std::vector<float> px(static_cast<size_t>(layout.width) * layout.height * layout.nchannels);
  in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, px.data());
  // Pixels lie row by row with their channels interleaved: in an 8 x 8 image, pixel (3, 3) starts
  // at (3 * 8 + 3) * nchannels = 27 * nchannels.
  const float* at = &px[(static_cast<size_t>(y) * layout.width + x) * layout.nchannels];
  std::vector<float> out;
  for (int c = 0; c < layout.nchannels; ++c) {
    // rfind with position 0 matches at the start of the name only, so this is a prefix test.
    // Callers end a layer name with a dot, as in "normal.", to take the channels of that layer.
    if (!channels.empty() && layout.channelnames[c].rfind(channels, 0) != 0) continue;
    // Reading as float scales 8-bit values to 0 to 1. Scaling back may land just beside a whole
    // number, so rounding restores the stored step and lets tests compare for equality.
    out.push_back(eight_bit ? std::round(at[c] * 255.0f) : at[c]);
  }
  return out;
}

// The same linear colour goes out under different formats and value kinds. Linear 0.5 is about
// 0.735 in sRGB, stored as 188, while as data it stays 0.5 and is stored as 128. For
// half_covered.png, 0.25 is first divided by the alpha 0.5, which gives 188 again.
TEST_F(OutputsTest, EightBitFilesHoldSrgbAndFloatFilesLinearValues) {
  using V = vh::PixelValues;
  const struct {
    const char* file;
    V values;
    std::vector<float> linear;  // rgba, alpha associated
    // The length counts too: a JPEG has no alpha, so its case lists three values.
    std::vector<float> stored;
    // In stored units, so 8-bit steps for 8-bit files; 0 demands equality. JPEG gets 2 because its
    // compression is lossy.
    float tolerance;
  } cases[] = {
      {"colour.png", V::LinearColor, {0.5f, 0.9f, 0.0f, 1.0f}, {188, 243, 0, 255}, 0},
      {"data.png", V::Data, {0.5f, 0.9f, 0.0f, 1.0f}, {128, 230, 0, 255}, 0},
      // The curve applies to the colour without its alpha (8-bit alpha
      // association rounds by one step).
      {"half_covered.png", V::LinearColor, {0.25f, 0.45f, 0.0f, 0.5f}, {188, 243, 0, 128}, 1},
      {"colour.jpg", V::LinearColor, {0.5f, 0.5f, 0.5f, 1.0f}, {188, 188, 188}, 2},
      {"colour.exr", V::LinearColor, {0.5f, 0.9f, 0.0f, 1.0f}, {0.5f, 0.9f, 0.0f, 1.0f}, 0},
      {"colour.tif", V::LinearColor, {0.5f, 0.9f, 0.0f, 1.0f}, {0.5f, 0.9f, 0.0f, 1.0f}, 0},
  };
  for (const auto& c : cases) {
    vh::OutputFiles files;
    std::string error;
    std::vector<float> pixels;
    // All four pixels of the 2 x 2 image are alike, so reading pixel (0, 0) is enough.
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), c.linear.begin(), c.linear.end());
    // The && skips commit when add_image fails, so error still holds the message of the step that
    // failed. The file is read back only after commit has succeeded.
    ASSERT_TRUE(files.add_image(temp(c.file), OIIO::ImageSpec(2, 2, 4, OIIO::TypeDesc::FLOAT),
                                pixels.data(), &error, c.values) &&
                files.commit(&error))
        << error;
    const std::vector<float> got = stored_pixel(temp(c.file));
    // This must stop the test on a mismatch, since the loop below indexes c.stored by the size of
    // got.
    ASSERT_EQ(got.size(), c.stored.size()) << c.file;
    for (size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(got[k], c.stored[k], c.tolerance) << c.file << " channel " << k;
  }
}

// The fields of "rec" take consecutive words: c is 0 to 3, s is 4, i is 5 and v is 6 to 8, nine in
// all. The expected lists follow from this, and they keep the order asked for: "v.zx" gives 8,
// then 6.
TEST(ResultSelection, ChoosesTheWordsAnImageShows) {
  vh::Declarations decls;
  decls.parse_text(R"(
    declare shader struct { color "c", scalar "s", integer "i", vector "v" } "rec" () end declare
    declare shader color "col" () end declare
    declare shader scalar "one" () end declare)",
                   "test.mi");
  const struct {
    const char* shader;
    const char* selector;
    std::vector<uint32_t> words;  // empty: refused
    const char* message;
  } cases[] = {
      {"rec", "", {0, 1, 2, 3}, ""},
      {"rec", "s", {4}, ""},
      {"rec", "i", {5}, ""},
      {"rec", "v", {6, 7, 8}, ""},
      {"rec", "c.a", {3}, ""},
      {"rec", "v.zx", {8, 6}, ""},
      {"rec", "4..5", {4, 5}, ""},
      {"rec", "c..3", {0, 1, 2, 3}, ""},
      {"col", "", {0, 1, 2, 3}, ""},
      {"col", "rgb", {0, 1, 2}, ""},
      {"col", "a", {3}, ""},
      {"col", "1..2", {1, 2}, ""},
      {"one", "", {0}, ""},
      {"rec", "speed", {}, "speed: rec has no result field \"speed\""},
      {"rec", "vv", {}, "vv: rec has no result field \"vv\" (did you mean \"v\"?)"},
      {"rec", "c.w", {}, "c.w: \"w\" is not a channel of a color (rgba)"},
      {"rec", "s.r", {}, "s.r: channels are those of a color (rgba) or a vector (xyz)"},
      {"rec", "0..7", {}, "0..7: an image shows 1 to 4 words, not 8"},
      {"rec", "5..4", {}, "5..4: the range runs backwards"},
      {"rec", "8..9", {}, "8..9: the result has 9 words (0 to 8)"},
      {"rec", "0..99999999999", {}, "0..99999999999: the result has 9 words (0 to 8)"},
      {"rec", "..2", {}, "..2: a range is FIRST..LAST, each a word number or a field"},
      {"col",
       "field_2",
       {},
       "field_2: col returns a color: give its channels (rgba) or words (0..3)"},
      {"one", "rgb", {}, "rgb: one returns a scalar, which has no fields or channels to choose"},
  };
  for (const auto& c : cases) {
    // Dereferenced without a check, so each case must name a shader declared above.
    const vh::ShaderDecl& d = *decls.find(c.shader);
    try {
      EXPECT_EQ(vh::select_result_words(d, c.selector).words, c.words)
          << c.shader << " " << c.selector;
      // Reached only when nothing was thrown, so a selector that should be refused is reported
      // here as accepted.
      EXPECT_FALSE(c.words.empty()) << c.shader << " " << c.selector << ": accepted";
    } catch (const vh::InputError& e) {
      // This also catches the opposite mistake: a valid selector that is refused fails because its
      // expected message is empty.
      EXPECT_EQ(std::string(e.what()), c.message) << c.shader << " " << c.selector;
    }
  }
  // Colour (converted to sRGB in 8-bit files) is a colour or its rgb channels.
  const vh::ShaderDecl& rec = *decls.find("rec");
  const vh::ShaderDecl& col = *decls.find("col");
  EXPECT_TRUE(vh::select_result_words(rec, "").colour);
  EXPECT_TRUE(vh::select_result_words(rec, "c.g").colour);
  EXPECT_TRUE(vh::select_result_words(col, "rgb").colour);
  EXPECT_FALSE(vh::select_result_words(col, "a").colour);
  // The same three words as "rgb", but asked for by number, which does not mark them as colour.
  // Word ranges are thus written to 8-bit files unconverted.
  EXPECT_FALSE(vh::select_result_words(col, "0..2").colour);
  EXPECT_FALSE(vh::select_result_words(rec, "v").colour);
  EXPECT_FALSE(vh::select_result_words(rec, "s").colour);
  // One word is grey and opaque; integers show as their values.
  const int32_t words[9] = {0, 0, 0, 0, 0, 7};
  float rgba[4];
  // Word 5 holds the integer 7. Read as a float, those bits would be a tiny number close to 0, so
  // the expected 7 shows that the field's declared type is used.
  vh::result_pixel(vh::select_result_words(rec, "i"), reinterpret_cast<const char*>(words), rgba);
  EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{7, 7, 7, 1}));
}

TEST_F(OutputsTest, ShadeWritesTheFieldsAskedFor) {
  const std::string net =
      write("ceramic.json", {{"shaders",
                              {{{"name", "c"},
                                {"shader", "vrel_Shd_Ceramic_trelk"},
                                {"params", {{"base_color", {0.8, 0.3, 0.2, 1}}}}}}},
                             {"root", "c"}});
  // One run writes four images from different parts of the same result and prints the values too,
  // so the files can be checked against the printed numbers rather than against fixed ones.
  const vt::ToolRun r =
      vt::run_tool(VREL_SHADE_PATH,
                   {net, "--grid", "2", "--print", "-o", "field_15..18=" + temp("range.exr"), "-o",
                    "field_19.rgb=" + temp("rgb.exr"), "-o", "field_19.rgb=" + temp("rgb.png"),
                    "-o", "field_4=" + temp("grey.png")},
                   dir_.string());
  ASSERT_EQ(r.status, 0) << r.err;
  // The record's fields, as --print gives them.
  const json line = json::parse(r.out.substr(0, r.out.find('\n')));
  // The result array is indexed by word, so f[15] is what field_15 shows. The first printed line
  // is compared with pixel (0, 0) of each image.
  const json& f = line["result"];
  EXPECT_EQ(stored_pixel(temp("range.exr")), (std::vector<float>{f[15], f[16], f[17], f[18]}));
  // Three words fill red, green and blue; alpha becomes 1.
  EXPECT_EQ(stored_pixel(temp("rgb.exr")), (std::vector<float>{f[19], f[20], f[21], 1.0f}));
  // 8-bit: the colour field as sRGB, the scalar field (data) as it is;
  // --linear writes the colour as it is too.
  const auto eight_bit = [](float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  // The sRGB curve: a straight line near black and a power curve above it. Clamping comes
  // afterwards, in eight_bit, so values above 1 end at 255.
  const auto srgb = [&](float v) {
    return eight_bit(v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f);
  };
  const std::vector<float> rgb = stored_pixel(temp("rgb.png"));
  ASSERT_EQ(rgb.size(), 4u);
  // The curve is computed here separately from the tool, so a difference of one 8-bit step is
  // allowed.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], srgb(f[19 + k].get<float>()), 1) << k;
  const float grey = eight_bit(f[4].get<float>());
  EXPECT_EQ(stored_pixel(temp("grey.png")), (std::vector<float>{grey, grey, grey, 255}));
  // This run writes over the rgb.png of the first run, so that file has to be read before this
  // point.
  ASSERT_EQ(vt::run_tool(VREL_SHADE_PATH,
                         {net, "--grid", "2", "-o", "field_19.rgb=" + temp("rgb.png"), "--linear"},
                         dir_.string())
                .status,
            0);
  EXPECT_EQ(stored_pixel(temp("rgb.png")),
            (std::vector<float>{eight_bit(f[19]), eight_bit(f[20]), eight_bit(f[21]), 255}));

  // All the refused commands share this path, so one existence check after each shows that nothing
  // was written.
  const std::string x = temp("x.png");
  const struct {
    std::vector<std::string> outputs;
    std::string message;
  } bad_cases[] = {
      {{"field_16=" + x},
       "-o field_16=" + x + ": field_16: vrel_Shd_Ceramic_trelk has no result field \"field_16\""},
      {{"field_15.rgb="}, "-o field_15.rgb=: no file after the '='"},
      {{x, "field_4=" + x}, "-o field_4=" + x + ": " + x + " is written twice"},
  };
  for (const auto& c : bad_cases) {
    std::vector<std::string> args = {net, "--grid", "2"};
    for (const auto& o : c.outputs) args.insert(args.end(), {"-o", o});
    const vt::ToolRun bad = vt::run_tool(VREL_SHADE_PATH, args, dir_.string());
    EXPECT_EQ(bad.status, 2) << c.message;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    // In the last case the first output is valid by itself. It must still not appear, because the
    // whole command is refused.
    EXPECT_FALSE(fs::exists(x)) << c.message;
  }
}

// An orthographic camera 5 units above a plane lit by nothing: the material
// shows its ambient times its diffuse colour.
json plane_scene(bool display_values) {
  // White ambient times the diffuse colour gives exactly (0.5, 0.9, 0, 1), the colour whose stored
  // values the first test lists: 188, 243, 0 as sRGB and 128, 230, 0 unconverted. The plane
  // reaches well beyond the 2 unit wide view, so every pixel shows it.
  return {{"options", {{"resolution", {4, 4}}, {"samples", 1}, {"display_values", display_values}}},
          {"camera",
           {{"position", {0, 5, 0}}, {"up", {0, 0, -1}}, {"orthographic", true}, {"width", 2}}},
          {"shaders",
           {{{"name", "paint"},
             {"shader", "vrel_standin_material"},
             {"params", {{"diffuse", {0.5, 0.9, 0.0, 1}}, {"ambient", {1, 1, 1, 1}}}}}}},
          {"materials", {{{"name", "m"}, {"surface", "paint"}}}},
          {"objects", {{{"type", "plane"}, {"scale", 10}, {"material", "m"}}}}};
}

TEST_F(OutputsTest, RenderConvertsThePictureUnlessItHoldsDisplayValues) {
  // The albedo layer beside the picture is colour the lens shaders never
  // saw: converted whatever the scene says of its picture.
  const struct {
    bool display_values;
    std::vector<std::string> flags;
    // The two differ only with display_values: the picture then keeps 128, 230 while the albedo is
    // still converted to 188, 243. --linear leaves both unconverted.
    std::vector<float> picture, albedo;
  } cases[] = {
      {false, {}, {188, 243, 0, 255}, {188, 243, 0, 255}},
      {false, {"--linear"}, {128, 230, 0, 255}, {128, 230, 0, 255}},
      {true, {}, {128, 230, 0, 255}, {188, 243, 0, 255}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {write("scene.json", plane_scene(c.display_values)),
                                     "-o",
                                     temp("picture.png"),
                                     "--quiet",
                                     "--aov",
                                     "albedo"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const vt::ToolRun r = vt::run_tool(VREL_RENDER_PATH, args, dir_.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string what = std::string("display_values ") +
                             (c.display_values ? "true" : "false") +
                             (c.flags.empty() ? "" : " --linear");
    EXPECT_EQ(stored_pixel(temp("picture.png")), c.picture) << what;
    // A PNG picture gets its layer as a separate file, with the layer's name put before the
    // extension.
    EXPECT_EQ(stored_pixel(temp("picture.albedo.png")), c.albedo) << what;
  }
}

TEST_F(OutputsTest, RenderWritesWhatTheEyeRaysHitAsLayers) {
  // A unit sphere on the plane, seen from above at 8 x 8 pixels over 2 x 2
  // units: the corner pixels see only the plane, the middle ones only the
  // sphere, whose position is its normal (up to its tessellation).
  json doc = plane_scene(false);
  // Each pixel is 0.25 units wide. A corner pixel begins 0.75 from the centre on both axes, a
  // distance of 1.06, so it misses the sphere. A middle pixel reaches at most 0.35 from the
  // centre, where the sphere is still about 0.94 high.
  doc["options"]["resolution"] = {8, 8};
  doc["shaders"].push_back({{"name", "ball"},
                            {"shader", "vrel_standin_material"},
                            {"params", {{"diffuse", {0.1, 0.2, 0.7, 1}}}}});
  doc["materials"].push_back({{"name", "ball"}, {"surface", "ball"}});
  // Added after the plane, so the sphere's object_id is 2 and the plane's is 1.
  doc["objects"].push_back({{"type", "sphere"}, {"material", "ball"}});
  const std::string scene = write("scene.json", doc);
  const vt::ToolRun r = vt::run_tool(VREL_RENDER_PATH,
                                     {scene, "-o", temp("layers.exr"), "--quiet", "--aov",
                                      "depth,normal,position,albedo,object_id"},
                                     dir_.string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string exr = temp("layers.exr");
  EXPECT_EQ(stored_pixel(exr, "depth"), (std::vector<float>{5}));
  EXPECT_EQ(stored_pixel(exr, "normal."), (std::vector<float>{0, 1, 0}));
  // Only the height is checked, since x and z depend on where in the pixel the ray passes.
  EXPECT_EQ(stored_pixel(exr, "position.")[1], 0.0f);
  EXPECT_EQ(stored_pixel(exr, "albedo."), (std::vector<float>{0.5f, 0.9f, 0.0f, 1.0f}));
  EXPECT_EQ(stored_pixel(exr, "object_id"), (std::vector<float>{1}));
  for (int x : {3, 4}) {
    const std::vector<float> n = stored_pixel(exr, "normal.", x, x);
    const std::vector<float> p = stored_pixel(exr, "position.", x, x);
    ASSERT_EQ(n.size(), 3u);
    ASSERT_EQ(p.size(), 3u);
    // Shows that the ray hit the sphere, as the plane would give a height of 0.
    EXPECT_GT(p[1], 0.9f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], p[k], 3e-3f) << "pixel " << x << " axis " << k;
    // The camera looks straight down from height 5 with parallel rays, so depth is 5 less the
    // height of the point hit.
    EXPECT_NEAR(stored_pixel(exr, "depth", x, x)[0], 5.0f - p[1], 1e-4f);
    EXPECT_EQ(stored_pixel(exr, "object_id", x, x), (std::vector<float>{2}));
    EXPECT_EQ(stored_pixel(exr, "albedo.", x, x), (std::vector<float>{0.1f, 0.2f, 0.7f, 1.0f}));
  }
  // The two middle pixels lie on opposite sides of the sphere's top.
  EXPECT_LT(stored_pixel(exr, "normal.", 3, 3)[0] * stored_pixel(exr, "normal.", 4, 4)[0], 0.0f);

  // This scene's own frame buffer takes the name "depth", so asking for the layer of that name
  // must be refused.
  json named = plane_scene(false);
  named["framebuffers"] = {{{"number", 0}, {"name", "depth"}, {"type", "scalar"}}};
  const struct {
    std::string scene, list, message;
  } bad_cases[] = {
      {scene, "depth,dpeth",
       "--aov depth,dpeth: unknown output \"dpeth\" (did you mean \"depth\"?)"},
      {scene, "normal,normal", "--aov normal,normal: \"normal\" given twice"},
      {scene, "depth,", "--aov depth,: unknown output \"\""},
      {write("named.json", named), "depth",
       "--aov depth: a frame buffer or render element of the scene has that name"},
  };
  for (const auto& c : bad_cases) {
    const vt::ToolRun bad = vt::run_tool(
        VREL_RENDER_PATH, {c.scene, "--aov", c.list, "-o", temp("bad.exr")}, dir_.string());
    EXPECT_EQ(bad.status, 2) << c.list;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    // Each bad list is refused before any image is written, even where part of it is valid, as in
    // "depth,dpeth".
    EXPECT_FALSE(fs::exists(temp("bad.exr"))) << c.list;
  }
}

}  // namespace
