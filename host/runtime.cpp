/*
 * Holds the loaded shader modules and the scene's shader instances, and runs shaders on behalf of
 * the host. The order is load, add_instance for each shader, init, calls, then exit or
 * clear_scene. add_instance writes each parameter block but leaves references by name pending;
 * init first runs link, which resolves them, checks roles and layouts and refuses attachment
 * cycles, and then runs the shaders' init functions. Each call goes through Runtime::call, which
 * keeps the nesting and the call budget in the sample's context. Threads get small reusable
 * indices for their slots of per-instance data.
 */
#include "vrelhost/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

#include "vrelhost/input.h"
#include "vrelhost/materials.h"
#include "vrelhost/roles.h"
#include "vrelhost/suggest.h"

namespace vh {

namespace {

// Runtime::call lets 64 calls nest and answers the next one with 0, which stops shaders that call
// each other without end.
constexpr int kMaxCallDepth = 64;

// Counts the indices ever created, not the threads now alive; it never goes down.
std::atomic<int> g_next_index{0};
// Null means that calls are not counted. The vector belongs to whoever passed it in, so it must
// live until counting is switched off or redirected.
thread_local std::vector<uint64_t>* t_call_counts = nullptr;

std::string join(const std::string& place, const std::string& name) {
  return place.empty() ? name : place + "." + name;
}

[[noreturn]] void bad(const std::string& place, const std::string& why) {
  throw InputError(place + ": " + why);
}

}  // namespace

constinit thread_local int t_thread_index = -1;

namespace {

// Indices of threads that have ended, for the next new thread. Every render
// starts threads of its own, so without reuse a long-lived process would run
// out of indices; a thread that takes an ended thread's index takes its slot
// of thread data too, as a renderer's pool thread keeps its data from frame
// to frame.
std::mutex g_index_lock;
std::vector<int> g_free_indices;

// Its destructor runs when the owning thread ends and puts the index on the free list. The lock is
// needed because other threads may be starting or ending at that moment.
struct IndexReturn {
  int index;
  ~IndexReturn() {
    std::lock_guard<std::mutex> hold(g_index_lock);
    g_free_indices.push_back(index);
  }
};

}  // namespace

int assign_thread_index() {
  if (t_thread_index >= 0) return t_thread_index;
  int i;
  {
    // Freed indices are used before new ones are made, so the numbers stay near the peak of
    // threads alive at once, not the total ever started.
    std::lock_guard<std::mutex> hold(g_index_lock);
    if (!g_free_indices.empty()) {
      i = g_free_indices.back();
      g_free_indices.pop_back();
    } else {
      i = g_next_index.fetch_add(1);
    }
  }
  // An index this large would reach past the kMaxThreads entries of the tables that
  // Instance::thread_ptrs allocates.
  if (i >= kMaxThreads) {
    std::fprintf(stderr, "vrel host: more than %d threads call shaders at once\n", kMaxThreads);
    std::abort();
  }
  // Built on a thread's first pass only, since the early return above catches later calls. It
  // therefore holds this thread's own index until the thread ends.
  static thread_local IndexReturn give_back{i};
  t_thread_index = i;
  return i;
}

constinit thread_local int t_thread_serial = -1;

// Unlike an index, a serial is not handed on when a thread ends, so it tells apart two threads
// that had the same index. The mask keeps it non-negative, and numbers repeat only after 2^31
// assignments.
int assign_thread_serial() {
  static std::atomic<unsigned> next{0};
  t_thread_serial = static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu);
  return t_thread_serial;
}

void count_calls_on_this_thread(std::vector<uint64_t>* counts) { t_call_counts = counts; }

// A high-water mark, including threads that have ended. The cap matters because the counter can
// step past the limit just before the process aborts.
int thread_count() { return std::min(g_next_index.load(), kMaxThreads); }

// ---------------------------------------------------------------------------

Instance::Instance(std::string n, const ShaderDecl* d, const EntryPoints* e)
    : name(std::move(n)), decl(d), entry(e), result_size(d->result_size) {
  record.instance = this;
  mi_init_lock(&lock);
}

