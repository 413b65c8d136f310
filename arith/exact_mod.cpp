#include "arith/exact_mod.h"

// x86_64 has the header's mul and div.
#if !defined(__x86_64__)
#ifndef __SIZEOF_INT128__
// a + b mod m for a, b < m, without the carry out of 64 bits.
static uint64_t addmod(uint64_t a, uint64_t b, uint64_t m)
{
  return a >= m - b ? a - (m - b) : a + b;
}
#endif

uint64_t mulmod_exact(uint64_t a, uint64_t b, uint64_t m)
{
#ifdef __SIZEOF_INT128__
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % m);
#else
  // 32-bit builds have no 128-bit type: double and add, one bit of b at a
  // time. Some 64 steps, for the few factor lines checked this way.
  uint64_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1)
      product = addmod(product, a, m);
    a = addmod(a, a, m);
  }
  return product;
#endif
}
#endif
