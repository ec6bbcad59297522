// The shader reference (share/vrelshaders.reference.json and the stand-ins'
// beside their declarations) against the declarations, the examples and the
// code's enums, and docs/shaders.md against the reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <utility>

#include "bitmap/vrel_Utility_Bitmap.h"
#include "fixture.h"
#include "lights/photometric.h"
#include "procedural/vrel_Tex_Bricks.h"
#include "procedural/vrel_Tex_Cellular.h"
#include "procedural/vrel_Tex_Gradient.h"
#include "procedural/vrel_Utility_Falloff.h"
#include "procedural/vrel_Utility_Noise.h"
#include "procedural/vrel_Utility_PatternGenerator.h"
#include "texspace/vrel_Utility_UVGenerator.h"
#include "utility/vrel_Utility_General.h"
#include "utility/vrel_Utility_MultiMixer.h"
#include "vrelhost/reference.h"
#include "vrelhost/suggest.h"

namespace {

namespace fs = std::filesystem;

// A declaration file paired with its reference: the two paths, kept for failure messages, and what
// was parsed from each. Pointers returned by `find` are used only while the catalog is alive.
struct Catalog {
  std::string mi, notes;
  vh::Declarations decls;
  vh::Reference ref;
};

// The reference's path is derived from the declaration's by `reference_for`, so a caller names
// just the .mi file, relative to the source tree.
Catalog load(const std::string& mi) {
  Catalog c;
  c.mi = vt::source_path(mi);
  c.notes = vh::reference_for(c.mi);
  c.decls.parse_file(c.mi);
  c.ref.parse_file(c.notes);
  return c;
}

// Both catalogs are loaded together because an entry in one may want a shader that is declared in
// the other.
std::vector<Catalog> catalogs() {
  std::vector<Catalog> out;
  out.push_back(load("share/vrelshaders.mi"));
  out.push_back(load("host/standins/vrel_standins.mi"));
  return out;
}

// A file that cannot be opened reads as an empty string, not as an error, so callers that care
// check for its existence first or see a mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An array is judged by its element type, so an array of integers needs a description just like a
// single integer does.
bool is_integer(const vh::Type& t) {
  const vh::Type& leaf = t.kind == vh::Kind::Array ? *t.element : t;
  return leaf.kind == vh::Kind::Integer;
}

bool is_tag(const vh::Type& t) {
  const vh::Type& leaf = t.kind == vh::Kind::Array ? *t.element : t;
  return leaf.kind == vh::Kind::Tag;
}

// Everything a shader's entry must agree with: its declaration, the
// examples, and the other shaders it names. Returns the faults, one a line.
std::string faults_of(const vh::ShaderDecl& d, const vh::ShaderNote& n,
                      const std::vector<Catalog>& all) {
  std::ostringstream out;
  // The two flags are equal when both texts are missing and also when both are present, so exactly
  // one of them must be given.
  if (n.example.empty() == n.no_example.empty())
    out << "needs either an example or the reason it has none (no_example)\n";
  if (!n.example.empty()) {
    const fs::path file = vt::source_path("examples/" + n.example + ".json");
    // The pattern allows white space around the colon and closes the quote after the name, so a
    // shader whose name merely begins with this one does not count as a use.
    const std::regex uses("\"shader\"\\s*:\\s*\"" + d.name + "\"");
    if (!fs::exists(file))
      out << "example " << file << " does not exist\n";
    else if (!std::regex_search(read_file(file), uses))
      out << "example " << file << " does not use it\n";
  }
  // Maps each parameter path to its type. The pointers refer to types held by the declaration,
  // which outlives this call.
  std::map<std::string, const vh::Type*> paths;
  for (const auto& [path, type] : vh::parameter_paths(d)) paths[path] = type;
  for (const auto& [path, p] : n.params) {
    auto it = paths.find(path);
    if (it == paths.end()) {
      out << "describes " << path << ", which is not a parameter\n";
      // Without a declared type none of the checks below can run for this path.
      continue;
    }
    const vh::Type& t = *it->second;
    if (!p.values.empty() && !is_integer(t)) out << path << ": values for a non-integer\n";
    if ((!p.wants.empty() || !p.role.empty()) && !is_tag(t))
      out << path << ": wants or role for a parameter that names no shader\n";
    for (const auto& w : p.wants) {
      // A wanted shader may come from any catalog, so one match anywhere is enough.
      bool declared = false;
      for (const auto& c : all) declared |= c.decls.find(w) != nullptr;
      if (!declared) out << path << ": wants " << w << ", which is not declared\n";
    }
  }
  // An integer is a mode, a selector, a switch or a number: which one, and
  // the names of a mode's values, is what the declaration cannot say.
  for (const auto& [path, type] : paths)
    if (is_integer(*type) && !n.params.count(path)) out << path << ": integer not described\n";
  return out.str();
}

// Checks both directions: each declared shader needs an entry that agrees with it, and each entry
// needs a declaration. `faults_of` gathers its findings into one text, so comparing that with an
// empty string shows all of a shader's faults in a single failure.
TEST(ShaderReference, DescribesEveryDeclaredShader) {
  const std::vector<Catalog> all = catalogs();
  for (const Catalog& c : all) {
    for (const auto& d : c.decls.shaders()) {
      const vh::ShaderNote* n = c.ref.find(d.name);
      if (!n) {
        ADD_FAILURE() << d.name << " is declared in " << c.mi << " but has no entry in " << c.notes;
        continue;
      }
      EXPECT_EQ(faults_of(d, *n, all), "") << d.name << " in " << c.notes;
    }
    for (const auto& [name, note] : c.ref.shaders())
      EXPECT_NE(c.decls.find(name), nullptr)
          << name << " is described but not declared in " << c.mi;
  }
}

// The names of an enum's enumerators from 0 to 63, read from the compiler's
// name of the template argument: an enumerator prints as its name, any
// other value as a cast ("(vrel::Comparison)9").
template <auto V>
constexpr std::string_view signature() {
  // The compiler writes the template argument into this text, as in "V = vrel::BlendMode::"
  // followed by the enumerator's name. That is how the names are read without a hand-written
  // table.
  return __PRETTY_FUNCTION__;
}

template <class E, int V>
std::optional<std::string> enumerator() {
  const std::string_view s = signature<static_cast<E>(V)>();
  // Skips the four characters of "V = ". The value then runs to a ';' or a ']', whichever comes
  // first, since compilers differ in what they print after it.
  const size_t start = s.find("V = ") + 4;
  const std::string_view v = s.substr(start, s.find_first_of(";]", start) - start);
  if (v.empty() || v.front() == '(') return std::nullopt;
  // Keeps what follows the last "::", which drops the namespace and, for a scoped enum, the enum's
  // own name.
  const size_t colon = v.rfind("::");
  return std::string(colon == std::string_view::npos ? v : v.substr(colon + 2));
}

template <class E, int... V>
std::map<int64_t, std::string> enumerators(std::integer_sequence<int, V...>) {
  // The fold tries each V in turn and stores just those that have a name, so gaps in the numbering
  // leave no entry in the map.
  std::map<int64_t, std::string> out;
  ((enumerator<E, V>() ? void(out[V] = *enumerator<E, V>()) : void()), ...);
  return out;
}

struct CodeEnum {
  const char* name;  // as the reference's "enum" names it
  std::map<int64_t, std::string> values;
  const char* prefix;  // dropped from unscoped enumerators ("kAxis")
};

template <class E>
CodeEnum code_enum(const char* name, const char* prefix = "") {
  // The sequence tries 0 to 63; an enumerator outside that range would not be seen by the test.
  return {name, enumerators<E>(std::make_integer_sequence<int, 64>()), prefix};
}

// Lower-case letters and digits: "PointOnly" and "point only" compare equal.
std::string folded(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Follows each parameter whose entry names an enum to that enum in `code`, then requires a
// matching name in the reference for each enumerator found. The check runs from code to reference,
// so an extra value in the reference is not reported here.
TEST(ShaderReference, ModeNamesAreTheCodesEnumerators) {
  const std::vector<CodeEnum> code = {
      code_enum<vrel::BlendMode>("BlendMode"),
      code_enum<vrel::RangeMode>("RangeMode"),
      code_enum<vrel::VectorOperation>("VectorOperation"),
      code_enum<vrel::Comparison>("Comparison"),
      code_enum<vrel::StateVector>("StateVector"),
      code_enum<vrel::StateAccess>("StateAccess"),
      code_enum<vrel::LayerBlendMode>("LayerBlendMode"),
      code_enum<vrel::Filtering>("Filtering"),
      code_enum<vrel::AlphaSource>("AlphaSource"),
      code_enum<vrel::SequenceEnd>("SequenceEnd"),
      code_enum<vrel::FalloffType>("FalloffType"),
      code_enum<vrel::FalloffDirection>("FalloffDirection"),
      code_enum<vrel::BrickModify>("BrickModify"),
      code_enum<vrel::GradientType>("GradientType"),
      code_enum<vrel::KeyInterpolation>("KeyInterpolation"),
      code_enum<vrel::GradientNoiseType>("GradientNoiseType"),
      code_enum<vrel::PatternType>("PatternType"),
      code_enum<vrel::SurfaceMapping>("SurfaceMapping", "kSurface"),
      code_enum<vrel::AxisPlane>("AxisPlane", "kAxis"),
      code_enum<vrel::EnvironmentType>("EnvironmentType", "kEnv"),
      code_enum<vrel::NoiseType>("NoiseType"),
      code_enum<vrel::CellType>("CellType"),
      code_enum<vrel::photometric::Distribution>("photometric::Distribution"),
  };
  // Counts how often each enum is named, so the last loop can report a listed enum that no entry
  // refers to.
  std::map<std::string, int> used;
  for (const Catalog& c : catalogs())
    for (const auto& [shader, note] : c.ref.shaders())
      for (const auto& [path, p] : note.params) {
        if (p.enum_name.empty()) continue;
        const CodeEnum* e = nullptr;
        for (const auto& ce : code)
          if (p.enum_name == ce.name) e = &ce;
        if (!e) {
          ADD_FAILURE() << shader << "." << path << ": no enum " << p.enum_name
                        << " in this test's list of the code's enums";
          continue;
        }
        ++used[e->name];
        // An empty map would let the loop below pass without comparing anything, for instance if
        // the compiler's text no longer had the expected form.
        ASSERT_FALSE(e->values.empty()) << e->name << ": no enumerators read";
        for (const auto& [value, name] : e->values) {
          std::string_view bare = name;
          // Searching backwards from position 0 is a test for "starts with". An empty prefix
          // matches and removes nothing, so scoped enums need no special case.
          if (bare.rfind(e->prefix, 0) == 0) bare.remove_prefix(std::string_view(e->prefix).size());
          auto it = p.values.find(value);
          if (it == p.values.end()) {
            ADD_FAILURE() << shader << "." << path << ": " << e->name << "::" << name << " = "
                          << value << " has no name in the reference";
            continue;
          }
          // The reference's name is the enumerator's, before any ": explanation".
          const std::string described = it->second.substr(0, it->second.find(':'));
          // The text is cut at its first colon, or kept whole if it has none, and both sides are
          // folded: "point only: ..." becomes "pointonly", equal to PointOnly.
          EXPECT_EQ(folded(described), folded(bare))
              << shader << "." << path << " value " << value << ": the code calls it " << name;
        }
      }
  for (const auto& ce : code) EXPECT_GT(used[ce.name], 0) << ce.name << " is named by no entry";
}

TEST(ShaderReference, DocsShadersIsMadeFromTheReference) {
  const Catalog c = load("share/vrelshaders.mi");
  std::istringstream file(read_file(vt::source_path("docs/shaders.md")));
  std::istringstream made(vh::reference_markdown(c.decls, c.ref, "Shader reference"));
  // Runs until both texts are used up. When one ends early its string stays empty, so a further
  // non-empty line in the other is reported as a difference.
  for (int line = 1; file || made; ++line) {
    std::string a, b;
    std::getline(file, a);
    std::getline(made, b);
    // The assertion stops at the first difference; one inserted line would otherwise make nearly
    // every later line fail too.
    ASSERT_EQ(a, b) << "docs/shaders.md:" << line
                    << " differs from the reference: run ninja -C build update-shader-docs";
  }
}

// Each message starts with the file name passed to `parse_text`, then the path of keys down to the
// fault, such as s.params.m.values.one, then what is wrong there.
TEST(ShaderReference, MalformedEntriesNameThePlace) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"s": {"family": "textures", "about": "x"}})",
       "f.json: s.family: unknown family \"textures\" (did you mean \"texture\"?)"},
      {R"({"s": {"family": "texture"}})", "f.json: s.about: missing"},
      {R"({"s": {"family": "texture", "about": "x", "exmple": "a"}})",
       "f.json: s.exmple: unknown key (did you mean \"example\"?)"},
      {R"({"s": {"family": "texture", "about": "x", "params": {"m": {"values": {"one": "a"}}}}})",
       "f.json: s.params.m.values.one: expected a 32-bit integer as the key"},
      {R"({"s": {"family": "texture", "about": "x", "params": {"m": {"values": {"1": 2}}}}})",
       "f.json: s.params.m.values.1: expected a text"},
      {R"({"s": {"family": "texture", "about": "x", "params": {"m": {"role": "lamp"}}}})",
       "f.json: s.params.m.role: unknown role \"lamp\""},
      {R"({"s": {"family": "texture", "about": "x", "params": {"m": {"other": "y"}}}})",
       "f.json: s.params.m: expected \"about\" or \"values\""},
      {R"(["s"])", "f.json: expected an object of shaders"},
  };
  for (const auto& c : cases) {
    // A fresh reference for each case keeps anything stored before a fault from reaching the next
    // one.
    vh::Reference ref;
    try {
      ref.parse_text(c.text, "f.json");
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const vh::InputError& e) {
      // The expected text must be at the start of the message, so the message may go on after it.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// The close names differ by a missing letter, two swapped letters or just case. "lights" is as
// long as "lens" is short of it and too far from every key, and an empty name suggests nothing,
// though "lens" is only four letters away.
TEST(ClosestName, SuggestsANameOnlyWhenItIsClose) {
  const std::vector<std::string> keys = {"camera", "shaders", "objects", "options", "lens"};
  const struct {
    const char* name;
    const char* closest;
  } cases[] = {
      {"camra", "camera"}, {"Camera", "camera"}, {"shdaers", "shaders"}, {"object", "objects"},
      {"len", "lens"},     {"lights", ""},       {"zzzzzz", ""},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vh::closest_name(c.name, keys), c.closest) << c.name;
  // The hint begins with a space so that it can be appended directly to a message; without a close
  // name it is empty and the message stays as it was.
  EXPECT_EQ(vh::did_you_mean("camra", keys), " (did you mean \"camera\"?)");
  EXPECT_EQ(vh::did_you_mean("root", keys), "");
}

}  // namespace