Instance::~Instance() {
  // Frees only the table; whatever its entries point to is not released here.
  delete[] thread_ptrs_.load();
  std::free(storage_);
  mi_delete_lock(&lock);
}

// Allocates the table on first use without a lock. If two threads race, the failed exchange loads
// the winner's table into p, and the loser deletes its own and returns that one. The table starts
// zeroed, so an unused slot reads as null.
void** Instance::thread_ptrs() {
  void** p = thread_ptrs_.load(std::memory_order_acquire);
  if (p) return p;
  void** fresh = new void*[kMaxThreads]();
  if (thread_ptrs_.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return fresh;
  delete[] fresh;
  return p;
}

// Replaces the storage and zeroes it, so pointers from an earlier params() no longer hold and
// earlier values are gone. It has to run before any parameter is written.
void Instance::layout(size_t area) {
  std::free(storage_);
  area_size_ = area;
  // Parameter area, then one attachment tag per word of it.
  const size_t bytes = 2 * area + 16;
  // The size is rounded up because aligned_alloc wants a multiple of the alignment: an area of 40
  // needs 96 bytes and gets 96, while one of 36 needs 88 and also gets 96.
  storage_ = static_cast<char*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16));
  std::memset(storage_, 0, (bytes + 15) / 16 * 16);
  record.pub.attach_offset = static_cast<int32_t>(area);
  record.pub.has_attachments = 0;
  // One entry for each 4-byte word, so the index is a byte offset divided by 4.
  attachments.assign(area / 4, Attachment{});
}

// ---------------------------------------------------------------------------

Runtime::Runtime() {
  mi_init_lock(&global_lock);
  reset_settings();
}

void Runtime::reset_settings() {
  camera = VCamera{};
  options = VOptions{};
  camera.focal = 1.0f;
  camera.aperture = 1.0f;
  camera.aspect = 1.0f;
  camera.x_resolution = 1;
  camera.y_resolution = 1;
  camera.clip_near = 0.001f;
  camera.clip_far = 1e6f;
  options.max_sample_level = 2;
  options.reflection_depth = 2;
  options.refraction_depth = 2;
  options.trace_depth = 4;
  options.trace = 1;
  options.shadow = 1;
}

void Runtime::load(const std::string& module_path, const std::string& decl_path) {
  // The scene goes first: its exit functions run code from the modules, and its instances point
  // into the declarations that are dropped next.
  clear_scene();
  modules_.clear();
  decls_ = Declarations();
  reference_ = Reference();
  add_module(module_path, decl_path);
}

// Parsing and loading work on local objects first, so a bad declaration, module or reference file
// throws before the runtime's own tables change. Duplicate names are refused because shaders are
// looked up by name across all modules.
void Runtime::add_module(const std::string& module_path, const std::string& decl_path) {
  if (inited_) throw InputError(module_path + ": modules cannot be loaded into a running scene");
  Declarations mine;
  mine.parse_file(decl_path);
  for (const auto& d : mine.shaders())
    if (decls_.find(d.name))
      throw InputError(d.file + ":" + std::to_string(d.line) + ": shader \"" + d.name +
                       "\" is already declared");
  auto m = std::make_unique<Module>();
  m->load(module_path, mine);
  // A module without a reference file (a test's own shaders) is loaded
  // without one; its shaders' roles are then only as its declarations say.
  Reference notes = reference_;
  const std::string ref_path = reference_for(decl_path);
  // With an error code, exists() reports a failed lookup as false instead of throwing, so such a
  // path counts as having no reference file.
  std::error_code ec;
  if (std::filesystem::exists(ref_path, ec)) notes.parse_file(ref_path);
  decls_.parse_file(decl_path);
  reference_ = std::move(notes);
  modules_.push_back(std::move(m));
}

const EntryPoints* Runtime::entry(const std::string& shader) const {
  for (const auto& m : modules_)
    if (const EntryPoints* e = m->entry(shader)) return e;
  return nullptr;
}

