// Modular products in SSE2 lanes: two residues to a 128-bit register.
//
// The x87 unit forms each quotient estimate q (see arith/modmath.h); the
// lanes then form r*f - q*p exactly as mulmod_remainder does, with the
// subtraction of p moved ahead of the test: x - p - y lies in [-p, p), far
// inside the signed 64-bit range for p < 2^62, so the sign of each lane
// alone decides whether p goes back in, without a branch. The low 64 bits
// of a product come from three 32x32->64-bit lane multiplies.
//
// Compiled for SSE2 even in a build whose baseline lacks it; only the SSE2
// code path, chosen after the processor test, calls these. Every function
// of the path carries _sse2 in its name (or is a walk of quads), so that a
// check of the built program can tell where SSE2 instructions may stand.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#define KELVARIN_SSE2 __attribute__((target("sse2")))

// a*b mod 2^64 in each lane.
KELVARIN_SSE2 inline __m128i mul_low64_sse2(__m128i a, __m128i b)
{
  __m128i low = _mm_mul_epu32(a, b);                                   // lo(a)*lo(b)
  __m128i cross = _mm_add_epi64(_mm_mul_epu32(a, _mm_srli_epi64(b, 32)),  // lo(a)*hi(b)
                                _mm_mul_epu32(_mm_srli_epi64(a, 32), b)); // + hi(a)*lo(b)
  return _mm_add_epi64(low, _mm_slli_epi64(cross, 32));
}

// r*f mod p in each lane, given q = floor(r*f/p) or one less.
KELVARIN_SSE2 inline __m128i mulmod_lanes_sse2(__m128i r, __m128i f, __m128i q, __m128i p)
{
  __m128i difference = _mm_sub_epi64(_mm_sub_epi64(mul_low64_sse2(r, f), p), mul_low64_sse2(q, p));
  // All ones in a lane whose difference is negative: the sign of its high
  // half, spread over both halves.
  __m128i negative = _mm_shuffle_epi32(_mm_srai_epi32(difference, 31), 0xF5);
  return _mm_add_epi64(difference, _mm_and_si128(negative, p));
}

// Two 64-bit values into one register, each read with a load of its own
// size: a value just stored by the x87 unit (or by a lane) is then
// forwarded from the store instead of waiting for it to reach the cache.
KELVARIN_SSE2 inline __m128i load_pair_sse2(const uint64_t *low, const uint64_t *high)
{
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(low)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(high)));
}

KELVARIN_SSE2 inline void store_pair_sse2(uint64_t *low, uint64_t *high, __m128i pair)
{
  _mm_storel_epi64(reinterpret_cast<__m128i *>(low), pair);
  _mm_storeh_pd(reinterpret_cast<double *>(high), _mm_castsi128_pd(pair));
}

// All ones in each lane whose residue equals its exponent in all 64 bits
// (a residue whose high half is not zero never matches).
KELVARIN_SSE2 inline __m128i lanes_equal_sse2(__m128i residues, __m128i exponents)
{
  __m128i halves = _mm_cmpeq_epi32(residues, exponents);
  return _mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xB1));   // both halves of a lane
}

// Nonzero when any of four residues equals its exponent: the four 32-bit
// exponents, widened to two pairs of 64-bit lanes.
KELVARIN_SSE2 inline int any_of_four_equal_sse2(__m128i low, __m128i high, const uint32_t *exponents)
{
  __m128i four = _mm_load_si128(reinterpret_cast<const __m128i *>(exponents));
  __m128i zero = _mm_setzero_si128();
  __m128i equal = _mm_or_si128(lanes_equal_sse2(low, _mm_unpacklo_epi32(four, zero)),
                               lanes_equal_sse2(high, _mm_unpackhi_epi32(four, zero)));
  return _mm_movemask_epi8(equal);
}
