#include "vrelhost/reference.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "vrelhost/network.h"
#include "vrelhost/roles.h"
#include "vrelhost/suggest.h"

namespace vh {

namespace fs = std::filesystem;

namespace {

struct FamilyName {
  Family family;
  const char* name;
};
constexpr FamilyName kFamilies[] = {
    {Family::Frame, "frame"},
    {Family::Texture, "texture"},
    {Family::Output, "output"},
    {Family::Coordinates, "coordinates"},
    {Family::Utility, "utility"},
    {Family::Bump, "bump"},
    {Family::SceneValue, "scene value"},
    {Family::Conversion, "conversion"},
    {Family::Material, "material"},
    {Family::Light, "light"},
    {Family::Environment, "environment"},
    {Family::Lens, "lens"},
    {Family::Element, "element"},
};

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

std::string text(const json& v, const std::string& place) {
  if (!v.is_string() || v.get<std::string>().empty()) bad(place, "expected a text");
  return v.get<std::string>();
}

void only_keys(const json& obj, const std::vector<std::string>& allowed, const std::string& place) {
  if (!obj.is_object()) bad(place, "expected an object");
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
      bad(place + "." + it.key(), "unknown key" + did_you_mean(it.key(), allowed));
}

ParamNote parse_param(const json& v, const std::string& place) {
  ParamNote p;
  if (v.is_string()) {
    p.about = text(v, place);
    return p;
  }
  only_keys(v, {"about", "values", "other", "enum", "wants", "role"}, place);
  if (v.contains("about")) p.about = text(v["about"], place + ".about");
  if (v.contains("other")) p.other = text(v["other"], place + ".other");
  if (v.contains("enum")) p.enum_name = text(v["enum"], place + ".enum");
  if (v.contains("role")) {
    p.role = text(v["role"], place + ".role");
    Role r;
    if (!parse_role(p.role, &r))
      bad(place + ".role", "unknown role \"" + p.role + "\"" + did_you_mean(p.role, role_words()));
  }
  if (v.contains("values")) {
    const json& vals = v["values"];
    if (!vals.is_object() || vals.empty())
      bad(place + ".values", "expected {\"0\": \"name\", ...}");
    for (auto it = vals.begin(); it != vals.end(); ++it) {
      const std::string where = place + ".values." + it.key();
      size_t used = 0;
      long long n = 0;
      try {
        n = std::stoll(it.key(), &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != it.key().size() || n < INT32_MIN || n > INT32_MAX)
        bad(where, "expected a 32-bit integer as the key");
      p.values[n] = text(it.value(), where);
    }
  }
  if (v.contains("wants")) {
    const json& w = v["wants"];
    if (!w.is_array() || w.empty()) bad(place + ".wants", "expected a list of shader names");
    for (size_t i = 0; i < w.size(); ++i)
      p.wants.push_back(text(w[i], place + ".wants[" + std::to_string(i) + "]"));
  }
  if (p.about.empty() && p.values.empty()) bad(place, "expected \"about\" or \"values\"");
  return p;
}

ShaderNote parse_shader(const json& v, const std::string& place) {
  only_keys(v, {"family", "about", "example", "no_example", "constant", "params", "fields"}, place);
  ShaderNote s;
  if (!v.contains("family")) bad(place + ".family", "missing");
  const std::string fam = text(v["family"], place + ".family");
  std::vector<std::string> names;
  bool found = false;
  for (const auto& f : kFamilies) {
    names.push_back(f.name);
    if (fam == f.name) {
      s.family = f.family;
      found = true;
    }
  }
  if (!found) bad(place + ".family", "unknown family \"" + fam + "\"" + did_you_mean(fam, names));
  if (!v.contains("about")) bad(place + ".about", "missing");
  s.about = text(v["about"], place + ".about");
  if (v.contains("example")) s.example = text(v["example"], place + ".example");
  if (v.contains("no_example")) s.no_example = text(v["no_example"], place + ".no_example");
  if (v.contains("constant")) s.constant = text(v["constant"], place + ".constant");
  if (v.contains("params")) {
    const json& ps = v["params"];
    if (!ps.is_object()) bad(place + ".params", "expected an object");
    for (auto it = ps.begin(); it != ps.end(); ++it)
      s.params[it.key()] = parse_param(it.value(), place + ".params." + it.key());
  }
  if (v.contains("fields")) {
    const json& fs = v["fields"];
    if (!fs.is_object()) bad(place + ".fields", "expected an object");
    for (auto it = fs.begin(); it != fs.end(); ++it)
      s.fields[it.key()] = text(it.value(), place + ".fields." + it.key());
  }
  return s;
}

std::string number(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

// The declared default, or what a parameter not given holds.
std::string default_text(const Type& t) {
  if (t.kind == Kind::Tag) return "none";
  if (t.kind == Kind::Array) return "empty";
  if (t.kind == Kind::Struct) return "";
  if (t.defaults.empty()) {
    const size_t words = t.size() / 4;
    std::string out;
    for (size_t i = 0; i < words; ++i) out += (i ? " 0" : "0");
    return out;
  }
  std::string out;
  for (size_t i = 0; i < t.defaults.size(); ++i) out += (i ? " " : "") + number(t.defaults[i]);
  return out;
}

// The names of a mode's values, "0 replace, 1 add; other: color1".
std::string values_text(const ParamNote& p, const char* between, const char* before_other) {
  std::string out;
  for (const auto& [value, name] : p.values)
    out += (out.empty() ? "" : between) + std::to_string(value) + " " + name;
  if (!p.other.empty()) out += before_other + std::string("other values: ") + p.other;
  return out;
}

const ParamNote* note_of(const ShaderNote* note, const std::string& path) {
  if (!note) return nullptr;
  auto it = note->params.find(path);
  return it == note->params.end() ? nullptr : &it->second;
}

void collect_paths(const std::string& prefix, const Type& t,
                   std::vector<std::pair<std::string, const Type*>>& out) {
  out.push_back({prefix, &t});
  const Type* members = t.kind == Kind::Array ? t.element.get() : &t;
  if (members->kind != Kind::Struct) return;
  for (const auto& [name, type] : members->members) collect_paths(prefix + "." + name, type, out);
}

std::string result_text(const ShaderDecl& d) {
  if (d.result.kind == Kind::Struct) return "struct (" + std::to_string(d.result_size) + " bytes)";
  return type_name(d.result);
}

}  // namespace

const char* family_name(Family f) {
  for (const auto& n : kFamilies)
    if (n.family == f) return n.name;
  return "?";
}

void Reference::parse_text(const std::string& body, const std::string& file) {
  json doc;
  try {
    doc = json::parse(body);
  } catch (const json::parse_error& e) {
    throw InputError(file + ": " + e.what());
  }
  parse(doc, file);
}

void Reference::parse_file(const std::string& path) { parse(read_json_file(path), path); }

void Reference::parse(const json& doc, const std::string& file) {
  if (!doc.is_object()) throw InputError(file + ": expected an object of shaders");
  try {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (shaders_.count(it.key())) bad(it.key(), "described twice");
      shaders_[it.key()] = parse_shader(it.value(), it.key());
    }
  } catch (const InputError& e) {
    throw InputError(file + ": " + e.what());
  }
}

const ShaderNote* Reference::find(const std::string& shader) const {
  auto it = shaders_.find(shader);
  return it == shaders_.end() ? nullptr : &it->second;
}

std::string reference_for(const std::string& declaration_path) {
  fs::path p(declaration_path);
  p.replace_extension(".reference.json");
  return p.string();
}

void read_module_reference(const std::string& module_path, Declarations* decls, Reference* ref) {
  const std::string mi = declarations_for(module_path);
  decls->parse_file(mi);
  const std::string notes = reference_for(mi);
  std::error_code ec;
  if (fs::exists(notes, ec)) ref->parse_file(notes);
}

std::string type_name(const Type& t) {
  switch (t.kind) {
    case Kind::Tag: return t.tag_kind;
    case Kind::Array: return "array " + type_name(*t.element);
    case Kind::Struct: return "struct";
    default: return kind_name(t.kind);
  }
}

std::string with_article(const std::string& noun) {
  const char c = noun.empty() ? 'x' : noun[0];
  return (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' ? "an " : "a ") + noun;
}

std::vector<std::pair<std::string, const Type*>> parameter_paths(const ShaderDecl& decl) {
  std::vector<std::pair<std::string, const Type*>> out;
  for (const auto& p : decl.params) collect_paths(p.name, p.type, out);
  return out;
}

std::string list_line(const ShaderDecl& decl, const ShaderNote* note) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-38s %-12s %-20s ", decl.name.c_str(),
                note ? family_name(note->family) : "-", result_text(decl).c_str());
  return buf + (note ? note->about : std::string()) + "\n";
}

std::string info_text(const ShaderDecl& d, const ShaderNote* note) {
  std::ostringstream out;
  out << d.name << " (" << (note ? family_name(note->family) : "not described") << ")\n";
  if (note) out << "  " << note->about << "\n";
  if (note && !note->example.empty()) out << "  example: examples/" << note->example << ".json\n";
  if (!d.apply.empty()) {
    out << "  used as:";
    for (size_t i = 0; i < d.apply.size(); ++i) out << (i ? ", " : " ") << d.apply[i];
    out << "\n";
  }
  out << "parameters:" << (d.params.empty() ? " none" : "") << "\n";
  size_t width = 0;
  const auto paths = parameter_paths(d);
  for (const auto& [path, type] : paths) width = std::max(width, path.size());
  for (const auto& [path, type] : paths) {
    const ParamNote* p = note_of(note, path);
    char buf[256];
    const std::string dflt = default_text(*type);
    std::snprintf(buf, sizeof buf, "  %-*s  %-16s%s%s", static_cast<int>(width), path.c_str(),
                  type_name(*type).c_str(), dflt.empty() ? "" : " default ", dflt.c_str());
    std::string line = buf;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
    const std::string indent(width + 4, ' ');
    if (p && !p->about.empty()) out << indent << p->about << "\n";
    if (p && !p->wants.empty()) {
      out << indent << "takes:";
      for (size_t i = 0; i < p->wants.size(); ++i) out << (i ? ", " : " ") << p->wants[i];
      out << "\n";
    }
    if (p && !p->values.empty())
      out << indent << values_text(*p, ("\n" + indent).c_str(), ("\n" + indent).c_str()) << "\n";
  }
  out << "result: " << result_text(d);
  if (note && !note->constant.empty()) out << ", always " << note->constant;
  out << "\n";
  if (d.result.kind == Kind::Struct) {
    size_t fw = 0;
    for (const auto& [name, type] : d.result.members) fw = std::max(fw, name.size());
    for (const auto& [name, type] : d.result.members) {
      std::string what;
      if (note)
        if (auto it = note->fields.find(name); it != note->fields.end()) what = it->second;
      char buf[256];
      std::snprintf(buf, sizeof buf, "  %-*s  %-8s", static_cast<int>(fw), name.c_str(),
                    type_name(type).c_str());
      std::string line = buf + (what.empty() ? "" : " " + what);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << "\n";
    }
  }
  return out.str();
}

namespace {

std::string anchor(const std::string& name) {
  std::string out;
  for (char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A table cell: no line breaks, no column bars.
std::string cell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string reference_markdown(const Declarations& decls, const Reference& ref,
                               const std::string& title) {
  std::ostringstream out;
  out << "# " << title << "\n\n";
  out << "Every shader of the module: what it is, its parameters with their types and\n"
         "defaults, the name of every value of its modes and selectors, and its result.\n"
         "`vrel-shade --list` and `vrel-shade --info SHADER` print the same. Made by\n"
         "`ninja -C build update-shader-docs` from `share/vrelshaders.mi` and\n"
         "`share/vrelshaders.reference.json`; do not edit it by hand.\n\n";
  out << "| shader | family | result | |\n|---|---|---|---|\n";
  for (const auto& d : decls.shaders()) {
    const ShaderNote* n = ref.find(d.name);
    out << "| [" << d.name << "](#" << anchor(d.name) << ") | " << (n ? family_name(n->family) : "")
        << " | " << result_text(d) << " | " << cell(n ? n->about : "") << " |\n";
  }
  for (const auto& d : decls.shaders()) {
    const ShaderNote* n = ref.find(d.name);
    out << "\n## " << d.name << "\n\n";
    if (n) {
      out << n->about << "\n\n";
      out << "Family: " << family_name(n->family) << ". Result: " << result_text(d);
      if (!n->constant.empty()) out << ", always " << n->constant;
      out << ".";
      if (!n->example.empty())
        out << " Example: [examples/" << n->example << ".json](../examples/" << n->example
            << ".json).";
      out << "\n\n";
    }
    if (!d.params.empty()) {
      out << "| parameter | type | default | |\n|---|---|---|---|\n";
      for (const auto& [path, type] : parameter_paths(d)) {
        const ParamNote* p = note_of(n, path);
        std::string what = p ? p->about : "";
        if (p && !p->wants.empty()) {
          std::string takes;
          for (const auto& w : p->wants) takes += (takes.empty() ? "" : ", ") + ("`" + w + "`");
          what += (what.empty() ? "" : "; ") + ("takes " + takes);
        }
        if (p && !p->values.empty())
          what += (what.empty() ? "" : ": ") + values_text(*p, ", ", "; ");
        out << "| `" << path << "` | " << type_name(*type) << " | " << default_text(*type) << " | "
            << cell(what) << " |\n";
      }
      out << "\n";
    }
    if (d.result.kind == Kind::Struct) {
      out << "| result field | type | word | |\n|---|---|---|---|\n";
      size_t at = 0;
      for (const auto& [name, type] : d.result.members) {
        std::string what;
        if (n)
          if (auto it = n->fields.find(name); it != n->fields.end()) what = it->second;
        out << "| `" << name << "` | " << type_name(type) << " | " << at / 4 << " | " << cell(what)
            << " |\n";
        at += type.size();
      }
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace vh