void Runtime::register_query(int code, QueryHandler handler) {
  // A code outside the table is ignored here, and query_handler answers null for it.
  if (code >= 0 && code < static_cast<int>(queries_.size())) queries_[code] = handler;
}

QueryHandler Runtime::query_handler(int code) const {
  return code >= 0 && code < static_cast<int>(queries_.size()) ? queries_[code] : nullptr;
}

Instance* Runtime::find(const std::string& name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

std::string Runtime::did_you_mean_instance(const std::string& name) const {
  std::vector<std::string> names;
  for (const Instance* i : order_) names.push_back(i->name);
  return did_you_mean(name, names);
}

// Bytes of element storage an array value needs beyond the block, including
// the padding that keeps the elements a whole number of slots away.
size_t Runtime::array_extent(const Type& type, const json& v) const {
  if (type.kind == Kind::Array) {
    if (!v.is_array()) return 0;
    // The one extra element covers the gap that write_value may leave to align the storage: three
    // elements of 12 bytes reserve 48. Arrays nested in the elements add their own share.
    size_t n = type.element->size() * (v.size() + 1);
    for (const auto& e : v) n += array_extent(*type.element, e);
    return n;
  }
  if (type.kind == Kind::Struct && v.is_object()) {
    size_t n = 0;
    for (const auto& m : type.members)
      if (v.contains(m.first)) n += array_extent(m.second, v[m.first]);
    return n;
  }
  return 0;
}

namespace {

// A type without defaults is left alone and keeps the zeros from layout(). Struct members are
// packed one after another by size, and write_value finds them by the same sum.
void write_defaults(char* base, const Type& type, size_t offset) {
  if (type.kind == Kind::Struct) {
    size_t off = offset;
    for (const auto& m : type.members) {
      write_defaults(base, m.second, off);
      off += m.second.size();
    }
    return;
  }
  for (size_t i = 0; i < type.defaults.size(); ++i) {
    char* p = base + offset + 4 * i;
    if (type.is_float_word(i)) {
      const float f = static_cast<float>(type.defaults[i]);
      std::memcpy(p, &f, 4);
    } else {
      const int32_t n = static_cast<int32_t>(type.defaults[i]);
      std::memcpy(p, &n, 4);
    }
  }
}

// Tag kinds whose shaders the library calls (rather than reads).
bool is_called_kind(const Type& t) {
  return t.tag_kind == "shader" || t.tag_kind == "texture" || t.tag_kind == "color texture" ||
         t.tag_kind == "scalar texture" || t.tag_kind == "vector texture";
}

bool parse_reference(const std::string& s, std::string* target, std::string* field) {
  if (s.empty() || s[0] != '=') return false;
  const std::string rest = s.substr(1);
  // Splits at the first dot: "=a.b.c" gives target "a" and field "b.c". An instance whose name
  // contains a dot therefore cannot be attached this way.
  const size_t dot = rest.find('.');
  *target = rest.substr(0, dot);
  *field = dot == std::string::npos ? "" : rest.substr(dot + 1);
  return true;
}

}  // namespace

// Writes one JSON value at a byte offset of the parameter block, descending into structs and
// arrays. Numbers and text are stored at once; names go to inst.pending, because the instance they
// name may be added later, and link() fills them in. `place` serves error messages, `path` the
// reference lookup, and `extra` is the first free byte behind the block, shared by the whole
// instance.
void Runtime::write_value(Instance& inst, const Type& type, size_t offset, const json& v,
                          const std::string& place, const std::string& path, size_t& extra) {
  char* base = inst.params();
  // An attachment: "=name" or "=name.field".
  if (v.is_string() && type.kind != Kind::Array) {
    std::string target, field;
    if (parse_reference(v.get<std::string>(), &target, &field)) {
      if (target.empty()) bad(place, "attachment names no shader instance");
      // The flag true marks an attachment; a plain shader name is queued below with false.
      inst.pending.push_back({offset, target, field, true, place, &type});
      return;
    }
  }
  auto numbers = [&](size_t n) {
    if (!v.is_array())
      bad(place, "expected " + std::to_string(n) + " numbers, got " + std::string(v.type_name()));
    // The count must match exactly, so a color given as three numbers is refused, not padded.
    if (v.size() != n)
      bad(place, "expected " + std::to_string(n) + " numbers, got " + std::to_string(v.size()));
    for (size_t i = 0; i < n; ++i) {
      float f;
      if (!v[i].is_number()) bad(place + "[" + std::to_string(i) + "]", "expected a number");
      if (!json_float(v[i], &f))
        bad(place + "[" + std::to_string(i) + "]",
            brief(v[i]) + " is out of the range of a 32-bit float");
      std::memcpy(base + offset + 4 * i, &f, 4);
    }
  };
  switch (type.kind) {
    case Kind::Boolean: {
      if (!v.is_boolean() && !v.is_number_integer()) bad(place, "expected a boolean");
      // Stored as 0 or 1, whatever non-zero integer was given.
      const int32_t b = v.is_boolean() ? (v.get<bool>() ? 1 : 0) : (v.get<int64_t>() != 0);
      std::memcpy(base + offset, &b, 4);
      return;
    }
    case Kind::Integer: {
      if (!v.is_number()) bad(place, "expected an integer");
      const double d = v.get<double>();
      // Whole numbers written as floats pass: 3.0 is accepted and 3.5 is not. A double holds every
      // 32-bit integer exactly, so the bounds are exact too.
      if (d != std::floor(d) || d < std::numeric_limits<int32_t>::min() ||
          d > std::numeric_limits<int32_t>::max())
        bad(place, "expected a 32-bit integer, got " + brief(v));
      const int32_t n = static_cast<int32_t>(d);
      std::memcpy(base + offset, &n, 4);
      return;
    }
    case Kind::Scalar: {
      if (!v.is_number()) bad(place, "expected a number, got " + std::string(v.type_name()));
      float f;
      if (!json_float(v, &f)) bad(place, brief(v) + " is out of the range of a 32-bit float");
      std::memcpy(base + offset, &f, 4);
      return;
    }
    case Kind::Vector: numbers(3); return;
    case Kind::Color: numbers(4); return;
    case Kind::Matrix: numbers(16); return;
    case Kind::Tag: {
      // Null keeps the default already in the block, and nothing is queued for link() to check.
      if (v.is_null()) return;
      // Queued before the value is known, because link() reads the final tag from the block
      // whether it came from a number or from a name.
      inst.tag_words.push_back({offset, &type, place, path});
      if (v.is_number_integer()) {
        int64_t t;
        if (!json_int64(v, &t) || t < 0 || t > static_cast<int64_t>(UINT32_MAX))
          bad(place, "tag " + brief(v) + " is out of the range of a 32-bit tag");
        const uint32_t tag = static_cast<uint32_t>(t);
        std::memcpy(base + offset, &tag, 4);
        return;
      }
      if (type.tag_kind == "string") {
        // A string value is a text element of its own.
        if (!v.is_string()) bad(place, "expected a string");
        const VTag t = add_text(v.get<std::string>());
        std::memcpy(base + offset, &t, 4);
        return;
      }
      if (!v.is_string()) bad(place, "expected the name of a shader instance");
      inst.pending.push_back({offset, v.get<std::string>(), "", false, place, &type});
      return;
    }
    case Kind::Struct: {
      if (!v.is_object()) bad(place, "expected an object with the struct's members");
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Each key searches the members from the start and adds up sizes to reach its offset.
        // Members the object omits keep their defaults.
        size_t off = offset;
        bool found = false;
        for (const auto& m : type.members) {
          if (m.first == it.key()) {
            write_value(inst, m.second, off, it.value(), join(place, it.key()),
                        path + "." + it.key(), extra);
            found = true;
            break;
          }
          off += m.second.size();
        }
        if (!found) {
          std::vector<std::string> names;
          for (const auto& m : type.members) names.push_back(m.first);
          bad(join(place, it.key()), "no such struct member" + did_you_mean(it.key(), names));
        }
      }
      return;
    }
    case Kind::Array: {
      if (!v.is_array()) bad(place, "expected a list");
      if (v.size() > kMaxArrayElements)
        bad(place, "array too long (" + std::to_string(v.size()) + " elements, at most " +
                       std::to_string(kMaxArrayElements) + ")");
      const size_t esize = type.element->size();
      const size_t slot = offset + 8;
      // Element k sits at slot + (start + k) * esize; place the storage a
      // whole number of elements past the slot.
      size_t storage = extra;
      // The storage starts at least one element past the slot. With offset 16 and 12-byte
      // elements, slot is 24; if extra is 64, the distance 40 rounds up to 48, so storage becomes
      // 72 and start becomes 4.
      if (storage < slot + esize) storage = slot + esize;
      storage = slot + (storage - slot + esize - 1) / esize * esize;
      const int32_t start = static_cast<int32_t>((storage - slot) / esize);
      const int32_t count = static_cast<int32_t>(v.size());
      std::memcpy(base + offset, &start, 4);
      std::memcpy(base + offset + 4, &count, 4);
      // Moved past this array before its elements are written, so that arrays inside the elements
      // land behind it instead of on top of it.
      extra = storage + esize * v.size();
      for (size_t k = 0; k < v.size(); ++k) {
        // add_instance gives defaults only to the fixed block, so each element needs its own here,
        // for instance for struct members its value leaves out.
        write_defaults(base, *type.element, storage + k * esize);
        // The index goes into place but not into path, so every element is looked up in the
        // reference under the parameter's own name.
        write_value(inst, *type.element, storage + k * esize, v[k],
                    place + "[" + std::to_string(k) + "]", path, extra);
      }
      return;
    }
  }
}

