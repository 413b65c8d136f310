#include "app/cpuid.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

cpuid_regs cpuid(uint32_t leaf)
{
  cpuid_regs r{0, 0, 0, 0};
#if defined(__i386__) || defined(__x86_64__)
  // __cpuid leaves ECX as it is, as the cache descriptors expect, and saves
  // EBX itself where the 32-bit PIC code reserves it.
  __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}
