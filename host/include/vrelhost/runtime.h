// The stand-in renderer runtime: loads the shader module, keeps the scene
// database, lays out parameter blocks, runs the shader lifecycle and
// implements the renderer functions the module calls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/host_interface.h"
#include "vrelhost/decl.h"
#include "vrelhost/reference.h"

struct VLockImpl {
  std::recursive_mutex mutex;
};

namespace vh {

using json = nlohmann::json;

// Threads that may call shaders at once. An ended thread's index (and its
// slot of thread data) goes to the next new thread.
constexpr int kMaxThreads = 4096;

// ---------------------------------------------------------------------------
// Database.

// The calling thread's index, its slot of thread data: an ended thread's index
// when there is one, else the next unused one.
// Inline because every shader call asks for it.
extern thread_local constinit int t_thread_index;
int assign_thread_index();
inline int thread_index() {
  const int i = t_thread_index;
  return i >= 0 ? i : assign_thread_index();
}

// A number no other thread of the process has had (until 2^31 threads have
// asked), for counters that a thread owns for as long as the process lives.
extern thread_local constinit int t_thread_serial;
int assign_thread_serial();
inline int thread_serial() {
  const int i = t_thread_serial;
  return i >= 0 ? i : assign_thread_serial();
}

// The pins of an element, counted in shards by thread so that threads pinning
// the same element at once (texture lookups pin the scene data on every
// sample) do not all write one cache line. The first thread to pin through
// a shard owns it and counts there with plain loads and stores; any other
// thread that maps to the shard counts in a shared atomic. The count is the
// sum of all of them.
class PinCount {
 public:
  // Adds n for the calling thread; returns the new value of the counter it
  // used (below 0 only when pins were taken on other counters).
  int add(int n) {
    const int me = thread_serial();
    Shard& s = shards_[static_cast<unsigned>(me) % kShards];
    int owner = s.owner.load(std::memory_order_relaxed);
    if (owner == me ||
        (owner < 0 && s.owner.compare_exchange_strong(owner, me, std::memory_order_relaxed))) {
      const int v = s.n.load(std::memory_order_relaxed) + n;
      s.n.store(v, std::memory_order_relaxed);
      return v;
    }
    return shared_.fetch_add(n, std::memory_order_relaxed) + n;
  }
  int load() const {
    int sum = shared_.load(std::memory_order_relaxed);
    for (const auto& s : shards_) sum += s.n.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  static constexpr unsigned kShards = 16;
  struct alignas(64) Shard {
    std::atomic<int> n{0};
    std::atomic<int> owner{-1};  // thread serial, or -1 while no thread has used the shard
  };
  Shard shards_[kShards];
  alignas(64) std::atomic<int> shared_{0};
};

// Concrete element classes, so that lookups on the per-sample path need no
// dynamic_cast.
enum class ElementKind {
  Other,
  ShaderInstance,
  UserData,
  Image,
  Mesh,
  ObjectInstance,
  Node,
  Object,
  Light,
  LightData,
  LightGroup,
  Phenomenon,
  Text
};

// Elements that carry a user-data tag (objects, object instances, scene
// nodes): query 102 answers it for an instance tag.
struct UserDataHolder {
  virtual ~UserDataHolder() = default;
  VTag userdata = 0;
};

// Elements that stand for a placed object: query 114 follows the state's hit
// instance to its object and answers the object's user-data tag.
struct ObjectHolder {
  virtual ~ObjectHolder() = default;
  VTag object = 0;
};

struct PlacedElement;

struct Element {
  virtual ~Element() = default;
  int type = VDB_NONE;
  ElementKind kind = ElementKind::Other;
  PinCount pins;
  // What mi_db_access returns.
  virtual void* data() = 0;
  // The element's user-data tag, placed object and placement, when it has them.
  virtual UserDataHolder* userdata_holder() { return nullptr; }
  virtual ObjectHolder* object_holder() { return nullptr; }
  virtual PlacedElement* placed() { return nullptr; }
};

class Database {
 public:
  Database();
  ~Database();
  VTag add(std::unique_ptr<Element> element);
  // Lock-free lookup; null for tag 0 or an unknown tag. Inline: every pin
  // and parameter read looks up an element.
  Element* get(VTag tag) const {
    if (tag == 0 || tag >= next_.load(std::memory_order_acquire)) return nullptr;
    return chunks_[tag / kChunk][tag % kChunk].load(std::memory_order_relaxed);
  }
  // The element as T: by its kind when T names one (T::kKind), else by
  // dynamic_cast (for base classes such as placed elements).
  template <class T>
  T* get_as(VTag tag) const {
    Element* e = get(tag);
    if constexpr (requires { T::kKind; }) {
      return e && e->kind == T::kKind ? static_cast<T*>(e) : nullptr;
    } else {
      return dynamic_cast<T*>(e);
    }
  }
  VTag size() const { return next_.load(std::memory_order_acquire); }
  // Tags of elements that are still pinned, with their pin counts.
  std::vector<std::pair<VTag, int>> pinned() const;
  void clear();

