// What the processor offers: SSE2, software prefetch and its cache sizes.
#pragma once

#include <cstdint>

#include "app/cpuid.h"

// The tests of this processor.
bool has_sse2();
bool has_prefetch();
// AVX2 and FMA, with the system saving the ymm registers.
bool has_avx2();
// AVX-512 F, DQ and VL besides, with the system saving the zmm registers
// and the opmasks.
bool has_avx512();

// Detects the cache sizes or takes them from the options (KB, 0: detect)
// into the settings `l1_cache_kb` and `l2_cache_kb`, and prints the cache
// line at -v.
void set_cache_sizes(uint32_t l1_option, uint32_t l2_option);

// The code path when no option forces one: AVX-512 (4) where this build
// has it, the processor offers it and neither --no-avx512 nor --no-avx2 was
// given, else AVX2 (3) where this build has it, the processor offers it and
// --no-avx2 was not given, else SSE2 (2) where the processor has it, else
// the generic path (1).
int choose_code_path(const cpuid_lookup &ask, const std::function<uint64_t()> &read_xcr0);

// The same decisions from the answers of `ask`, for any processor.
bool has_sse2(const cpuid_lookup &ask);
bool has_prefetch(const cpuid_lookup &ask);
// read_xcr0 gives the extended control register 0 (XGETBV with ECX = 0); it
// is called only when CPUID reports OSXSAVE, without which XGETBV faults.
bool has_avx2(const cpuid_lookup &ask, const std::function<uint64_t()> &read_xcr0);
bool has_avx512(const cpuid_lookup &ask, const std::function<uint64_t()> &read_xcr0);
void set_cache_sizes(const cpuid_lookup &ask, uint32_t l1_option, uint32_t l2_option);
