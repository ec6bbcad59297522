// Every declared shader's parameters and result, field by field, against the
// description written next to its C++ struct: name, kind, offset, array form
// and struct members. A shader declared without a description, or described
// without a declaration, fails too.
#include <map>
#include <sstream>

#include "fixture.h"
#include "frame/shader_fields.h"
#include "vrelhost/decl.h"

// Bounds of the section the descriptions are registered in; the test links
// the module's objects whole, so every description is there.
extern "C" const vrel::ShaderFields* const __start_vrel_shader_fields[];
// Linkers of the GNU kind define these two symbols for a section whose name is a valid C
// identifier. This one lies just past the last pointer, so it ends the walk and is not read.
extern "C" const vrel::ShaderFields* const __stop_vrel_shader_fields[];

namespace {

using vrel::FieldKind;

// The words have to be spelled as vh::kind_name spells them, because the two sides are compared as
// text.
const char* kind_word(FieldKind k) {
  switch (k) {
    case FieldKind::Boolean: return "boolean";
    case FieldKind::Integer: return "integer";
    case FieldKind::Scalar: return "scalar";
    case FieldKind::Vector: return "vector";
    case FieldKind::Color: return "color";
    case FieldKind::Matrix: return "matrix";
    case FieldKind::Tag: return "tag";
    case FieldKind::Struct: return "struct";
    case FieldKind::Array: return "array";
  }
  return "?";
}

// Bytes of a value whose kind alone settles its size: three floats for a vector, four for a color,
// sixteen for a matrix, otherwise one 4-byte word. A struct falls to 4 as well, which
// description_of replaces with the real size.
size_t kind_size(FieldKind k) {
  switch (k) {
    case FieldKind::Vector: return 12;
    case FieldKind::Color: return 16;
    case FieldKind::Matrix: return 64;
    default: return 4;
  }
}

// One line per field, "name kind @offset", nested members indented: the
// form both sides are brought to before they are compared.
using Lines = std::vector<std::string>;

// Writes the field's own line, then recurses into struct members. A struct at offset 16 holding a
// vector and an integer gives its own line @16, then the vector @16 and the integer @28.
void declared_lines(const std::string& name, const vh::Type& t, size_t offset,
                    const std::string& indent, Lines& out) {
  std::ostringstream s;
  s << indent << name << " " << vh::kind_name(t.kind);
  if (t.kind == vh::Kind::Array) s << " of " << vh::kind_name(t.element->kind);
  s << " @" << offset;
  out.push_back(s.str());
  const vh::Type* members = t.kind == vh::Kind::Array ? t.element.get() : &t;
  if (members->kind != vh::Kind::Struct) return;
  // Members of an array's element count from the start of one element, so they restart at 0.
  // described_lines does the same, and the two must change together.
  size_t at = t.kind == vh::Kind::Array ? 0 : offset;
  for (const auto& [member, type] : members->members) {
    declared_lines(member, type, at, indent + "  ", out);
    // Declared members follow one another at the sum of the sizes before them, so padding between
    // the C++ members shows up as a different offset.
    at += type.size();
  }
}

// A FieldDesc's offset counts from the struct that holds it, and base adds that struct's own
// position: 12 within a struct at 16 is printed @28.
void described_lines(const vrel::FieldList& list, size_t base, const std::string& indent,
                     Lines& out) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const vrel::FieldDesc& f = list.fields[i];
    const size_t offset = base + f.offset;
    std::ostringstream s;
    s << indent << f.name << " " << kind_word(f.kind);
    if (f.kind == FieldKind::Array) s << " of " << kind_word(f.element);
    s << " @" << offset;
    out.push_back(s.str());
    if (f.members)
      described_lines(*f.members, f.kind == FieldKind::Array ? 0 : offset, indent + "  ", out);
  }
}

// A record has one letter per member, and a member is named by the word it starts at, not by its
// position. Prefix "p" with kinds "vs" gives p0 vector @0 and p3 scalar @12, since the vector
// fills words 0 to 2.
void record_lines(const vrel::RecordLayout& r, Lines& out) {
  int word = 0;
  for (const char* k = r.kinds; *k; ++k) {
    const FieldKind kind = *k == 's'   ? FieldKind::Scalar
                           : *k == 'i' ? FieldKind::Integer
                           : *k == 'b' ? FieldKind::Boolean
                           : *k == 't' ? FieldKind::Tag
                           : *k == 'v' ? FieldKind::Vector
                           : *k == 'c' ? FieldKind::Color
                                       : FieldKind::Struct;  // no such letter: never declared
    out.push_back("  " + std::string(r.prefix) + std::to_string(word) + " " + kind_word(kind) +
                  " @" + std::to_string(4 * word));
    word += static_cast<int>(kind_size(kind) / 4);
  }
}

// The byte counts in the heading lines catch a difference in total size, such as padding at the
// end of a struct, even when the field lines agree.
Lines declaration_of(const vh::ShaderDecl& d) {
  Lines out{"parameters: " + std::to_string(d.block_size) + " bytes"};
  for (const auto& p : d.params) declared_lines(p.name, p.type, p.offset, "  ", out);
  out.push_back("result: " + std::string(vh::kind_name(d.result.kind)) + ", " +
                std::to_string(d.result_size) + " bytes");
  if (d.result.kind == vh::Kind::Struct) {
    size_t at = 0;
    for (const auto& [member, type] : d.result.members) {
      declared_lines(member, type, at, "  ", out);
      at += type.size();
    }
  }
  return out;
}