  // When set, mi_db_access yields a null pointer and takes no pin (fault injection).
  std::atomic<bool> null_access{false};

 private:
  static constexpr size_t kChunk = 1024;
  static constexpr size_t kChunks = 4096;
  std::unique_ptr<std::atomic<Element*>[]> chunks_[kChunks];
  std::atomic<VTag> next_{1};
  std::mutex add_mutex_;
};

// ---------------------------------------------------------------------------
// Module.

struct EntryPoints {
  VMainFn main = nullptr;
  VInitFn init = nullptr;
  VExitFn exit = nullptr;
  VVersionFn version = nullptr;
};

class Module {
 public:
  ~Module();
  // Loads the module and resolves every declared shader; throws InputError
  // naming the shader when its main is missing or its version differs.
  void load(const std::string& path, const Declarations& decls);
  const EntryPoints* entry(const std::string& shader) const;
  void* symbol(const std::string& name) const;
  bool loaded() const { return handle_ != nullptr; }
  void* native_handle() const { return handle_; }
  void unload();

 private:
  void* handle_ = nullptr;
  std::map<std::string, EntryPoints> entries_;
};

// ---------------------------------------------------------------------------
// Shader instances.

class Instance;

// What the state's shader pointer points to: the public record first, then
// the instance it belongs to.
struct HostShaderRecord {
  VShaderRecord pub;
  Instance* instance;
};

struct Attachment {
  Instance* source = nullptr;  // null: read in place
  uint32_t field_offset = 0;   // byte offset of the value in the source's result
};

class Instance {
 public:
  Instance(std::string name, const ShaderDecl* decl, const EntryPoints* entry);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  HostShaderRecord record{};
  VTag tag = 0;
  std::string name;
  const ShaderDecl* decl;
  const EntryPoints* entry;
  size_t result_size;  // bytes of the declared result (query VQ_FUNC_RESULT_SIZE)

  // The parameter block (followed by array elements), then the attachment
  // tags, one per 32-bit word, at record.pub.attach_offset.
  char* params() const { return storage_; }
  size_t area_size() const { return area_size_; }
  void layout(size_t area_size);
  std::vector<Attachment> attachments;  // one per 32-bit word of the area
  int32_t* attach_tags() const { return reinterpret_cast<int32_t*>(storage_ + area_size_); }

  // Names of referenced instances still to be resolved to tags by link().
  struct PendingRef {
    size_t offset;       // word to write the tag into, or to attach
    std::string target;  // instance name
    std::string field;   // result field, for attachments
    bool attach;         // attachment rather than a tag value
    std::string place;   // where it was written, for messages
    const Type* type;    // the parameter's (or member's) type
  };
  std::vector<PendingRef> pending;
  // Words holding a tag, checked by link() against what the tag names.
  struct TagWord {
    size_t offset;
    const Type* type;
    std::string place;
    std::string path;  // the parameter, or "param.member", as the reference names it
  };
  std::vector<TagWord> tag_words;

