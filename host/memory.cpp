#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "vrelhost/input.h"
#include "vrelhost/runtime.h"

namespace vh {

namespace {

constexpr uint32_t kLive = 0x4c495645u;   // "LIVE": a large block in use
constexpr uint32_t kSmall = 0x534d4c4cu;  // "SMLL": a small block in use
constexpr uint32_t kFree = 0x46524545u;   // "FREE": a small block on a free list

// A slab of small blocks: its header, then blocks of one size class.
constexpr size_t kSlabBytes = size_t(64) << 10;
constexpr size_t kSlabHeader = 64;
// Free blocks a thread keeps per class; beyond it half go back to the pool.
constexpr size_t kCacheLimit = 256;
// Blocks a thread takes from the pool at once.
constexpr size_t kBatch = 64;

// Freed small blocks are poisoned for AddressSanitizer, so that a use after
// release is still caught although the memory is kept.
#if defined(__SANITIZE_ADDRESS__)
void poison(void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void poison(void*, size_t) {}
void unpoison(void*, size_t) {}
#endif

size_t class_bytes(int klass) { return static_cast<size_t>(klass + 1) * 16; }

[[noreturn]] void out_of_memory(const char* file, int line, size_t size) {
  std::fprintf(stderr, "vrel host: out of memory allocating %zu bytes for %s:%d\n", size,
               file ? file : "?", line);
  std::abort();
}

}  // namespace

struct alignas(16) Memory::Header {
  std::atomic<uint32_t> magic;
  int32_t line;
  int32_t shard;  // large blocks: the list shard; small blocks: the size class
  uint32_t reserved;
  size_t size;
  Header* prev;
  Header* next;  // large blocks: the shard's list; small blocks: a free list
  // Copied: the module that allocated may be unloaded before the report.
  char file[40];