// Works in two passes over the parameters: the first rejects unknown names and adds up array
// storage, the second writes values into an area of the final size. The instance is registered
// last, so an error on the way leaves order_ and by_name_ as they were.
Instance& Runtime::add_instance(const std::string& name, const std::string& shader,
                                const json& params, const std::string& place) {
  const std::string where = place.empty() ? name : place;
  if (inited_) bad(where, "instances cannot be added after the scene was initialised");
  if (name.empty()) bad(where, "an instance needs a name");
  if (by_name_.count(name)) bad(where, "instance \"" + name + "\" defined twice");
  const ShaderDecl* decl = decls_.find(shader);
  if (!decl) {
    std::vector<std::string> names;
    for (const auto& d : decls_.shaders()) names.push_back(d.name);
    bad(where, "unknown shader \"" + shader + "\"" + did_you_mean(shader, names));
  }
  const EntryPoints* entry = this->entry(shader);
  if (!entry) bad(where, "shader \"" + shader + "\" is not loaded from a module");
  if (!params.is_null() && !params.is_object()) bad(where + ".params", "expected an object");

  size_t extra = 0;
  if (params.is_object()) {
    for (auto it = params.begin(); it != params.end(); ++it) {
      const Param* p = decl->param(it.key());
      if (!p) {
        std::vector<std::string> names;
        for (const auto& q : decl->params) names.push_back(q.name);
        bad(where + ".params." + it.key(),
            "shader \"" + shader + "\" has no such parameter" + did_you_mean(it.key(), names));
      }
      extra += array_extent(p->type, it.value());
    }
  }
  auto element = std::make_unique<InstanceElement>();
  element->type = VDB_FUNCTION;
  element->instance = std::make_unique<Instance>(name, decl, entry);
  Instance& inst = *element->instance;
  // Rounded up to 16 bytes: a block of 40 with 48 extra makes 88 and becomes 96.
  inst.layout((decl->block_size + extra + 15) / 16 * 16);
  for (const auto& p : decl->params) write_defaults(inst.params(), p.type, p.offset);
  // The one cursor runs through all parameters, so their array elements follow each other behind
  // the fixed block.
  size_t cursor = decl->block_size;
  if (params.is_object()) {
    for (auto it = params.begin(); it != params.end(); ++it) {
      const Param* p = decl->param(it.key());
      write_value(inst, p->type, p->offset, it.value(), where + ".params." + it.key(), it.key(),
                  cursor);
    }
  }
  // Ownership passes to the database, while order_ and by_name_ keep plain pointers; clear_scene()
  // therefore has to empty them together.
  inst.tag = db.add(std::move(element));
  order_.push_back(&inst);
  by_name_[name] = &inst;
  return inst;
}