  void* user_slot = nullptr;  // query 51
  VLock lock = nullptr;       // query 52
  // Queries 124, 126, 127: one pointer per thread index, allocated on first use.
  void** thread_ptrs();
  bool initialised = false;

 private:
  char* storage_ = nullptr;
  size_t area_size_ = 0;
  std::atomic<void**> thread_ptrs_{nullptr};
};

struct InstanceElement : Element {
  static constexpr ElementKind kKind = ElementKind::ShaderInstance;
  InstanceElement() { kind = kKind; }
  std::unique_ptr<Instance> instance;
  void* data() override { return &instance->record; }
};

// ---------------------------------------------------------------------------
// Memory accounting.

struct Allocation {
  std::string file;
  int line;
  size_t size;
};

// Every block carries a header with its source and size. Blocks of up to
// kSmallBlock bytes come from slabs of blocks of one size class and return
// to free lists of the releasing thread, so that the per-sample allocations
// of a render take no lock and no system allocation once the lists are
// warm; a slab's blocks are always enumerable, so that the accounting sees
// every block still allocated. Larger blocks are allocated from the system
// and linked into lists sharded by thread.
class Memory {
 public:
  static constexpr size_t kSmallBlock = 512;

  Memory();
  ~Memory();
  void* allocate(const char* file, int line, size_t size);
  void release(const char* file, int line, void* ptr);
  std::vector<Allocation> outstanding() const;
  size_t count() const;
  // Releases of blocks that were not allocated here (or already released).
  size_t bad_releases() const { return bad_releases_.load(); }
  // Allocations made from the system (new slabs and large blocks), for
  // tests that check that a warm per-sample path allocates nothing new.
  size_t system_allocations() const { return system_allocations_.load(); }

  struct Header;
  struct Shard;
  struct Slab;
  struct ThreadCache;

 private:
  static constexpr int kShards = 64;
  static constexpr int kClasses = static_cast<int>(kSmallBlock / 16);
  void* allocate_small(const char* file, int line, size_t size);
  void release_small(Header* h);
  Header* refill(ThreadCache& cache, int klass);
  ThreadCache& thread_cache();
  void adopt(ThreadCache& cache);
  friend struct ThreadCacheOwner;

  std::unique_ptr<Shard[]> shards_;
  // Slabs and the blocks no thread holds in its free lists.
  mutable std::mutex pool_mutex_;
  Slab* slabs_ = nullptr;
  Header* pool_[kClasses] = {};
  size_t pool_count_[kClasses] = {};
  std::atomic<size_t> bad_releases_{0};
  std::atomic<size_t> system_allocations_{0};
};

// ---------------------------------------------------------------------------
// Messages.

struct Message {
  enum Severity { Error, Warning, Info } severity;
  std::string shader;  // the shader running when it was issued
  std::string text;
};

class Messages {
 public:
  void add(Message::Severity sev, std::string text);
  std::vector<Message> all() const;
  size_t count(Message::Severity sev) const;
  // How often a message whose text contains `needle` was issued.
  size_t count_containing(const std::string& needle) const;
  void clear();
  std::atomic<bool> quiet{false};

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// ---------------------------------------------------------------------------
// Frame buffers.

class FrameBuffers {
 public:
  enum class Type { Int32, Float, Color };
  // A buffer of width x height pixels from raster pixel (x0, y0) on: the
  // whole picture, or the region a render covers.
  void declare(int number, Type type, int width, int height, int x0 = 0, int y0 = 0);
  // Writes at raster pixel (x, y); false outside the buffer.
  bool put(int number, int x, int y, const void* value);
  struct Buffer {
    Type type;
    int width = 0, height = 0;
    int x0 = 0, y0 = 0;       // the raster pixel of data[0]
    std::vector<float> data;  // 1 or 4 floats per pixel, raster rows upward; ints bit for bit
  };
  const Buffer* get(int number) const;
  const std::map<int, Buffer>& all() const { return buffers_; }
  void clear() { buffers_.clear(); }

