#include "app/cpu.h"

#include <cstring>

#include "base/messages.h"
#include "base/settings.h"

static constexpr uint32_t extended_leaf = 0x80000000u;

// The vendor string of leaf 0 (or 80000000H) reads EBX, EDX, ECX.
static bool vendor_is(const cpuid_regs &r, const char *vendor)
{
  char text[12];
  memcpy(text, &r.ebx, 4);
  memcpy(text + 4, &r.edx, 4);
  memcpy(text + 8, &r.ecx, 4);
  return memcmp(text, vendor, 12) == 0;
}

static bool bit(uint32_t word, int n)
{
  return (word >> n) & 1;
}

bool has_sse2(const cpuid_lookup &ask)
{
  return ask(0).eax != 0 && bit(ask(1).edx, 26);
}

bool has_prefetch(const cpuid_lookup &ask)
{
  if (ask(0).eax != 0 && bit(ask(1).edx, 25))   // SSE brings prefetchnta
    return true;
  cpuid_regs top = ask(extended_leaf);
  return top.eax > extended_leaf && vendor_is(top, "AuthenticAMD") &&
         bit(ask(extended_leaf + 1).edx, 30);   // AMD's extended 3DNow!
}

bool has_avx2(const cpuid_lookup &ask, const std::function<uint64_t()> &read_xcr0)
{
  if (ask(0).eax < 7)
    return false;
  uint32_t features = ask(1).ecx;
  bool fma = bit(features, 12), osxsave = bit(features, 27), avx = bit(features, 28);
  if (!fma || !osxsave || !avx || !bit(ask(7).ebx, 5))   // leaf 7 EBX bit 5: AVX2
    return false;
  // Bits 1 and 2: the system saves the xmm and the upper ymm halves on a
  // context switch; without them ymm registers lose their contents.
  return (read_xcr0() & 6) == 6;
}

bool has_avx512(const cpuid_lookup &ask, const std::function<uint64_t()> &read_xcr0)
{
  if (!has_avx2(ask, read_xcr0))
    return false;
  // Leaf 7 EBX bits 16, 17 and 31: AVX512F, AVX512DQ and AVX512VL.
  uint32_t features = ask(7).ebx;
  if (!bit(features, 16) || !bit(features, 17) || !bit(features, 31))
    return false;
  // Bits 5, 6 and 7 besides 1 and 2: the opmask registers, the upper
  // halves of zmm0-15 and all of zmm16-31.
  return (read_xcr0() & 0xE6) == 0xE6;
}

int choose_code_path(const cpuid_lookup &ask, const std::function<uint64_t()> &read_xcr0)
{
#ifdef KELVARIN_AVX2_PATH
  if (avx2_allowed && avx512_allowed && has_avx512(ask, read_xcr0))
    return 4;
  if (avx2_allowed && has_avx2(ask, read_xcr0))
    return 3;
#else
  (void)read_xcr0;
#endif
  return has_sse2(ask) ? 2 : 1;
}

bool has_sse2() { return has_sse2(cpuid); }
bool has_avx2() { return has_avx2(cpuid, read_xcr0); }
bool has_avx512() { return has_avx512(cpuid, read_xcr0); }
bool has_prefetch() { return has_prefetch(cpuid); }

