// The parts of arith/modmath.h that are not inline: the one modular context
// of the process (the reciprocal of the modulus and the control word that
// `mod_fini` restores) and the inverse of the base. The product routines
// themselves are inline in the header, so that every product is inlined
// into the loops that use it.
#include "arith/modmath.h"

alignas(16) constinit thread_local x87_real inv_p;
constinit thread_local uint16_t saved_control_word;

// The inverse of the base modulo p by the extended Euclidean algorithm on
// (p, b), tracking only the cofactor of b: a magnitude below p with its
// sign kept apart. One 64-by-32 division brings the remainders below 2^32;
// after that almost every quotient is small, and quotients up to 9 are
// found by subtraction, far cheaper than a division.
uint64_t invmod(uint32_t b, uint64_t p)
{
  KELVARIN_ASSERT(b >= 2 && b < p);
  return invmod_after_division(b, p, p / b, static_cast<uint32_t>(p % b));
}

uint64_t invmod_after_division(uint32_t b, uint64_t p, uint64_t q0, uint32_t r0)
{
  KELVARIN_ASSERT(b >= 2 && b < p && q0 == p / b && r0 == p % b);
  if (r0 <= 1)                  // b*q0 = p - 1: -q0 is the inverse
    return p - q0;

  // Invariant: b*t == sign*y (mod p), b*t_prev == -sign*x (mod p).
  uint32_t x = b, y = r0;
  uint64_t t_prev = 1, t = q0;
  int sign = -1;
  for (;;) {
    uint32_t r = x - y;
    uint32_t quotient = 1;
    while (r >= y && quotient < 9) {
      r -= y;
      quotient++;
    }
    if (r >= y) {
      quotient = x / y;
      r = x % y;
    }
    uint64_t t_new = quotient * t + t_prev;   // stays below p
    t_prev = t;
    t = t_new;
    sign = -sign;
    if (r <= 1)                 // r = 1 for gcd 1; r = 0 only when b shares a factor with p
      break;
    x = y;
    y = r;
  }
  return sign > 0 ? t : p - t;
}
