// Exact scalar arithmetic of the AVX2 path for its rare and per-batch work:
// start values, the integer kernel's multipliers, the redo of a block that
// matched and the direct check of a hit. x86_64 only: one 128-bit product
// (mul) and one 128/64-bit division (div) per modular product.
#pragma once

#include <cstdint>

// a*b mod p for a, b < p: the quotient fits in 64 bits because a*b < p*2^64.
inline uint64_t mulmod_exact(uint64_t a, uint64_t b, uint64_t p)
{
  uint64_t low, high, quotient, remainder;
  asm("mulq %3" : "=a"(low), "=d"(high) : "a"(a), "rm"(b) : "cc");   // high:low = a*b
  asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(p) : "cc");
  return remainder;
}

// floor(w * 2^64 / p) for w < p: Shoup's multiplier of w.
inline uint64_t shoup_multiplier(uint64_t w, uint64_t p)
{
  uint64_t quotient, remainder;
  asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(uint64_t{0}), "d"(w), "rm"(p) : "cc");
  return quotient;
}

// x^e mod p for x < p; e = 0 gives 1.
inline uint64_t powmod_exact(uint64_t x, uint64_t e, uint64_t p)
{
  uint64_t r = 1 % p;
  for (; e != 0; e >>= 1) {
    if (e & 1)
      r = mulmod_exact(r, x, p);
    x = mulmod_exact(x, x, p);
  }
  return r;
}