 private:
  std::map<int, Buffer> buffers_;
};

// ---------------------------------------------------------------------------
// Per-sample shader state, shared by every state of one sample's ray tree.

class ShaderStateStore {
 public:
  void* get(std::string_view key, int* size);
  void set(std::string_view key, const void* value, int size, int lifetime);
  // Forgets every value; the entries keep their keys and buffers for the
  // next sample, so that a warm store allocates nothing.
  void clear();
  size_t size() const;

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<char[]> data;
    int capacity = 0;
    int size = 0;
    int lifetime = 0;
    bool live = false;
  };
  std::vector<Entry> entries_;
};

struct SampleContext {
  ShaderStateStore shader_state;
  int depth = 0;       // nesting of shader calls, bounded against runaway recursion
  uint64_t calls = 0;  // shader calls of the sample, bounded against runaway fan-out
};

// A renderer state with its sample context, ready for a shader call.
class Sample {
 public:
  Sample();
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;
  // A fresh state, as at construction.
  void reset();
  VState state{};
  SampleContext context;
  // Clears the shader state, as at the start of a new eye sample.
  void new_sample() {
    context.shader_state.clear();
    context.calls = 0;
  }
};

// ---------------------------------------------------------------------------
// Memory limits, checked before anything of that size is allocated. The
// tools let the command line change them.

struct Limits {
  // The most one image may take once loaded: its texels at their stored
  // precision, and the host's pyramid when asked for.
  uint64_t image_bytes = uint64_t(512) << 20;
  // The most a render's picture and user frame buffers (and render-element
  // layers) may take together, or the samples of one vrel-shade run with
  // their output image: each counted twice where it is copied while written.
  uint64_t buffer_bytes = uint64_t(2048) << 20;
  // The most shader calls one sample makes (attachment evaluations
  // included): calls beyond fail, so that a sample whose shaders call or
  // attach the same shaders over and over (mixers whose two inputs both name
  // the next mixer, forty deep: 2^40 calls) ends.
  uint64_t sample_calls = uint64_t(1) << 24;
};

// ---------------------------------------------------------------------------
// The runtime.

// Traces an eye ray for mi_trace_eye: fills the colour and returns whether
// something was hit.
using EyeTracer =
    std::function<VBool(VColor* result, VState* state, const VVector* origin, const VVector* dir)>;
// Answers a query code the core does not handle itself.
using QueryHandler = VBool (*)(VState* state, VTag tag, void* result, void* extra);

class Runtime {
 public:
  // Inline: every element lookup and query asks for it.
  static Runtime& get() {
    static Runtime* runtime = new Runtime();  // never destroyed: threads may outlive main
    return *runtime;
  }

  // Loads the declarations, then the module (resolving every declared
  // shader), replacing whatever was loaded before.
  void load(const std::string& module_path, const std::string& decl_path);
  // Loads one more module with its own declarations.
  void add_module(const std::string& module_path, const std::string& decl_path);
  bool loaded() const { return !modules_.empty(); }
  const Declarations& declarations() const { return decls_; }
  // The reference entries of the loaded modules' shaders (those whose
  // reference file is beside their declarations).
  const Reference& reference() const { return reference_; }
  const Module& module(size_t i = 0) const { return *modules_.at(i); }
  size_t module_count() const { return modules_.size(); }
  const EntryPoints* entry(const std::string& shader) const;
  // Restores the default camera and options.
  void reset_settings();