namespace {

struct descriptor {
  uint8_t code;
  uint8_t level;   // 1: L1 data cache, 2: L2 cache
  uint16_t kb;
};

// Intel's one-byte cache descriptors of leaf 2 that name an L1 data cache
// or an L2 cache; every other byte is ignored.
constexpr descriptor intel_descriptors[] = {
  {0x0A, 1, 8},    {0x0C, 1, 16},   {0x2C, 1, 32},   {0x39, 2, 128},  {0x3A, 2, 192},
  {0x3B, 2, 128},  {0x3C, 2, 256},  {0x3D, 2, 384},  {0x3E, 2, 512},  {0x41, 2, 128},
  {0x42, 2, 256},  {0x43, 2, 512},  {0x44, 2, 1024}, {0x45, 2, 2048}, {0x49, 2, 4096},
  {0x60, 1, 16},   {0x66, 1, 8},    {0x67, 1, 16},   {0x68, 1, 32},   {0x78, 2, 1024},
  {0x79, 2, 128},  {0x7A, 2, 256},  {0x7B, 2, 512},  {0x7C, 2, 1024}, {0x7D, 2, 2048},
  {0x7F, 2, 512},  {0x82, 2, 256},  {0x83, 2, 512},  {0x84, 2, 1024}, {0x85, 2, 2048},
  {0x86, 2, 512},  {0x87, 2, 1024},
};

struct cache_kb {
  uint32_t l1 = 0, l2 = 0;   // 0: not detected
};

void apply_descriptor(uint8_t code, cache_kb &found)
{
  for (const descriptor &d : intel_descriptors)
    if (d.code == code)
      (d.level == 1 ? found.l1 : found.l2) = d.kb;
}

cache_kb detect_intel(const cpuid_lookup &ask)
{
  cache_kb found;
  // AL of every pass tells how many passes the processor needs; stopping at
  // "done >= count" also ends a pass count of 0.
  uint32_t passes_done = 0, passes;
  do {
    cpuid_regs r = ask(2);
    passes = r.eax & 0xFF;
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 4; i++) {
      if (bit(regs[i], 31))   // the register holds no descriptors
        continue;
      for (int k = i == 0 ? 1 : 0; k < 4; k++)   // byte 0 of EAX is the count
        apply_descriptor(static_cast<uint8_t>(regs[i] >> (8 * k)), found);
    }
  } while (++passes_done < passes);

  if (found.l2 == 0 && ask(extended_leaf).eax >= extended_leaf + 6)
    found.l2 = ask(extended_leaf + 6).ecx >> 16;
  return found;
}

cache_kb detect_others(const cpuid_lookup &ask)
{
  cache_kb found;
  uint32_t top = ask(extended_leaf).eax;
  if (top > extended_leaf + 4)
    found.l1 = ask(extended_leaf + 5).ecx >> 24;
  if (top > extended_leaf + 5)
    found.l2 = ask(extended_leaf + 6).ecx >> 16;
  return found;
}

cache_kb detect_caches(const cpuid_lookup &ask)
{
  cpuid_regs leaf0 = ask(0);
  if (leaf0.eax > 1 && vendor_is(leaf0, "GenuineIntel"))
    return detect_intel(ask);
  return detect_others(ask);
}

// The smallest power of two not below `kb`, computed wide so that any
// option value works; the caller clamps it.
uint64_t round_up_to_power_of_two(uint32_t kb)
{
  uint64_t power = 1;
  while (power < kb)
    power <<= 1;
  return power;
}

struct cache_choice {
  uint32_t kb;
  const char *source;
};

cache_choice choose(uint32_t detected, uint32_t low, uint32_t high, uint32_t option,
                    uint32_t fallback)
{
  if (option != 0) {
    uint64_t kb = round_up_to_power_of_two(option);
    return {kb < high ? static_cast<uint32_t>(kb) : high, "supplied"};
  }
  if (detected >= low && detected <= high)
    return {detected, "detected"};
  return {fallback, "default"};
}

}   // namespace

void set_cache_sizes(const cpuid_lookup &ask, uint32_t l1_option, uint32_t l2_option)
{
  cache_kb detected = detect_caches(ask);
  cache_choice l1 = choose(detected.l1, 8, 1024, l1_option, 16);
  cache_choice l2 = choose(detected.l2, 64, 8192, l2_option, 256);
  l1_cache_kb = l1.kb;
  l2_cache_kb = l2.kb;
  if (verbose > 0)
    print_line(1, "L1 data cache %uKb (%s), L2 cache %uKb (%s).", l1.kb, l1.source, l2.kb,
               l2.source);
}

void set_cache_sizes(uint32_t l1_option, uint32_t l2_option)
{
  set_cache_sizes(cpuid, l1_option, l2_option);
}