  void record(const char* f, int l, size_t n) {
    line = l;
    size = n;
    const size_t len = f ? strnlen(f, sizeof file - 1) : 0;
    std::memcpy(file, f ? f : "", len);
    file[len] = '\0';
  }
};
static_assert(sizeof(Memory::Header) % 16 == 0);

// Padded to a cache line of its own: neighbouring shards are used by
// different threads.
struct alignas(64) Memory::Shard {
  mutable std::mutex mutex;
  Header* head = nullptr;
  size_t count = 0;
};

struct Memory::Slab {
  Slab* next;
  int klass;
  size_t blocks;
  size_t stride;  // bytes per block, its header included
  Header* block(size_t i) {
    return reinterpret_cast<Header*>(reinterpret_cast<char*>(this) + kSlabHeader + i * stride);
  }
};
static_assert(sizeof(Memory::Slab) <= kSlabHeader);

// A thread's free lists of one Memory.
struct Memory::ThreadCache {
  Memory* owner = nullptr;
  Header* free[kClasses] = {};
  size_t count[kClasses] = {};
};

namespace {
constinit thread_local Memory::ThreadCache* t_cache = nullptr;
}  // namespace

// Hands a thread's free blocks back to the pool when the thread ends.
struct ThreadCacheOwner {
  ~ThreadCacheOwner() {
    if (!t_cache) return;
    if (t_cache->owner) t_cache->owner->adopt(*t_cache);
    delete t_cache;
    t_cache = nullptr;
  }
};

Memory::Memory() : shards_(new Shard[kShards]) {}

// A memory outlives the threads that used it, except the one destroying it,
// whose lists are dropped here.
Memory::~Memory() {
  if (t_cache && t_cache->owner == this) *t_cache = ThreadCache{};
  for (Slab* s = slabs_; s;) {
    Slab* next = s->next;
    std::free(s);
    s = next;
  }
}

Memory::ThreadCache& Memory::thread_cache() {
  thread_local ThreadCacheOwner owner;
  (void)owner;
  if (!t_cache) t_cache = new ThreadCache;
  if (!t_cache->owner) t_cache->owner = this;
  return *t_cache;
}

void Memory::adopt(ThreadCache& cache) {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (int k = 0; k < kClasses; ++k) {
    while (Header* h = cache.free[k]) {
      cache.free[k] = h->next;
      h->next = pool_[k];
      pool_[k] = h;
      ++pool_count_[k];
    }
    cache.count[k] = 0;
  }
}

// Takes up to a batch of free blocks of the class from the pool into the
// cache, carving a new slab when the pool has none; returns one of them.
Memory::Header* Memory::refill(ThreadCache& cache, int klass) {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  if (!pool_[klass]) {
    auto* slab = static_cast<Slab*>(std::calloc(1, kSlabBytes));
    if (!slab) out_of_memory("memory pool", 0, kSlabBytes);
    system_allocations_.fetch_add(1, std::memory_order_relaxed);
    slab->klass = klass;
    slab->stride = sizeof(Header) + class_bytes(klass);
    slab->blocks = (kSlabBytes - kSlabHeader) / slab->stride;
    slab->next = slabs_;
    slabs_ = slab;
    for (size_t i = slab->blocks; i-- > 0;) {
      Header* h = slab->block(i);
      h->magic.store(kFree, std::memory_order_relaxed);
      h->shard = klass;
      h->next = pool_[klass];
      pool_[klass] = h;
      poison(h + 1, class_bytes(klass));
    }
    pool_count_[klass] += slab->blocks;
  }
  Header* first = pool_[klass];
  pool_[klass] = first->next;
  --pool_count_[klass];
  for (size_t n = 1; n < kBatch && pool_[klass]; ++n) {
    Header* h = pool_[klass];
    pool_[klass] = h->next;
    --pool_count_[klass];
    h->next = cache.free[klass];
    cache.free[klass] = h;
    ++cache.count[klass];
  }
  return first;
}

void* Memory::allocate_small(const char* file, int line, size_t size) {
  const int klass = size == 0 ? 0 : static_cast<int>((size - 1) / 16);
  ThreadCache* cache = t_cache;
  if (!cache || cache->owner != this) cache = &thread_cache();
  Header* h;
  if (cache->owner != this) {
    // A thread whose lists serve another Memory takes blocks from the pool.
    ThreadCache none;
    h = refill(none, klass);
    adopt(none);
  } else if ((h = cache->free[klass])) {
    cache->free[klass] = h->next;
    --cache->count[klass];
  } else {
    h = refill(*cache, klass);
  }
  unpoison(h + 1, class_bytes(klass));
  std::memset(static_cast<void*>(h + 1), 0, size);
  h->record(file, line, size);
  h->next = nullptr;
  h->magic.store(kSmall, std::memory_order_release);
  return h + 1;
}

void Memory::release_small(Header* h) {
  const int klass = h->shard;
  poison(h + 1, class_bytes(klass));
  ThreadCache* cache = t_cache;
  if (!cache || cache->owner != this) cache = &thread_cache();
  if (cache->owner != this) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    h->next = pool_[klass];
    pool_[klass] = h;
    ++pool_count_[klass];
    return;
  }
  h->next = cache->free[klass];
  cache->free[klass] = h;
  if (++cache->count[klass] <= kCacheLimit) return;
  // A thread that releases what others allocate hands half its list back.
  std::lock_guard<std::mutex> lock(pool_mutex_);
  while (cache->count[klass] > kCacheLimit / 2) {
    Header* b = cache->free[klass];
    cache->free[klass] = b->next;
    --cache->count[klass];
    b->next = pool_[klass];
    pool_[klass] = b;
    ++pool_count_[klass];
  }
}

void* Memory::allocate(const char* file, int line, size_t size) {
  if (size <= kSmallBlock) return allocate_small(file, line, size);
  auto* h = static_cast<Header*>(std::calloc(1, sizeof(Header) + size));
  if (!h) out_of_memory(file, line, size);
  system_allocations_.fetch_add(1, std::memory_order_relaxed);
  h->record(file, line, size);
  h->shard = thread_index() % kShards;
  Shard& sh = shards_[h->shard];
  std::lock_guard<std::mutex> lock(sh.mutex);
  h->magic.store(kLive, std::memory_order_relaxed);
  h->next = sh.head;
  if (sh.head) sh.head->prev = h;
  sh.head = h;
  ++sh.count;
  return h + 1;
}

void Memory::release(const char* file, int line, void* ptr) {
  if (!ptr) return;
  Header* h = static_cast<Header*>(ptr) - 1;
  // A block released twice, or never allocated here, is reported, not freed.
  uint32_t magic = h->magic.load(std::memory_order_acquire);
  if (magic == kSmall && h->magic.compare_exchange_strong(magic, kFree)) {
    release_small(h);
    return;
  }
  if (magic != kLive || h->shard < 0 || h->shard >= kShards) {
    ++bad_releases_;
    std::fprintf(stderr, "vrel host: release of memory that is not allocated, at %s:%d\n",
                 file ? file : "?", line);
    return;
  }
  {
    Shard& sh = shards_[h->shard];
    std::lock_guard<std::mutex> lock(sh.mutex);
    h->magic.store(0, std::memory_order_relaxed);
    if (h->prev)
      h->prev->next = h->next;
    else
      sh.head = h->next;
    if (h->next) h->next->prev = h->prev;
    --sh.count;
  }
  std::free(h);
}

std::vector<Allocation> Memory::outstanding() const {
  std::vector<Allocation> out;
  for (int i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    for (Header* h = shards_[i].head; h; h = h->next) out.push_back({h->file, h->line, h->size});
  }
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (Slab* s = slabs_; s; s = s->next)
    for (size_t i = 0; i < s->blocks; ++i) {
      const Header* h = s->block(i);
      if (h->magic.load(std::memory_order_acquire) == kSmall)
        out.push_back({h->file, h->line, h->size});
    }
  return out;
}

size_t Memory::count() const {
  size_t n = 0;
  for (int i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    n += shards_[i].count;
  }
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (Slab* s = slabs_; s; s = s->next)
    for (size_t i = 0; i < s->blocks; ++i)
      n += s->block(i)->magic.load(std::memory_order_acquire) == kSmall;
  return n;
}

// ---------------------------------------------------------------------------

namespace {
thread_local Instance* t_current = nullptr;
}

Instance* current_instance() { return t_current; }
Instance* set_current_instance(Instance* inst) {
  Instance* prev = t_current;
  t_current = inst;
  return prev;
}

void Messages::add(Message::Severity sev, std::string text) {
  Message m{sev, t_current ? t_current->decl->name : std::string(), std::move(text)};
  if (!quiet.load()) {
    const char* what = sev == Message::Error     ? "error"
                       : sev == Message::Warning ? "warning"
                                                 : "info";
    std::fprintf(stderr, "%s: %s: %s\n", m.shader.empty() ? "vrel host" : m.shader.c_str(), what,
                 printable(m.text).c_str());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(m));
}

std::vector<Message> Messages::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

size_t Messages::count(Message::Severity sev) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& m : messages_) n += m.severity == sev;
  return n;
}