Lines description_of(const vrel::ShaderFields& s) {
  Lines out{"parameters: " + std::to_string(s.params->size) + " bytes"};
  described_lines(*s.params, 0, "  ", out);
  const vrel::ResultDesc& r = s.result;
  // The kind's size is a starting value; a field list or a record replaces it. For kProbe's result
  // the list gives 16, where the kind alone would give 4.
  size_t bytes = kind_size(r.kind);
  if (r.fields) bytes = r.fields->size;
  if (r.record) bytes = 4 * static_cast<size_t>(vrel::record_words(r.record->kinds));
  out.push_back("result: " + std::string(kind_word(r.kind)) + ", " + std::to_string(bytes) +
                " bytes");
  if (r.fields) described_lines(*r.fields, 0, "  ", out);
  if (r.record) record_lines(*r.record, out);
  return out;
}

// The lines that differ, as "declared | described", or nothing.
std::string mismatch(const Lines& declared, const Lines& described) {
  std::ostringstream s;
  // Lines are paired by position, so one missing line also shifts those after it against the wrong
  // partners. An empty result means agreement.
  const size_t n = std::max(declared.size(), described.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string a = i < declared.size() ? declared[i] : "(nothing)";
    const std::string b = i < described.size() ? described[i] : "(nothing)";
    if (a != b) s << "\n  declared  " << a << "\n  described " << b;
  }
  return s.str();
}

// emplace keeps the first entry under a name and returns false for a second, which is how a double
// description is noticed.
std::map<std::string, const vrel::ShaderFields*> registered() {
  std::map<std::string, const vrel::ShaderFields*> out;
  for (auto* p = __start_vrel_shader_fields; p != __stop_vrel_shader_fields; ++p)
    EXPECT_TRUE(out.emplace((*p)->shader, *p).second) << (*p)->shader << " is described twice";
  return out;
}

// Checked from both sides, because a loop over the declarations cannot notice a description that
// has no declaration, and the reverse.
TEST(Declarations, EveryShaderIsDeclaredAsItsStructsAreLaidOut) {
  vh::Declarations decls;
  decls.parse_file(vt::source_path("share/vrelshaders.mi"));
  ASSERT_FALSE(decls.shaders().empty());
  const auto described = registered();
  for (const auto& d : decls.shaders()) {
    auto it = described.find(d.name);
    if (it == described.end()) {
      ADD_FAILURE() << d.name << " is declared but has no field description";
      continue;
    }
    EXPECT_EQ(mismatch(declaration_of(d), description_of(*it->second)), "") << d.name;
  }
  for (const auto& [name, desc] : described)
    EXPECT_NE(decls.find(name), nullptr) << name << " is described but not declared";
}

// The comparison on its own: a small struct's description against its
// declaration, and against declarations that each get one thing wrong.
struct Probe {
  // The offsets are 0, 16, 20 and 24. The last three members form one array parameter, described
  // as the single field maps.
  VColor tint;
  float amount;
  VBool enabled;
  int32_t maps_start, maps_count;
  VTag maps_slot;
};
VREL_DESCRIBE(kProbeFields, Probe, VREL_FIELD(tint, Color), VREL_FIELD(amount, Scalar),
              VREL_FIELD(enabled, Boolean), VREL_ARRAY(maps, Tag));
struct ProbeResult {
  VVector uvw;
  int32_t hits;
};
VREL_DESCRIBE(kProbeResultFields, ProbeResult, VREL_FIELD(uvw, Vector), VREL_FIELD(hits, Integer));
// No pointer to this object is placed in the registered section here, so the test above does not
// look for a declaration of it.
constexpr vrel::ShaderFields kProbe{"probe", &kProbeFields, kProbeResultFields};

TEST(Declarations, ComparisonTellsEveryKindOfDifference) {
  const char* result = "struct { vector \"uvw\", integer \"hits\" }";
  struct Case {
    const char* what;
    std::string params;
    std::string result;
    bool matches;
  };
  // The first case is the control that has to match. Scalar or integer for the boolean leaves
  // offsets and sizes alone, so there the kind word makes the difference; the swapped pair moves
  // amount to 0 and tint to 4.
  const Case cases[] = {
      {"as laid out",
       "color \"tint\", scalar \"amount\", boolean \"enabled\", array shader \"maps\"", result,
       true},
      {"a swapped pair",
       "scalar \"amount\", color \"tint\", boolean \"enabled\", array shader \"maps\"", result,
       false},
      {"scalar for a boolean",
       "color \"tint\", scalar \"amount\", scalar \"enabled\", array shader \"maps\"", result,
       false},
      {"integer for a boolean",
       "color \"tint\", scalar \"amount\", integer \"enabled\", array shader \"maps\"", result,
       false},
      {"a single value for an array",
       "color \"tint\", scalar \"amount\", boolean \"enabled\", shader \"maps\"", result, false},
      {"another element kind",
       "color \"tint\", scalar \"amount\", boolean \"enabled\", array scalar \"maps\"", result,
       false},
      {"another name", "color \"tint\", scalar \"amount\", boolean \"on\", array shader \"maps\"",
       result, false},
      {"a field too many",
       "color \"tint\", scalar \"amount\", boolean \"enabled\", array shader \"maps\", integer "
       "\"x\"",
       result, false},
      {"a result member swapped",
       "color \"tint\", scalar \"amount\", boolean \"enabled\", array shader \"maps\"",
       "struct { integer \"hits\", vector \"uvw\" }", false},
      {"a plain result",
       "color \"tint\", scalar \"amount\", boolean \"enabled\", array shader \"maps\"", "vector",
       false},
  };
  for (const Case& c : cases) {
    vh::Declarations decls;
    decls.parse_text("declare shader " + c.result + " \"probe\" (" + c.params + ") end declare",
                     "probe.mi");
    const std::string diff = mismatch(declaration_of(decls.shaders()[0]), description_of(kProbe));
    EXPECT_EQ(diff.empty(), c.matches) << c.what << diff;
  }
}

}  // namespace