// Runs once all instances exist, so a parameter may name an instance that was added after its own.
void Runtime::link() {
  for (Instance* inst : order_) {
    for (const auto& r : inst->pending) {
      Instance* target = find(r.target);
      if (!target)
        bad(r.place,
            "no shader instance named \"" + r.target + "\"" + did_you_mean_instance(r.target));
      if (!r.attach) {
        // A plain name needs only the target's tag in the parameter word; the shader is not
        // evaluated into the parameter as an attachment is.
        std::memcpy(inst->params() + r.offset, &target->tag, 4);
        continue;
      }
      size_t field_off = 0;
      const Type* field_type = nullptr;
      if (!target->decl->result_field(r.field, &field_off, &field_type))
        bad(r.place,
            "shader \"" + target->decl->name + "\" has no result field \"" + r.field + "\"");
      // The whole result has to fit, even when the parameter reads a single field of it.
      check_result_fits(*target, kAttachedResultBytes,
                        "the " + std::to_string(kAttachedResultBytes) +
                            " bytes an attached shader is evaluated into",
                        r.place);
      // The shader reads the parameter's whole width from the field.
      if (field_off + r.type->size() > kAttachedResultBytes)
        bad(r.place, "reads " + std::to_string(r.type->size()) + " bytes from byte " +
                         std::to_string(field_off) + " of the result of \"" + target->name +
                         "\", beyond the " + std::to_string(kAttachedResultBytes) +
                         " bytes an attached shader is evaluated into");
      check_attachment(*r.type, *field_type,
                       "=" + r.target + (r.field.empty() ? "" : "." + r.field), r.place);
      // Only the first word of the parameter is marked: a color at offset 24 sets entry 6 and
      // leaves 7 to 9 alone.
      const size_t word = r.offset / 4;
      inst->attach_tags()[word] = static_cast<int32_t>(target->tag);
      inst->attachments[word] = Attachment{target, static_cast<uint32_t>(field_off)};
      inst->record.pub.has_attachments = 1;
    }
    inst->pending.clear();
    // Shaders named by shader and texture parameters, by name or by tag, are
    // called into a colour.
    for (const auto& w : inst->tag_words) {
      // Has to follow the loop over pending, which has just written the tags of shaders given by
      // name.
      VTag tag;
      std::memcpy(&tag, inst->params() + w.offset, 4);
      const Instance* callee = instance(tag);
      // Tags that do not lead to a shader instance have no role to check.
      if (!callee) continue;
      if (w.type->tag_kind == "light") {
        check_role(*callee, Role::Light, w.place);
      } else if (is_called_kind(*w.type)) {
        check_result_fits(
            *callee, kCalledResultBytes,
            "the color (16 bytes) a " + w.type->tag_kind + " parameter is called into", w.place);
        check_parameter_shader(*inst, w.path, *callee, w.place);
      }
    }
    inst->tag_words.clear();
  }
  // Attachment cycles would recurse forever at the first read. A
  // depth-first walk with a stack of its own: chains of any length.
  std::map<Instance*, int> mark;  // 1 on the path, 2 done
  struct Frame {
    Instance* inst;
    size_t next;  // the attachment to look at next
  };
  for (Instance* root : order_) {
    if (mark[root]) continue;
    std::vector<Frame> path{{root, 0}};
    mark[root] = 1;
    while (!path.empty()) {
      // This reference must not be used after the push_back below, which may move the frames.
      Frame& f = path.back();
      if (f.next == f.inst->attachments.size()) {
        mark[f.inst] = 2;
        path.pop_back();
        continue;
      }
      // The position advances before the walk descends, so it resumes at the next attachment when
      // it comes back.
      Instance* source = f.inst->attachments[f.next++].source;
      // A finished source is skipped, so two instances may share one without it counting as a
      // cycle, and each instance is walked only once.
      if (!source || mark[source] == 2) continue;
      if (mark[source] == 1) {
        std::string cycle;
        for (const Frame& g : path) cycle += g.inst->name + " -> ";
        // Keeps the end of a long chain, the part nearest the instance that closes the cycle.
        if (cycle.size() > 200) cycle = "... " + cycle.substr(cycle.size() - 200);
        throw InputError(f.inst->name + ": attachment cycle: " + cycle + source->name);
      }
      mark[source] = 1;
      path.push_back({source, 0});
    }
  }
}

