// Rendering a part of the picture: the regions and bands the command line
// names, and the pixels, frame buffers and render-element layers of a part,
// which must equal those of the whole picture bit for bit on any number of
// threads; a part is written as EXR with its data window.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/region.h"
#include "vrelhost/render.h"
#include "vrelhost/render_elements.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

// Rows with an empty message must resolve against a 48x27 picture; the others must be refused. The
// expected bands agree with K * 27 / N rounded down: "3/4" starts at 81 / 4 = 20 and ends at 27,
// while "0/4" ends at 27 / 4 = 6.
TEST(Region, ArgumentsAreResolvedOrTheFaultNamed) {
  struct Case {
    const char* flag;
    const char* text;
    vh::Region want;  // for an empty message
    const char* message;
  } cases[] = {
      {"--region", "0,0,48,27", {0, 0, 48, 27}, ""},
      {"--region", "7,3,8,27", {7, 3, 8, 27}, ""},
      {"--tile", "0/1", {0, 0, 48, 27, 0, 1}, ""},
      {"--tile", "0/4", {0, 0, 48, 6, 0, 4}, ""},
      {"--tile", "3/4", {0, 20, 48, 27, 3, 4}, ""},
      {"--tile", "26/27", {0, 26, 48, 27, 26, 27}, ""},
      {"--region", "1,2,3", {}, "expected X0,Y0,X1,Y1: pixel bounds"},
      {"--region", "1,2,3,4,5", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "-1,0,4,4", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "+1,0,4,4", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "1, 0,4,4", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "1,0,4,4,", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "0,0,99999999999999999999,4", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "", {}, "expected X0,Y0,X1,Y1"},
      {"--region", "4,0,4,4", {}, "empty: X1 must be above X0 and Y1 above Y0"},
      {"--region", "0,5,4,3", {}, "empty"},
      {"--region", "0,0,49,27", {}, "reaches outside the 48x27 picture"},
      {"--region", "0,26,48,28", {}, "reaches outside the 48x27 picture"},
      {"--region", "9223372036854775806,0,9223372036854775807,1", {}, "reaches outside"},
      {"--tile", "4/4", {}, "K must be at least 0 and below N"},
      {"--tile", "0/0", {}, "K must be at least 0 and below N"},
      {"--tile", "-1/4", {}, "expected K/N: band K of N, counted from 0"},
      {"--tile", "1/", {}, "expected K/N"},
      {"--tile", "1/2/3", {}, "expected K/N"},
      {"--tile", "1,4", {}, "expected K/N"},
      {"--tile", "0/18446744073709551616", {}, "expected K/N"},
      {"--tile", "0/28", {}, "more bands than the 48x27 picture has rows (at most 27)"},
      {"--tile", "9223372036854775806/9223372036854775807", {}, "more bands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " " + c.text);
    const bool tile = std::string(c.flag) == "--tile";
    try {
      // Parsing and resolving share one try block because either may refuse the text: the syntax
      // is judged from the text alone, the bounds and the number of bands against the picture's
      // size.
      const vh::Region r =
          vh::resolve_region(tile ? vh::parse_tile(c.text) : vh::parse_region(c.text), 48, 27);
      // Reached when nothing was thrown, so a row that expects a message fails here.
      EXPECT_STREQ(c.message, "") << "resolved";
      EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1, r.tile, r.tiles}),
                std::vector<int>(
                    {c.want.x0, c.want.y0, c.want.x1, c.want.y1, c.want.tile, c.want.tiles}));
    } catch (const vh::InputError& e) {
      // Comparing just the start of the message lets rows give a shortened text such as "empty" or
      // "more bands".
      const std::string head = std::string(c.flag) + " " + c.text + ": " + c.message;
      EXPECT_EQ(std::string(e.what()).substr(0, head.size()), head);
      // With an empty message the head is only the flag and the text, which a real error begins
      // with too; this makes a valid row that throws fail.
      EXPECT_STRNE(c.message, "");
    }
  }
}

