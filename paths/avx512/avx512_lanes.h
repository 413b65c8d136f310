// Compiling for AVX-512 F, DQ and VL per function, as the AVX2 path does
// for AVX2: only the AVX-512 path, chosen after the processor test, runs
// these. Every function of the path carries _avx512 in its name.
#pragma once

#include <immintrin.h>

// GCC 12 warns that the "undefined" source register of an unmasked AVX-512
// intrinsic (_mm512_undefined_pd, initialised from itself on purpose) is,
// or may be, used uninitialised wherever such an intrinsic is inlined.
// Only this path's files, its tests and its benchmark include this header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define KELVARIN_AVX512_TARGET "avx512f,avx512dq,avx512vl,avx2,fma"
#define KELVARIN_AVX512 __attribute__((target(KELVARIN_AVX512_TARGET)))
#define KELVARIN_AVX512_INLINE __attribute__((target(KELVARIN_AVX512_TARGET), always_inline)) inline
