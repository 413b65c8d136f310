// Compiling for AVX2 and FMA per function: the rest of the build keeps its
// baseline, and only the AVX2 path, chosen after the processor test, runs
// these. Every function of the path carries _avx2 in its name.
#pragma once

#include <immintrin.h>

#define KELVARIN_AVX2 __attribute__((target("avx2,fma")))
// Helpers of the walks: inlined into them, which plain inline does not
// promise across a target attribute.
#define KELVARIN_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
