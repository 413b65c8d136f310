#include "app/cpuid.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

cpuid_regs cpuid(uint32_t leaf)
{
  cpuid_regs r{0, 0, 0, 0};
#if defined(__i386__) || defined(__x86_64__)
  // Sub-leaf 0: leaf 7 reports its features there; the other leaves read
  // ignore ECX. The macro saves EBX itself where 32-bit PIC code reserves it.
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
  (void)leaf;
#endif
  return r;
}

uint64_t read_xcr0()
{
#if defined(__i386__) || defined(__x86_64__)
  uint32_t low, high;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));   // edx:eax = XCR0
  return (static_cast<uint64_t>(high) << 32) | low;
#else
  return 0;
#endif
}
