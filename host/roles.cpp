/*
 * Decides whether a shader may be used in a given place, and throws InputError naming that place
 * when it may not. One table ties each role to its word, its printed name and the `apply` words
 * that fit it; the role checks and the word lookups all read it. check_parameter_shader takes the
 * role from the caller's reference note, passes it to check_role, and then applies the note's list
 * of wanted shaders. check_attachment is separate: it compares only the layouts of a parameter and
 * of the result it is to be read from.
 */
#include "vrelhost/roles.h"

#include <algorithm>
#include <vector>

#include "vrelhost/reference.h"

namespace vh {

namespace {

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

struct RoleInfo {
  Role role;
  const char* word;  // as reference files name it
  const char* name;
  // The `apply` words of shaders that can take the role; null: any shader
  // that is not only a light or a lens.
  std::vector<const char*> words;
};

const std::vector<RoleInfo>& roles() {
  // The order matters: info() falls back to the first row, and role_words() lists the words in
  // this order.
  static const std::vector<RoleInfo> table = {
      {Role::Surface, "surface", "a surface shader", {"material", "texture"}},
      {Role::Shadow, "shadow", "a shadow shader", {"shadow", "material", "texture"}},
      {Role::Environment, "environment", "an environment shader", {"environment", "texture"}},
      {Role::Volume, "volume", "a volume shader", {"volume", "material", "texture"}},
      {Role::Photon, "photon", "a photon shader", {"photon", "material", "texture"}},
      {Role::PhotonVolume,
       "photonvol",
       "a photon volume shader",
       {"photonvol", "volume", "material", "texture"}},
      {Role::Displacement, "displacement", "a displacement shader", {"displace", "texture"}},
      {Role::Contour, "contour", "a contour shader", {"contour"}},
      {Role::Lightmap, "lightmap", "a lightmap shader", {"lightmap"}},
      {Role::Lens, "lens", "a lens shader", {"lens"}},
      {Role::Light, "light", "a light shader", {"light"}},
      {Role::Texture, "texture", "a shader that another shader calls", {}},
      {Role::Element, "element", "an element shader", {}},
  };
  return table;
}

const RoleInfo& info(Role role) {
  for (const auto& r : roles())
    if (r.role == role) return r;
  return roles().front();
}

// One matching word is enough. With an empty r.words, a shader declared "light" and "material"
// passes through "material", while one declared only "light" fails.
bool fits_role(const ShaderDecl& d, const RoleInfo& r) {
  if (d.apply.empty()) return true;  // the declaration does not say
  for (const auto& word : d.apply) {
    if (r.words.empty() && word != "light" && word != "lens") return true;
    for (const char* w : r.words)
      if (word == w) return true;
  }
  return false;
}

// "a light shader", "a material or shadow shader".
std::string declared_kind(const ShaderDecl& d) {
  std::string words;
  // Three words come out as "a, b or c": the comma goes before each middle word and "or" before
  // the last.
  for (size_t i = 0; i < d.apply.size(); ++i)
    words += (i == 0 ? "" : (i + 1 == d.apply.size() ? " or " : ", ")) + d.apply[i];
  return with_article(words + " shader");
}

// The leaves of a type, front to back (an array counts as its start word).
void leaves(const Type& t, std::vector<const Type*>& out) {
  // Nested structs are flattened, and a struct without members adds nothing.
  if (t.kind == Kind::Struct) {
    for (const auto& m : t.members) leaves(m.second, out);
    return;
  }
  out.push_back(&t);
}

bool is_float(Kind k) {
  return k == Kind::Scalar || k == Kind::Vector || k == Kind::Color || k == Kind::Matrix;
}

// A parameter leaf read from the front of a source leaf.
bool leaf_reads(const Type& param, const Type& source) {
  if (param.kind == source.kind) return true;
  // A narrower float type reads the front of a wider one: a vector (12 bytes) can read a color (16
  // bytes), but not the reverse. A matrix pairs only with a matrix, and floats never pair with
  // integers.
  if (is_float(param.kind) && is_float(source.kind))
    return param.kind != Kind::Matrix && source.kind != Kind::Matrix &&
           param.size() <= source.size();
  // A tag may be computed: an integer result read as a reference.
  if (param.kind == Kind::Tag) return source.kind == Kind::Integer;
  const auto integral = [](Kind k) { return k == Kind::Integer || k == Kind::Boolean; };
  return integral(param.kind) && integral(source.kind);
}

std::string described_type(const Type& t) {
  if (t.kind == Kind::Struct)
    return "a struct (" + std::to_string(t.size()) + " bytes)" +
           (t.members.empty() ? "" : " starting with " + described_type(t.members[0].second));
  return with_article(type_name(t));
}

}  // namespace

std::string role_name(Role role) { return info(role).name; }

void check_role(const Instance& callee, Role role, const std::string& place) {
  const RoleInfo& r = info(role);
  // Size is checked before kind, so a result too large for a color is refused even where the
  // declared kind fits.
  Runtime::check_result_fits(callee, kCalledResultBytes,
                             "the color (16 bytes) " + std::string(r.name) + " fills", place);
  if (fits_role(*callee.decl, r)) return;
  bad(place, "\"" + callee.name + "\" (" + callee.decl->name + ") is declared as " +
                 declared_kind(*callee.decl) + ", not " + r.name);
}

// Leaves *role untouched when the word is unknown; check_parameter_shader relies on that to keep
// its default.
bool parse_role(const std::string& word, Role* role) {
  for (const auto& r : roles())
    if (word == r.word) {
      *role = r.role;
      return true;
    }
  return false;
}

std::vector<std::string> role_words() {
  std::vector<std::string> out;
  for (const auto& r : roles()) out.push_back(r.word);
  return out;
}

void check_parameter_shader(const Instance& caller, const std::string& path, const Instance& callee,
                            const std::string& place) {
  const Reference& ref = Runtime::get().reference();
  const ShaderNote* note = ref.find(caller.decl->name);
  const ParamNote* param = nullptr;
  if (note)
    if (auto it = note->params.find(path); it != note->params.end()) param = &it->second;
  // Without a note, or with a note that gives no known role, the parameter takes a shader that
  // another shader calls.
  Role role = Role::Texture;
  if (param && !param->role.empty()) parse_role(param->role, &role);
  check_role(callee, role, place);
  // The list of wanted shaders binds only callees that the reference itself describes; a shader
  // without a note there passes on its role alone.
  if (!param || param->wants.empty() || !ref.find(callee.decl->name)) return;
  const auto& wants = param->wants;
  if (std::find(wants.begin(), wants.end(), callee.decl->name) != wants.end()) return;
  std::string list;
  for (size_t i = 0; i < wants.size(); ++i)
    list += (i == 0 ? "" : (i + 1 == wants.size() ? " or " : ", ")) + wants[i];
  bad(place, "\"" + callee.name + "\" (" + callee.decl->name + ") cannot fill " + path + " of " +
                 caller.decl->name + ", which takes " + list);
}

void check_attachment(const Type& param, const Type& source, const std::string& reference,
                      const std::string& place) {
  std::vector<const Type*> want, have;
  leaves(param, want);
  leaves(source, have);
  // The source may have more leaves than the parameter; the surplus at its end is not compared.
  bool ok = !have.empty() && want.size() <= have.size();
  if (ok && param.kind != Kind::Struct) {
    ok = leaf_reads(param, *have[0]);
  } else {
    // Struct leaves of different kinds must also agree in size, since a narrower leaf would shift
    // all those after it. A scalar can read the front of a lone vector, but inside a struct 4
    // bytes against 12 is refused.
    for (size_t i = 0; ok && i < want.size(); ++i)
      ok = want[i]->kind == have[i]->kind ||
           (leaf_reads(*want[i], *have[i]) && want[i]->size() == have[i]->size());
  }
  if (ok) return;
  bad(place, "\"" + reference + "\" gives " + described_type(source) + ", but the parameter is " +
                 described_type(param));
}

}  // namespace vh