TEST(Region, BandsCoverThePictureInOrderAndDifferByAtMostARow) {
  // Pairs of picture rows and bands. 1081 rows in 16 bands need nine bands of 68 and seven of 67;
  // 5 rows in 5 bands leave one row for each.
  const int sizes[][2] = {{1, 1}, {7, 3}, {270, 4}, {1080, 16}, {1081, 16}, {5, 5}, {16384, 999}};
  for (const auto& [height, n] : sizes) {
    SCOPED_TRACE(std::to_string(height) + " rows in " + std::to_string(n));
    int next = 0, low = height, high = 0;
    for (int k = 0; k < n; ++k) {
      const vh::Region r = vh::tile_rows(k, n, 33, height);
      EXPECT_EQ(r.x0, 0);
      EXPECT_EQ(r.x1, 33);
      // A band must start where the previous one ended, which rules out gaps and overlaps; the
      // check of next after the loop rules out missing rows at the end.
      EXPECT_EQ(r.y0, next);
      next = r.y1;
      low = std::min(low, r.height());
      high = std::max(high, r.height());
    }
    EXPECT_EQ(next, height);
    EXPECT_GE(low, 1);
    EXPECT_LE(high - low, 1);
  }
}

class RegionRender : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::HostTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("vrel_region_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    vt::HostTest::TearDown();
    // This overload reports a failed removal through the error code instead of throwing, so
    // cleaning up cannot fail a test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The showcase, small, with a render element that the sky environment
  // stores into: its frame buffer of texture ids and the element become
  // layers beside the picture.
  std::string showcase() {
    std::ifstream in(vt::source_path("examples/showcase.json"));
    json doc = json::parse(in);
    doc["options"]["resolution"] = {40, 22};
    doc["options"]["samples"] = 2;
    // The edited scene is written to another folder, so the bitmap gets its path from source_path
    // rather than one tied to the example's place.
    for (json& s : doc["shaders"])
      if (s["name"] == "crate_bitmap")
        s["params"]["image"]["image"] = vt::source_path("examples/images/grid.png");
    doc["shaders"].push_back({{"name", "stored"}, {"shader", "vrel_standin_element"}});
    doc["render_elements"] = {{"elements", {{{"name", "sky"}, {"shader", "stored"}}}}};
    const std::string path = (dir_ / "showcase.json").string();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(path) << doc.dump(1);
    return path;
  }
  // What a render leaves: the picture and the values of every layer by
  // raster pixel, the layers of the runtime copied before the scene goes.
  struct Rendered {
    vh::Image image;
    std::vector<vh::FrameBuffers::Buffer> layers;
    std::string written;  // the part as written to EXR
  };
  Rendered render(const std::string& scene_path, const vh::RegionRequest& region, int threads) {
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    ov.region = region;
    const vh::Scene scene = vh::load_scene(scene_path, ov);
    vh::RenderOptions o;
    o.threads = threads;
    Rendered out;
    out.image = vh::render(scene, o);
    // The tests rely on this order: frame buffer 0 is layers[0] and the render elements follow it.
    out.layers.push_back(*rt().framebuffers.get(0));
    for (const auto& [name, layer] : vh::render_element_layers()) out.layers.push_back(*layer);
    // The thread count names the file, so renders that a test wants to keep side by side need
    // different counts.
    out.written = (dir_ / ("part" + std::to_string(threads) + ".exr")).string();
    std::string error;
    EXPECT_TRUE(vh::write_render(out.written, out.image, scene, &error)) << error;
    rt().clear_scene();
    return out;
  }
  fs::path dir_;
};

// The bits of layer value k at raster pixel (x, y).
uint32_t layer_bits(const vh::FrameBuffers::Buffer& b, int x, int y, int k) {
  const int n = b.type == vh::FrameBuffers::Type::Color ? 4 : 1;
  uint32_t bits;
  // Indexing is relative to the buffer's own origin, so one raster position works for the whole
  // and for a part. With x0 = 5, y0 = 5, width 24 and four values, pixel (7, 8) starts at (3 * 24
  // + 2) * 4 = 296. Copying the bits serves integers and floats alike and tells 0 from -0.
  std::memcpy(&bits, &b.data[(static_cast<size_t>(y - b.y0) * b.width + x - b.x0) * n + k], 4);
  return bits;
}