size_t Messages::count_containing(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& m : messages_) n += m.text.find(needle) != std::string::npos;
  return n;
}

void Messages::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

// ---------------------------------------------------------------------------

void* ShaderStateStore::get(std::string_view key, int* size) {
  for (auto& e : entries_)
    if (e.live && e.key == key) {
      if (size) *size = e.size;
      return e.data.get();
    }
  if (size) *size = 0;
  return nullptr;
}

void ShaderStateStore::set(std::string_view key, const void* value, int size, int lifetime) {
  Entry* found = nullptr;
  for (auto& e : entries_)
    if (e.key == key) {
      found = &e;
      break;
    }
  if (!value && size <= 0) {
    if (found) found->live = false;
    return;
  }
  if (!found) found = &entries_.emplace_back(Entry{std::string(key), nullptr, 0, 0, 0, false});
  Entry& e = *found;
  const int bytes = size > 0 ? size : 1;
  // A new value, or one of another size, starts out zeroed.
  if (!e.live || size != e.size) {
    if (bytes > e.capacity) {
      e.data.reset(new char[bytes]);
      e.capacity = bytes;
    }
    std::memset(e.data.get(), 0, static_cast<size_t>(bytes));
    e.size = size;
    e.live = true;
  }
  if (value && size > 0) std::memcpy(e.data.get(), value, static_cast<size_t>(size));
  e.lifetime = lifetime;
}

void ShaderStateStore::clear() {
  for (auto& e : entries_) e.live = false;
}

size_t ShaderStateStore::size() const {
  size_t n = 0;
  for (const auto& e : entries_) n += e.live;
  return n;
}

// ---------------------------------------------------------------------------

void FrameBuffers::declare(int number, Type type, int width, int height, int x0, int y0) {
  Buffer b;
  b.type = type;
  b.width = width;
  b.height = height;
  b.x0 = x0;
  b.y0 = y0;
  b.data.assign(static_cast<size_t>(width) * height * (type == Type::Color ? 4 : 1), 0.0f);
  buffers_[number] = std::move(b);
}

bool FrameBuffers::put(int number, int x, int y, const void* value) {
  auto it = buffers_.find(number);
  if (it == buffers_.end()) return false;
  Buffer& b = it->second;
  x -= b.x0;
  y -= b.y0;
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return false;
  const size_t n = b.type == Type::Color ? 4 : 1;
  std::memcpy(&b.data[(static_cast<size_t>(y) * b.width + x) * n], value, n * 4);
  return true;
}

const FrameBuffers::Buffer* FrameBuffers::get(int number) const {
  auto it = buffers_.find(number);
  return it == buffers_.end() ? nullptr : &it->second;
}

}  // namespace vh
