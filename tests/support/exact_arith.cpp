#include "tests/support/exact_arith.h"

#include <initializer_list>

// Schoolbook on 32-bit halves, so that it also builds where the compiler
// has no 128-bit type.
u128 full_product(uint64_t a, uint64_t b)
{
  uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

// Restoring division, one bit at a time: n / p for p < 2^63 and a quotient
// below 2^64.
void portable_divide(u128 n, uint64_t p, uint64_t &q, uint64_t &r)
{
  r = 0;
  q = 0;
  for (int bit = 127; bit >= 0; bit--) {
    uint64_t next = bit >= 64 ? (n.hi >> (bit - 64)) & 1 : (n.lo >> bit) & 1;
    r = 2 * r + next;
    q <<= 1;
    if (r >= p) {
      r -= p;
      q |= 1;
    }
  }
}

// floor(a*b/p) and a*b mod p, exactly.
void exact_divide(uint64_t a, uint64_t b, uint64_t p, uint64_t &q, uint64_t &r)
{
#ifdef __SIZEOF_INT128__
  unsigned __int128 n = static_cast<unsigned __int128>(a) * b;
  q = static_cast<uint64_t>(n / p);
  r = static_cast<uint64_t>(n % p);
#else
  portable_divide(full_product(a, b), p, q, r);
#endif
}

uint64_t exact_mulmod(uint64_t a, uint64_t b, uint64_t p)
{
  uint64_t q, r;
  exact_divide(a, b, p, q, r);
  return r;
}

uint64_t exact_powmod(uint64_t base, uint64_t e, uint64_t p)
{
  uint64_t r = 1 % p;
  for (; e != 0; e >>= 1) {
    if (e & 1)
      r = exact_mulmod(r, base, p);
    base = exact_mulmod(base, base, p);
  }
  return r;
}

bool is_prime(uint64_t n)
{
  if (n < 2)
    return false;
  for (uint64_t d : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
    if (n % d == 0)
      return n == d;
  uint64_t d = n - 1;
  int s = 0;
  for (; d % 2 == 0; d /= 2)
    s++;
  // These bases decide primality for every n below 2^64.
  for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    uint64_t x = exact_powmod(a, d, n);
    if (x == 1 || x == n - 1)
      continue;
    bool composite = true;
    for (int i = 1; i < s && composite; i++) {
      x = exact_mulmod(x, x, n);
      composite = x != n - 1;
    }
    if (composite)
      return false;
  }
  return true;
}
