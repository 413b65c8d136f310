// Products and powers modulo any m from 1 to 2^64 - 1, exact and without
// the modular context: for checks outside the sieve (a known factor of any
// size) and the AVX2 and AVX-512 paths' rare and per-batch work
// (paths/avx2/exact_avx2.h). Far slower than the context's products; never
// in a walk.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
// a*b mod m, for a, b < m: one 128-bit product (mul) and one 128/64-bit
// division (div), whose quotient fits in 64 bits because a*b < m*2^64.
inline uint64_t mulmod_exact(uint64_t a, uint64_t b, uint64_t m)
{
  uint64_t low, high, quotient, remainder;
  asm("mulq %3" : "=a"(low), "=d"(high) : "a"(a), "rm"(b) : "cc");   // high:low = a*b
  asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(m) : "cc");
  return remainder;
}
#else
// a*b mod m, for a, b < m (arith/exact_mod.cpp).
uint64_t mulmod_exact(uint64_t a, uint64_t b, uint64_t m);
#endif

// a^e mod m, for a < m; e = 0 gives 1 mod m.
inline uint64_t powmod_exact(uint64_t a, uint64_t e, uint64_t m)
{
  uint64_t result = 1 % m;
  for (; e != 0; e >>= 1) {
    if (e & 1)
      result = mulmod_exact(result, a, m);
    a = mulmod_exact(a, a, m);
  }
  return result;
}
