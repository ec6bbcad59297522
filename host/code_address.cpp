// Query 320: whether an address lies in code the renderer vouches for: an
// executable segment of the renderer's own library, of the program, or of
// a shader module it loaded. Shaders that are handed a function pointer by
// outside code (the volume callback of a light) ask before they call it.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>

#include "vrelhost/runtime.h"

namespace vh {

namespace {

// The load address of the object that holds `p`, or 0.
uintptr_t object_base(const void* p) {
  Dl_info info;
  return dladdr(p, &info) && info.dli_fbase ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
}

struct Search {
  uintptr_t address;
  uintptr_t base = 0;  // the object whose executable segment holds the address
  bool program = false;
};

int find_segment(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (s->address >= lo && s->address < lo + ph.p_memsz) {
      s->base = object_base(reinterpret_cast<const void*>(s->address));
      s->program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
      return 1;
    }
  }
  return 0;
}

bool trusted_code(const void* p) {
  if (!p) return false;
  Search s{reinterpret_cast<uintptr_t>(p)};
  if (!dl_iterate_phdr(find_segment, &s) || !s.base) return false;
  if (s.program || s.base == object_base(reinterpret_cast<const void*>(&mi_query))) return true;
  const Runtime& rt = Runtime::get();
  for (size_t i = 0; i < rt.module_count(); ++i) {
    link_map* lm = nullptr;
    void* h = rt.module(i).native_handle();
    if (h && dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_addr == s.base) return true;
  }
  return false;
}

VBool query_code_address(VState*, VTag, void* result, void* extra) {
  const int32_t ok = trusted_code(extra) ? 1 : 0;
  *static_cast<int32_t*>(result) = ok;
  return 1;
}

struct Registration {
  Registration() { Runtime::get().register_query(VQ_CODE_ADDRESS, query_code_address); }
};
const Registration registration;

}  // namespace

}  // namespace vh