void Runtime::prepare_state(VState* state, SampleContext* ctx) {
  state->camera = &camera;
  state->options = &options;
  state->global_lock = global_lock;
  state->host = ctx;
  state->ior = 1.0f;
  state->ior_in = 1.0f;
}

// Does nothing if the scene is already running. Each shader is first initialised as a whole, with
// no record and no parameters; the flag it sets then decides whether its instances get an init
// call of their own.
void Runtime::init() {
  if (inited_) return;
  link();
  Sample sample;
  VState* st = &sample.state;
  // Set after link(), so a scene that fails to link does not count as running, and before the init
  // functions, so that add_instance() refuses to change order_ while it is being walked.
  inited_ = true;
  for (Instance* inst : order_) {
    const std::string& shader = inst->decl->name;
    // Keyed by shader name, so a second instance of the same shader reuses the stored answer
    // instead of repeating the shader-wide call.
    if (!shader_init_flag_.count(shader)) {
      VBool flag = 0;
      if (inst->entry->init) {
        st->shader = nullptr;
        Instance* prev = set_current_instance(inst);
        inst->entry->init(st, nullptr, &flag);
        set_current_instance(prev);
      }
      shader_init_flag_[shader] = flag != 0;
    }
    if (shader_init_flag_[shader] && inst->entry->init) {
      VBool flag = 0;
      st->shader = &inst->record.pub;
      st->light_instance = light_of_shader ? light_of_shader(inst->tag) : 0;
      Instance* prev = set_current_instance(inst);
      inst->entry->init(st, inst->params(), &flag);
      set_current_instance(prev);
    }
    // Set even when no init function ran, because exit() uses it to decide which instances get
    // their exit call.
    inst->initialised = true;
  }
}

