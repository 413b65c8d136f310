#include "factors/divides_term.h"

#include "arith/exact_mod.h"
#include "arith/modmath.h"

bool divides_term(uint32_t n, sign_index s, uint64_t p)
{
  // p = 2, below the arithmetic's moduli: n*b^n+c is even exactly when b
  // and n are both odd.
  if (p == 2)
    return base % 2 == 1 && n % 2 == 1;
  // p may divide b or n.
  uint64_t power = powmod(base % p, n, p);
  uint64_t term = mulmod(power, n % p, p);
  return s == 1 ? term == p - 1 : term == 1;
}

bool divides_term_exact(uint32_t n, sign_index s, uint64_t p)
{
  uint64_t power = powmod_exact(base % p, n, p);
  uint64_t term = mulmod_exact(power, n % p, p);
  return s == 1 ? term == p - 1 : term == 1;
}

bool term_equals_p(uint32_t n, sign_index s, uint64_t p)
{
  uint64_t q = s == 1 ? p - 1 : p + 1;   // must be n*b^n exactly
  if (q % n != 0)
    return false;
  uint64_t v = q / n;
  uint32_t k = n;
  while (v != 0 && v % base == 0) {
    v /= base;
    k--;
  }
  return v == 1 && k == 0;
}
