// What a connection may join, checked when a network or scene is linked:
// attached parameters read results of their own type, shaders fill only the
// roles their declarations allow, shader parameters take the shaders their
// reference entries name.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "vrelhost/scene_file.h"

namespace {

using vh::json;
namespace fs = std::filesystem;

// Each test hands a small network to link and compares the returned text with the expected
// message. An empty string stands for success, so one comparison covers accepted and refused
// connections alike, and a refusal with the wrong wording fails too.
class ConnectionsTest : public vt::HostTest {
 protected:
  void SetUp() override {
    vt::load_standins();
    vt::HostTest::SetUp();
  }
  // The message linking the instances gives, or "" when they link.
  std::string link(const json& instances) {
    // Adding the instances sits inside the try as well, so an InputError raised there is returned
    // just like one from linking. Instances added before the error stay in the runtime, which is
    // why callers clear the scene before the next call.
    try {
      // An entry is a triple of name, shader and parameters, with the name passed again as the
      // last argument. Entries go in as listed, so the cases put a source before the "x" that
      // reads it.
      for (const auto& i : instances) rt().add_instance(i[0], i[1], i[2], i[0]);
      rt().link();
      return "";
    } catch (const vh::InputError& e) {
      return e.what();
    }
  }
};

// Each case joins a source to one parameter of "x". A leading "=" attaches a result:
// "=rec.field_0" picks one field, "=rec" the whole record.
TEST_F(ConnectionsTest, AttachedParametersReadResultsOfTheirType) {
  // The record serves several cases because its fields differ in type: field_0 is a scalar,
  // field_7 a shader and field_15 a colour.
  const json record = {"rec", "vrel_Shd_Ceramic_trelk", json::object()};
  // A colour may feed a narrower parameter, a scalar from its red or a vector from its rgb. The
  // reverse is refused: a vector does not fill a colour.
  const json colour = {"col", "vrel_Utility_ColorPassThrough", json::object()};
  const json vector = {"vec", "vrel_Utility_VectorState", json::object()};
  // An integer is accepted for a boolean and for a shader parameter, but not for a scalar; there
  // is no numeric conversion on attachment.
  const json integer = {"int", "vrel_Utility_IntState", json::object()};
  const struct {
    const char* what;
    json instances;
    const char* message;  // "" links
  } cases[] = {
      {"a colour field as a colour",
       {record, {"x", "vrel_Utility_ColorPassThrough", {{"color", "=rec.field_15"}}}},
       ""},
      {"a scalar field as a colour",
       {record, {"x", "vrel_Utility_ColorPassThrough", {{"color", "=rec.field_0"}}}},
       "x.params.color: \"=rec.field_0\" gives a scalar, but the parameter is a color"},
      {"a whole record as a colour",
       {record, {"x", "vrel_Utility_ColorPassThrough", {{"color", "=rec"}}}},
       "x.params.color: \"=rec\" gives a struct (92 bytes) starting with a scalar, but the "
       "parameter is a color"},
      {"a colour's red as a scalar",
       {colour, {"x", "vrel_Utility_ScalarState", {{"value", "=col"}}}},
       ""},
      {"a colour's rgb as a vector",
       {colour, {"x", "vrel_Utility_VectorState", {{"value", "=col"}}}},
       ""},
      {"a vector as a colour",
       {vector, {"x", "vrel_Utility_ColorPassThrough", {{"color", "=vec"}}}},
       "x.params.color: \"=vec\" gives a vector, but the parameter is a color"},
      {"an integer as a scalar",
       {integer, {"x", "vrel_Utility_ScalarState", {{"value", "=int"}}}},
       "x.params.value: \"=int\" gives an integer, but the parameter is a scalar"},
      {"an integer as a boolean",
       {integer, {"x", "vrel_Utility_Bool_to_Int", {{"value", "=int"}}}},
       ""},
      {"an integer as a computed tag",
       {integer, {"x", "vrel_Utility_Switch8Shader", {{"shader_0", "=int"}}}},
       ""},
      {"a record's bump shader as a shader",
       {record, {"x", "vrel_Utility_Switch8Shader", {{"shader_0", "=rec.field_7"}}}},
       ""},
      {"a scalar field as a shader",
       {record, {"x", "vrel_Utility_Switch8Shader", {{"shader_0", "=rec.field_0"}}}},
       "x.params.shader_0: \"=rec.field_0\" gives a scalar, but the parameter is a shader"},
  };
  for (const auto& c : cases) {
    // The cases reuse names such as "rec" and "x", so each must start from an empty scene.
    rt().clear_scene();
    EXPECT_EQ(link(c.instances), c.message) << c.what;
  }
}

// Two rules are covered: coordinates accepts one particular shader by name, while the other
// parameters go by the kind a shader is declared as.
TEST_F(ConnectionsTest, ShaderParametersTakeShadersThatCanFillThem) {
  const json uv = {"uv", "vrel_base_UVGenerator", json::object()};
  const json tex = {"tex", "vrel_Tex_Checker", json::object()};
  // The same lamp is refused as map1 and accepted as fallback_light, so the outcome depends on the
  // parameter and not on the shader alone.
  const json lamp = {"lamp", "vrel_standin_point_light", json::object()};
  const json lens = {"lens", "to_bw", json::object()};
  // For a list parameter the message carries the element's index, as in sky_lights[0].
  const struct {
    const char* what;
    json instances;
    const char* message;
  } cases[] = {
      {"the UV generator as coordinates",
       {uv, {"x", "vrel_Tex_Checker", {{"coordinates", "uv"}}}},
       ""},
      {"a texture as coordinates",
       {tex, {"x", "vrel_Tex_Checker", {{"coordinates", "tex"}}}},
       "x.params.coordinates: \"tex\" (vrel_Tex_Checker) cannot fill coordinates of "
       "vrel_Tex_Checker, which takes vrel_base_UVGenerator"},
      {"a texture as a texture", {tex, {"x", "vrel_Tex_Checker", {{"map1", "tex"}}}}, ""},
      {"a light as a texture",
       {lamp, {"x", "vrel_Tex_Checker", {{"map1", "lamp"}}}},
       "x.params.map1: \"lamp\" (vrel_standin_point_light) is declared as a light shader, not a "
       "shader that another shader calls"},
      {"a lens as a texture",
       {lens, {"x", "vrel_Utility_ColorShaderSwitcher", {{"shader", "lens"}}}},
       "x.params.shader: \"lens\" (to_bw) is declared as a lens shader, not a shader "
       "that another shader calls"},
      {"a light where a light is called",
       {lamp, {"x", "vrel_SS_Environment", {{"fallback_light", "lamp"}}}},
       ""},
      {"a texture where a light is called",
       {tex, {"x", "vrel_SS_Environment", {{"fallback_light", "tex"}}}},
       "x.params.fallback_light: \"tex\" (vrel_Tex_Checker) is declared as a texture shader, not "
       "a light shader"},
      {"a texture as a light",
       {tex, {"x", "vrel_SS_Environment", {{"sky_lights", {"tex"}}}}},
       "x.params.sky_lights[0]: \"tex\" (vrel_Tex_Checker) is declared as a texture shader, not "
       "a light shader"},
  };
  for (const auto& c : cases) {
    rt().clear_scene();
    EXPECT_EQ(link(c.instances), c.message) << c.what;
  }
}

// The renderer's own roles, in scene files.
class SceneRolesTest : public ConnectionsTest {
 protected:
  void SetUp() override {
    ConnectionsTest::SetUp();
    // The process id keeps test processes running at the same time from overwriting each other's
    // scene.json.
    dir_ = fs::path(::testing::TempDir()) / ("vrel_roles_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ConnectionsTest::TearDown();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so leftover files cannot
    // fail a test.
    fs::remove_all(dir_, ignored);
  }
  // The message loading the scene gives, or "" when it loads.
  std::string load(const json& doc) {
    const std::string path = (dir_ / "scene.json").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_scene reads it. Opening it also truncates the previous case's document.
    std::ofstream(path) << doc.dump();
    vh::SceneOverrides ov;
    ov.use_loaded_modules = true;
    try {
      vh::load_scene(path, ov);
      return "";
    } catch (const vh::InputError& e) {
      const std::string what = e.what();
      // Cuts through the first ": " only, so "<path>: lens[0]: ..." becomes "lens[0]: ...". This
      // relies on the path containing no ": " of its own.
      return what.substr(what.find(": ") + 2);  // without the file's name
    }
  }
  fs::path dir_;
};

TEST_F(SceneRolesTest, ShadersFillOnlyTheRolesTheirDeclarationsAllow) {
  // The arguments are names from the shaders list below, one for each role, so a case can put any
  // of the four shaders in any role.
  const auto scene = [](const char* surface, const char* light, const char* lens,
                        const char* environment) {
    // The innermost pairs become JSON objects and the braces around them arrays. The lens is a
    // list too, hence lens[0] in its message, while environment is a single name.
    return json{{"shaders",
                 {{{"name", "paint"}, {"shader", "vrel_standin_material"}},
                  {{"name", "lamp"}, {"shader", "vrel_standin_point_light"}},
                  {{"name", "grey"}, {"shader", "to_bw"}},
                  {{"name", "sky"}, {"shader", "vrel_Utility_ColorPassThrough"}}}},
                {"materials", {{{"name", "m"}, {"surface", surface}}}},
                {"lights", {{{"name", "key"}, {"shader", light}, {"position", {0, 5, 0}}}}},
                {"objects", {{{"type", "sphere"}, {"material", "m"}}}},
                {"lens", {lens}},
                {"environment", environment}};
  };
  // The first case fills every role correctly. Each later one swaps a single role, so the expected
  // message can only come from that swap.
  const struct {
    json doc;
    const char* message;
  } cases[] = {
      {scene("paint", "lamp", "grey", "sky"), ""},
      {scene("lamp", "lamp", "grey", "sky"),
       "materials[0].surface: \"lamp\" (vrel_standin_point_light) is declared as a light shader, "
       "not a surface shader"},
      {scene("paint", "sky", "grey", "sky"),
       "lights[0].shader: \"sky\" (vrel_Utility_ColorPassThrough) is declared as a texture "
       "shader, not a light shader"},
      {scene("paint", "lamp", "paint", "sky"),
       "lens[0]: \"paint\" (vrel_standin_material) is declared as a material or shadow shader, "
       "not a lens shader"},
      {scene("paint", "lamp", "grey", "grey"),
       "environment: \"grey\" (to_bw) is declared as a lens shader, not an "
       "environment shader"},
  };
  // The dumped document identifies a failing case, since these cases have no description.
  for (const auto& c : cases) EXPECT_EQ(load(c.doc), c.message) << c.doc.dump();
}

}  // namespace