// Undoes init() in reverse: every instance's exit runs first, last added first, and only then the
// shader-wide exits, so data shared by a shader's instances outlives them all.
void Runtime::exit() {
  if (!inited_) return;
  Sample sample;
  VState* st = &sample.state;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Instance* inst = *it;
    if (inst->initialised && inst->entry->exit) {
      st->shader = &inst->record.pub;
      st->light_instance = light_of_shader ? light_of_shader(inst->tag) : 0;
      Instance* prev = set_current_instance(inst);
      inst->entry->exit(st, inst->params());
      set_current_instance(prev);
    }
    inst->initialised = false;
  }
  std::set<std::string> done;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Instance* inst = *it;
    // insert() reports false for a name already in the set, which limits the shader-wide exit to
    // one call per shader.
    if (!done.insert(inst->decl->name).second) continue;
    if (inst->entry->exit) {
      st->shader = nullptr;
      Instance* prev = set_current_instance(inst);
      inst->entry->exit(st, nullptr);
      set_current_instance(prev);
    }
  }
  shader_init_flag_.clear();
  inited_ = false;
}

void Runtime::clear_scene() {
  // Has to come before the lists and the database are emptied, since it walks the instances and
  // calls their exit functions.
  exit();
  order_.clear();
  by_name_.clear();
  db.clear();
  options.userdata = 0;
  framebuffers.clear();
  eye_tracer = nullptr;
  // Hooks run last and so find the scene already empty.
  for (const auto& hook : clear_hooks_) hook();
}