  // Creates an instance of `shader` with parameters given by declared name;
  // references to other instances (names, "=name", "=name.field") are
  // resolved by link(). `place` prefixes error messages.
  Instance& add_instance(const std::string& name, const std::string& shader, const json& params,
                         const std::string& place = "");
  Instance* find(const std::string& name) const;
  // Inline: every shader call looks its callee up.
  Instance* instance(VTag tag) const {
    auto* e = db.get_as<InstanceElement>(tag);
    return e ? e->instance.get() : nullptr;
  }
  // " (did you mean \"x\"?)" for the instance name closest to `name`, or "".
  std::string did_you_mean_instance(const std::string& name) const;
  // Resolves references and rejects missing targets and attachment cycles.
  void link();
  // Runs the shader-level and instance inits of every instance, in creation order.
  void init();
  // Runs the instance exits and then the shader-level exits.
  void exit();
  // Exits if needed and forgets every instance and element (the module stays).
  void clear_scene();

  // Calls an instance the way the renderer does: the fourth argument is
  // whatever the caller passes (null for the renderer's own calls).
  VBool call(Instance* inst, void* result, VState* state, void* arg, int call_type);
  VBool call(VTag tag, void* result, VState* state, void* arg, int call_type);
  // The renderer's own call of a shader that fills a colour (surfaces,
  // shadows, lights, lenses, environments): a shader whose result does not
  // fit a colour is not called (the result turns black and the call fails).
  VBool call_color(VTag tag, VColor* result, VState* state, int call_type);

  // Throws InputError at `place` unless the result of `callee` fits the
  // `capacity` bytes of `role` (for example "the color a surface shader
  // fills").
  static void check_result_fits(const Instance& callee, size_t capacity, const std::string& role,
                                const std::string& place);

  // Fills a state with the scene-wide records (camera, options, lock).
  void prepare_state(VState* state, SampleContext* ctx);

  Database db;
  Memory memory;
  Messages messages;
  FrameBuffers framebuffers;
  VCamera camera{};
  VOptions options{};
  VLock global_lock = nullptr;
  EyeTracer eye_tracer;
  Limits limits;

  void register_query(int code, QueryHandler handler);
  QueryHandler query_handler(int code) const;
  // Runs `hook` at the end of every clear_scene(), for host capabilities that
  // keep scene content of their own.
  void on_clear_scene(std::function<void()> hook);
  // The light instance the init and exit of a shader instance see in their
  // state (set by the lights: the light that uses the shader), or null.
  VTag (*light_of_shader)(VTag shader) = nullptr;

  // Leak report: allocations and pins still held. Empty when clean.
  std::string leak_report() const;

 private:
  Runtime();
  void write_value(Instance& inst, const Type& type, size_t offset, const json& v,
                   const std::string& place, const std::string& path, size_t& extra);
  size_t array_extent(const Type& type, const json& v) const;

  Declarations decls_;
  Reference reference_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<Instance*> order_;
  std::map<std::string, Instance*> by_name_;
  std::map<std::string, bool> shader_init_flag_;
  bool inited_ = false;
  std::array<QueryHandler, 512> queries_{};
  std::vector<std::function<void()>> clear_hooks_;
};

// One more than the highest thread index handed out so far.
int thread_count();

// While set, every shader call made on the calling thread adds one to
// (*counts)[tag of the instance called], growing the vector as needed (the
// renderer's per-shader summary). Null stops counting.
void count_calls_on_this_thread(std::vector<uint64_t>* counts);

// The instance whose code runs on this thread (for messages).
Instance* current_instance();
Instance* set_current_instance(Instance* inst);

// The instance a state's shader pointer belongs to.
inline Instance* instance_of(const VState* state) {
  return state && state->shader ? reinterpret_cast<HostShaderRecord*>(state->shader)->instance
                                : nullptr;
}

// The longest array a parameter may hold.
constexpr size_t kMaxArrayElements = 65536;

// The bytes mi_phen_eval evaluates an attached shader into: the largest
// result a shader may have to be attached.
constexpr size_t kAttachedResultBytes = 1024;

// What the shaders named by shader and texture parameters are called into:
// a colour.
constexpr size_t kCalledResultBytes = sizeof(VColor);

}  // namespace vh
