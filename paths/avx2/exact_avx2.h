// Exact scalar arithmetic of the AVX2 path for its rare and per-batch work:
// start values, the integer kernel's multipliers, the redo of a block that
// matched and the direct check of a hit. x86_64 only: one 128-bit product
// (mul) and one 128/64-bit division (div) per modular product, or two
// products with a modulus's reciprocal (exact_divisor) where many share it.
// mulmod_exact and powmod_exact are arith/exact_mod.h's.
#pragma once

#include <cstdint>

#include "arith/exact_mod.h"

// floor(w * 2^64 / p) for w < p: Shoup's multiplier of w.
inline uint64_t shoup_multiplier(uint64_t w, uint64_t p)
{
  uint64_t quotient, remainder;
  asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(uint64_t{0}), "d"(w), "rm"(p) : "cc");
  return quotient;
}

// A modulus with its reciprocal, for the products and multipliers of a
// batch's set-up without a division each: p shifted up until its top bit
// is set, and floor((2^128 - 1) / d) - 2^64 (one division per modulus).
struct exact_divisor {
  uint64_t d, v;
  int shift;
};

inline exact_divisor exact_divisor_of(uint64_t p)
{
  exact_divisor e;
  e.shift = __builtin_clzll(p);
  e.d = p << e.shift;
  uint64_t quotient, remainder;
  asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(~uint64_t{0}), "d"(~e.d), "rm"(e.d) : "cc");
  e.v = quotient;
  return e;
}

// The quotient and remainder of u1:u0 by e.d, for u1 < e.d: Moller and
// Granlund's division by an invariant integer (two products, and a rare
// second correction).
inline uint64_t divide_exact(uint64_t u1, uint64_t u0, const exact_divisor &e, uint64_t *remainder)
{
  unsigned __int128 q = static_cast<unsigned __int128>(e.v) * u1;
  q += (static_cast<unsigned __int128>(u1) << 64) | u0;
  uint64_t q1 = static_cast<uint64_t>(q >> 64) + 1, q0 = static_cast<uint64_t>(q);
  uint64_t r = u0 - q1 * e.d;
  // Taken about half the time: without a branch.
  const uint64_t over = -static_cast<uint64_t>(r > q0);
  q1 += over;
  r += over & e.d;
  if (__builtin_expect(r >= e.d, 0)) {
    q1++;
    r -= e.d;
  }
  *remainder = r;
  return q1;
}

// floor(w * 2^64 / p) for w < p, as shoup_multiplier.
inline uint64_t shoup_multiplier(uint64_t w, const exact_divisor &e)
{
  uint64_t remainder;
  return divide_exact(w << e.shift, 0, e, &remainder);
}

// a*b mod p for a, b < p, as mulmod_exact.
inline uint64_t mulmod_exact(uint64_t a, uint64_t b, const exact_divisor &e)
{
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  uint64_t high = static_cast<uint64_t>(product >> 64), low = static_cast<uint64_t>(product);
  // Shifted up with the modulus: a*b < p^2 keeps the high word below d.
  uint64_t u1 = e.shift == 0 ? high : (high << e.shift) | (low >> (64 - e.shift)), u0 = low << e.shift, r;
  divide_exact(u1, u0, e, &r);
  return r >> e.shift;
}

// y^e[k] mod p for the `count` exponents e[k] at once, one chain of
// squarings that all of them share; power k goes to *at(k).
template <typename place_t>
inline void shared_powers_exact(uint64_t y, const uint32_t *e, uint32_t count, const exact_divisor &d, place_t at)
{
  uint64_t bits = 0;
  for (uint32_t k = 0; k < count; k++) {
    *at(k) = 1;   // the moduli are primes, above 1
    bits |= e[k];
  }
  for (uint32_t bit = 0; bits >> bit != 0; bit++) {
    for (uint32_t k = 0; k < count; k++)
      if (e[k] >> bit & 1) {
        uint64_t *power = at(k);
        *power = mulmod_exact(*power, y, d);
      }
    if (bits >> (bit + 1) != 0)
      y = mulmod_exact(y, y, d);
  }
}