TEST_F(RegionRender, EveryPartEqualsTheWholePictureBitForBit) {
  const std::string scene = showcase();
  const Rendered whole = render(scene, {}, 1);
  ASSERT_EQ(whole.layers.size(), 2u);
  // The parts below see texture ids and the stored sky.
  bool ids = false, sky = false;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 40; ++x) {
      ids = ids || layer_bits(whole.layers[0], x, y, 0) != 0;
      sky = sky || layer_bits(whole.layers[1], x, y, 2) != 0;
    }
  // Without this, layers of nothing but zeros would pass the comparisons below.
  ASSERT_TRUE(ids && sky);

  const struct {
    vh::RegionRequest request;
    int threads;
  } parts[] = {{vh::parse_tile("0/3"), 2},
               {vh::parse_tile("1/3"), 3},
               {vh::parse_tile("2/3"), 4},
               {vh::parse_region("5,3,29,17"), 7}};
  for (const auto& part : parts) {
    SCOPED_TRACE(part.request.text);
    const Rendered r = render(scene, part.request, part.threads);
    const vh::Image& im = r.image;
    ASSERT_EQ(im.rgba.size(), static_cast<size_t>(im.width) * im.height * 4);
    EXPECT_EQ(im.full_width, 40);
    EXPECT_EQ(im.full_height, 22);
    // Row y of the part is row y + y0 of the whole. For "5,3,29,17" the first row starts at value
    // (3 * 40 + 5) * 4 = 500, and 16 bytes are the four floats of a pixel.
    for (int y = 0; y < im.height; ++y)
      EXPECT_EQ(std::memcmp(&im.rgba[static_cast<size_t>(y) * im.width * 4],
                            &whole.image.rgba[((static_cast<size_t>(y + im.y0) * 40) + im.x0) * 4],
                            static_cast<size_t>(im.width) * 16),
                0)
          << "row " << y + im.y0;
    // The layers hold the part only, at the same raster pixels.
    for (size_t l = 0; l < r.layers.size(); ++l) {
      const vh::FrameBuffers::Buffer& b = r.layers[l];
      EXPECT_EQ(b.width, im.width);
      EXPECT_EQ(b.height, im.height);
      EXPECT_EQ(b.x0, im.x0);
      // Layers count rows from the bottom and the picture from the top, so the origin is flipped:
      // rows 3 to 17 of 22 give 22 - 3 - 14 = 5.
      EXPECT_EQ(b.y0, 22 - im.y0 - im.height);
      const int n = b.type == vh::FrameBuffers::Type::Color ? 4 : 1;
      int differ = 0;
      for (int y = b.y0; y < b.y0 + b.height; ++y)
        for (int x = b.x0; x < b.x0 + b.width; ++x)
          for (int k = 0; k < n; ++k)
            differ += layer_bits(b, x, y, k) != layer_bits(whole.layers[l], x, y, k);
      EXPECT_EQ(differ, 0) << "layer " << l;
    }
    // Written: the data window is the part of the whole display window.
    auto in = OIIO::ImageInput::open(r.written);
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& layout = in->spec();
    EXPECT_EQ(std::vector<int>({layout.x, layout.y, layout.width, layout.height, layout.full_x,
                                layout.full_y, layout.full_width, layout.full_height}),
              std::vector<int>({im.x0, im.y0, im.width, im.height, 0, 0, 40, 22}));
    // Four channels of the picture, one of texture ids and four of the render element.
    EXPECT_EQ(layout.nchannels, 9);
    const bool tile = part.request.kind == vh::RegionRequest::Kind::Tile;
    // A region given by pixel bounds carries no tile attribute, and the lookup then returns an
    // empty string.
    EXPECT_EQ(layout.get_string_attribute("vrel:tile"), tile ? part.request.text : "");
    std::vector<float> px(static_cast<size_t>(im.width) * im.height * 9);
    ASSERT_TRUE(in->read_image(0, 0, 0, 9, OIIO::TypeDesc::FLOAT, px.data()));
    int differ = 0;
    // The file's pixels are nine floats apart and the picture's four; the picture's channels come
    // first in both.
    for (size_t i = 0; i < static_cast<size_t>(im.width) * im.height; ++i)
      differ += std::memcmp(&px[i * 9], &im.rgba[i * 4], 16) != 0;
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(RegionRender, APartIsNotWrittenAsAnythingButEXR) {
  const std::string scene = showcase();
  vh::SceneOverrides ov;
  ov.use_loaded_modules = true;
  ov.region = vh::parse_region("0,0,4,4");
  ov.spp = 1;
  const vh::Scene s = vh::load_scene(scene, ov);
  const vh::Image im = vh::render(s, vh::RenderOptions{});
  std::string error;
  const std::string png = (dir_ / "part.png").string();
  EXPECT_FALSE(vh::write_render(png, im, s, &error));
  EXPECT_EQ(error, png + ": a part of the picture is written as EXR only");
  // The refusal must come before the layer files too, not just before the picture itself.
  EXPECT_FALSE(fs::exists(dir_ / "part.sky.png"));
  EXPECT_FALSE(fs::exists(png));
}

}  // namespace
