/*
 * Keeps scene elements in chunks addressed by tag, and binds the shader functions of a loaded
 * library to their declarations. A tag is an index: dividing it by kChunk picks the chunk, and the
 * remainder picks the slot. Adding and clearing take the same mutex, while the element count is an
 * atomic that is raised only once the new slot is filled. A module has a handle and entry points
 * only after a load in which the declared shaders passed their checks.
 */
#include <dlfcn.h>

#include "vrelhost/input.h"
#include "vrelhost/runtime.h"

namespace vh {

Database::Database() = default;
Database::~Database() { clear(); }

VTag Database::add(std::unique_ptr<Element> element) {
  std::lock_guard<std::mutex> lock(add_mutex_);
  const VTag tag = next_.load(std::memory_order_relaxed);
  const size_t chunk = tag / kChunk;
  // Thrown before element.release(), so the unique_ptr still frees the element.
  if (chunk >= kChunks) throw std::runtime_error("scene database is full");
  if (!chunks_[chunk]) {
    chunks_[chunk].reset(new std::atomic<Element*>[kChunk]);
    for (size_t i = 0; i < kChunk; ++i) chunks_[chunk][i].store(nullptr);
  }
  chunks_[chunk][tag % kChunk].store(element.release(), std::memory_order_relaxed);
  // The release store comes after the slot's relaxed one, so a thread that reads the new count
  // with acquire order also sees the element.
  next_.store(tag + 1, std::memory_order_release);
  return tag;
}

std::vector<std::pair<VTag, int>> Database::pinned() const {
  std::vector<std::pair<VTag, int>> out;
  for (VTag t = 1; t < size(); ++t)
    if (Element* e = get(t); e && e->pins.load() != 0) out.emplace_back(t, e->pins.load());
  return out;
}

// Deletes the elements, so pointers obtained from the database dangle afterwards, and tags are
// handed out again from 1.
void Database::clear() {
  std::lock_guard<std::mutex> lock(add_mutex_);
  const VTag n = next_.load();
  for (VTag t = 1; t < n; ++t) {
    auto& slot = chunks_[t / kChunk][t % kChunk];
    delete slot.load();
    slot.store(nullptr);
  }
  next_.store(1);
}

// ---------------------------------------------------------------------------

Module::~Module() { unload(); }

void Module::unload() {
  // The entries point into the library's code, so they go before it is closed.
  entries_.clear();
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void Module::load(const std::string& path, const Declarations& decls) {
  unload();
  // A pipe or a device would hang the loader. The loader itself opens the
  // file by name (it tells loaded modules apart by their names), but whoever
  // could swap the checked file for another could as well change the
  // module's code, which the file is trusted with anyway.
  { const InputFile check(path, "shader module"); }
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    throw InputError(path +
                     ": cannot load the shader module: " + one_line(why ? why : "unknown error"));
  }
  std::map<std::string, EntryPoints> entries;
  for (const auto& d : decls.shaders()) {
    EntryPoints e;
    e.main = reinterpret_cast<VMainFn>(dlsym(h, d.name.c_str()));
    e.init = reinterpret_cast<VInitFn>(dlsym(h, (d.name + "_init").c_str()));
    e.exit = reinterpret_cast<VExitFn>(dlsym(h, (d.name + "_exit").c_str()));
    e.version = reinterpret_cast<VVersionFn>(dlsym(h, (d.name + "_version").c_str()));
    const std::string where = d.file + ":" + std::to_string(d.line);
    if (!e.main) {
      dlclose(h);
      throw InputError(where + ": shader \"" + d.name + "\" is declared but " + path +
                       " has no main entry point \"" + d.name + "\"");
    }
    if (e.version && e.version() != d.version) {
      // Read the version before dlclose, which may unmap the function.
      const int v = e.version();
      dlclose(h);
      throw InputError(where + ": shader \"" + d.name + "\" is declared with version " +
                       std::to_string(d.version) + " but " + path + " reports version " +
                       std::to_string(v));
    }
    entries[d.name] = e;
  }
  // Stored only after the loop, so a failed load leaves the module empty.
  handle_ = h;
  entries_ = std::move(entries);
}

const EntryPoints* Module::entry(const std::string& shader) const {
  auto it = entries_.find(shader);
  return it == entries_.end() ? nullptr : &it->second;
}

void* Module::symbol(const std::string& name) const {
  return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}

}  // namespace vh