void Runtime::on_clear_scene(std::function<void()> hook) {
  clear_hooks_.push_back(std::move(hook));
}

// Returns 0 without touching the result when there is nothing to run or a limit is reached.
// Otherwise it points the state at the callee for the length of the call and puts the caller's
// values back, so a shader finds its own record again after calling another.
VBool Runtime::call(Instance* inst, void* result, VState* state, void* arg, int call_type) {
  if (!inst || !state || !inst->entry || !inst->entry->main) return 0;
  auto* ctx = static_cast<SampleContext*>(state->host);
  // depth is the current nesting and falls again after each call; calls only grows until the
  // sample is reset, which bounds the total work of one sample.
  if (ctx && (ctx->depth >= kMaxCallDepth || ctx->calls >= limits.sample_calls)) return 0;
  if (t_call_counts) {
    // The vector is indexed by tag and grows when a higher tag is first called.
    if (inst->tag >= t_call_counts->size()) t_call_counts->resize(inst->tag + 1, 0);
    ++(*t_call_counts)[inst->tag];
  }
  VShaderRecord* prev_shader = state->shader;
  const int prev_type = state->call_type;
  state->shader = &inst->record.pub;
  state->call_type = call_type;
  if (ctx) {
    ++ctx->depth;
    ++ctx->calls;
  }
  Instance* prev = set_current_instance(inst);
  const VBool ok = inst->entry->main(result, state, inst->params(), arg);
  set_current_instance(prev);
  if (ctx) --ctx->depth;
  state->shader = prev_shader;
  state->call_type = prev_type;
  return ok;
}

VBool Runtime::call(VTag tag, void* result, VState* state, void* arg, int call_type) {
  return call(instance(tag), result, state, arg, call_type);
}

VBool Runtime::call_color(VTag tag, VColor* result, VState* state, int call_type) {
  Instance* inst = instance(tag);
  // A result wider than a color would be written past the end of *result, so it is refused and
  // black with zero alpha is given instead. This catches tags that link() never saw, such as those
  // computed by a shader.
  if (inst && inst->result_size > sizeof(VColor)) {
    *result = VColor{0, 0, 0, 0};
    return 0;
  }
  return call(inst, result, state, nullptr, call_type);
}

void Runtime::check_result_fits(const Instance& callee, size_t capacity, const std::string& role,
                                const std::string& place) {
  // A result of exactly the capacity fits.
  if (callee.result_size <= capacity) return;
  bad(place, "\"" + callee.name + "\" (" + callee.decl->name + ") returns " +
                 kind_name(callee.decl->result.kind) + " (" + std::to_string(callee.result_size) +
                 " bytes), larger than " + role);
}

// An empty string means no bad releases, no outstanding memory and no pinned tags.
std::string Runtime::leak_report() const {
  std::ostringstream out;
  if (memory.bad_releases())
    out << memory.bad_releases() << " releases of memory that was not allocated\n";
  for (const auto& a : memory.outstanding())
    out << "not released: " << a.size << " bytes allocated at " << a.file << ":" << a.line << "\n";
  for (const auto& [tag, pins] : db.pinned())
    out << "still pinned: tag " << tag << " (" << pins << " pins)\n";
  return out.str();
}

Sample::Sample() { reset(); }

void Sample::reset() {
  // The state is cleared before prepare_state() fills it, as the other order would wipe the
  // camera, options and host pointers. Zeroing calls gives the next sample its full call budget.
  state = VState{};
  context.shader_state.clear();
  context.depth = 0;
  context.calls = 0;
  // The state keeps a pointer to this object's own context, which Runtime::call uses for its
  // limits.
  Runtime::get().prepare_state(&state, &context);
}

}  // namespace vh
