#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vrelhost/input.h"
#include "vrelhost/runtime.h"

namespace vh {

constexpr uint32_t kLive = 0x4c495645u;  // "LIVE"

struct alignas(16) Memory::Header {
  uint32_t magic;
  int32_t shard;
  int32_t line;
  Header* prev;
  Header* next;
  size_t size;
  // Copied: the module that allocated may be unloaded before the report.
  char file[40];
};

struct Memory::Shard {
  mutable std::mutex mutex;
  Header* head = nullptr;
  size_t count = 0;
};

Memory::Memory() : shards_(new Shard[kShards]) {}
Memory::~Memory() = default;

void* Memory::allocate(const char* file, int line, size_t size) {
  auto* h = static_cast<Header*>(std::calloc(1, sizeof(Header) + size));
  if (!h) {
    std::fprintf(stderr, "vrel host: out of memory allocating %zu bytes for %s:%d\n", size,
                 file ? file : "?", line);
    std::abort();
  }
  h->magic = kLive;
  h->line = line;
  h->size = size;
  if (file) {
    const size_t n = strnlen(file, sizeof h->file - 1);
    std::memcpy(h->file, file, n);
  }
  h->shard = thread_index() % kShards;
  Shard& sh = shards_[h->shard];
  std::lock_guard<std::mutex> lock(sh.mutex);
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
  if (h->magic != kLive || h->shard < 0 || h->shard >= kShards) {
    ++bad_releases_;
    std::fprintf(stderr, "vrel host: release of memory that is not allocated, at %s:%d\n",
                 file ? file : "?", line);
    return;
  }
  {
    Shard& sh = shards_[h->shard];
    std::lock_guard<std::mutex> lock(sh.mutex);
    h->magic = 0;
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
  return out;
}

size_t Memory::count() const {
  size_t n = 0;
  for (int i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards_[i].mutex);
    n += shards_[i].count;
  }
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

void* ShaderStateStore::get(const std::string& key, int* size) {
  for (auto& e : entries_)
    if (e.key == key) {
      if (size) *size = e.size;
      return e.data.get();
    }
  if (size) *size = 0;
  return nullptr;
}

void ShaderStateStore::set(const std::string& key, const void* value, int size, int lifetime) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key != key) continue;
    if (!value && size <= 0) {
      entries_.erase(entries_.begin() + static_cast<long>(i));
      return;
    }
    Entry& e = entries_[i];
    if (size != e.size) {
      e.data.reset(new char[size > 0 ? size : 1]());
      e.size = size;
    }
    if (value && size > 0) std::memcpy(e.data.get(), value, static_cast<size_t>(size));
    e.lifetime = lifetime;
    return;
  }
  if (!value && size <= 0) return;
  Entry e{key, std::unique_ptr<char[]>(new char[size > 0 ? size : 1]()), size, lifetime};
  if (value && size > 0) std::memcpy(e.data.get(), value, static_cast<size_t>(size));
  entries_.push_back(std::move(e));
}

void ShaderStateStore::clear() { entries_.clear(); }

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
