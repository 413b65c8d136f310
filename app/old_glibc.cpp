/*
 * Two fallbacks for runtime requests, neither keeping state between calls. An address lookup hands
 * a search record through dl_iterate_phdr to a callback, which fills the caller's result for the
 * object holding the address and ends the walk. Random words come straight from the kernel.
 */
#include "app/old_glibc.h"

#include <link.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct object_search {
  uintptr_t pc;
  dl_find_object *result;
  bool found;
};

int look_at_object(dl_phdr_info *info, size_t, void *data)
{
  auto *search = static_cast<object_search *>(data);
  // Opposite extremes, so that the first PT_LOAD segment replaces both.
  uintptr_t low = UINTPTR_MAX, high = 0;
  void *eh_frame = nullptr;
  const ElfW(Dyn) *dynamic = nullptr;
  bool holds_pc = false;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      if (start < low)
        low = start;
      if (start + segment.p_memsz > high)
        high = start + segment.p_memsz;
      // Tested per segment, end exclusive: an address in a gap between two segments doesn't count,
      // though it lies between low and high.
      if (search->pc >= start && search->pc < start + segment.p_memsz)
        holds_pc = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void *>(start);
    } else if (segment.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn) *>(start);
    }
  }
  // Zero sends dl_iterate_phdr on to the next object; the result stays untouched until one
  // matches.
  if (!holds_pc)
    return 0;

  dl_find_object &result = *search->result;
  memset(&result, 0, sizeof result);
  // The loader maps an object from the page that holds its first segment.
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages the mask clears the low 12 bits: 0x401234 becomes 0x401000.
  result.dlfo_map_start = reinterpret_cast<void *>(low & ~(page - 1));
  result.dlfo_map_end = reinterpret_cast<void *>(high);
  result.dlfo_eh_frame = eh_frame;
#if DLFO_STRUCT_HAS_EH_DBASE
  for (const ElfW(Dyn) *entry = dynamic; entry != nullptr && entry->d_tag != DT_NULL; entry++) {
    if (entry->d_tag == DT_PLTGOT) {
      // glibc relocates the dynamic section of i386 objects in place.
      uintptr_t got = entry->d_un.d_ptr;
      if (got < info->dlpi_addr)
        got += info->dlpi_addr;
      result.dlfo_eh_dbase = reinterpret_cast<void *>(got);
    }
  }
#else
  (void)dynamic;
#endif
  Dl_info symbol;
  void *map = nullptr;
  // dladdr1 returns 0 on failure; the link map then stays null from the memset.
  if (dladdr1(reinterpret_cast<void *>(search->pc), &symbol, &map, RTLD_DL_LINKMAP) != 0)
    result.dlfo_link_map = static_cast<link_map *>(map);
  search->found = true;
  return 1;
}

}   // namespace

int find_loaded_object(void *pc, dl_find_object *result)
{
  object_search search{reinterpret_cast<uintptr_t>(pc), result, false};
  dl_iterate_phdr(look_at_object, &search);
  return search.found ? 0 : -1;
}

uint32_t kernel_random_word()
{
  uint32_t word;
  for (;;) {
    ssize_t got = getrandom(&word, sizeof word, 0);
    if (got == static_cast<ssize_t>(sizeof word))
      return word;
    // A short read or EINTR loops again and refills the whole word.
    if (got < 0 && errno != EINTR)
      abort();   // no source of randomness at all: nothing to hand out
  }
}
