// Modular arithmetic for moduli 3 <= p <= 2^62 without integer division.
//
// A product a*b mod p is formed in two halves. The x87 unit estimates the
// quotient q = trunc(a*b * (1/p)) in 80-bit extended precision (64-bit
// significand) with every rounding forced toward zero; the remainder
// a*b - q*p then comes from the low 64 bits of two wrapping integer products
// and one conditional subtraction of p. What makes it fast: no 128-bit
// product, no division, and a reciprocal formed once per modulus. When one
// factor y repeats, its scaled multiplier s = y * (1/p) saves one floating
// multiplication per product.
//
// Contract of every product routine: a, b (and x, y) in [0, p), result in
// [0, p), inside the open context for p.
//
// Why one conditional subtraction is enough. Rounding toward zero never
// makes a positive value larger, so q <= floor(a*b/p) and a*b - q*p >= 0.
// Write p = m * 2^61 with 1 <= m <= 2 (smaller p only shrink the losses;
// for m = 1 and m = 2 the reciprocal is exact and its loss below is 0).
// The estimate loses, against a*b/p:
//   plain form:  ulp(a*b)/p < 1/(2m) when m*m >= 2 and < 1/4 otherwise
//                (rounding a*b), a*b * ulp(1/p) < m*m/8 (rounding 1/p),
//                ulp(q) <= 1/4 (rounding the product, which is below 2^62);
//   scaled form: x*ulp(s) < m/8 (rounding s), x*y * ulp(1/p) < m*m/8 and
//                1/4 as above.
// Both sums stay below 1 for every such m, so q >= floor(a*b/p) - 1 and
// a*b - q*p lies in [0, 2p), below 2^63: one subtraction of p, decided by
// the sign of r - p, ends in [0, p). The difference is exact modulo 2^64,
// so only the low 64 bits of a*b and q*p are ever needed. Operands go to
// the x87 unit as signed 64-bit integers, exact below 2^63.
//
// While a context is open the x87 control word has precision 64 bits and
// rounding toward zero, so no other floating-point work may run then.
// `inv_p` lives in memory; a kernel loads it once (`x87_inv_p`) and the
// compiler then keeps it in an x87 register for the whole walk, passing it
// to each step as "+t": every step leaves the register stack as it found
// it. All steps that round are `asm volatile`, so the compiler can neither
// fold them under its round-to-nearest assumptions nor move them across
// `mod_init`/`mod_fini`. The asm is valid for x86_64 and for i686: 64-bit
// operands are "m" operands, moved by fildll/fistpll.
//
// A walk over two chains, as the sieve kernels use these steps:
//   x87_real inv = x87_inv_p();                  // once per walk
//   for (...) {
//     uint64_t ql, qu;                           // both estimates first
//     x87_quotient2(ql, lower, gap_powers[gl], qu, upper, gap_powers[gu], inv);
//     lower = mulmod_remainder(lower, gap_powers[gl], ql, p);
//     upper = mulmod_remainder(upper, gap_powers[gu], qu, p);
//   }
// Operands passed by reference are read where they lie, so a table entry
// goes to fildll straight from the table; a value in a register is stored
// to the stack first. A quotient may be written over the very operand it
// was formed from (the operand is read before the quotient is stored).
#pragma once

#include <cstdint>

#include "base/assertions.h"

// An 80-bit extended value that only the x87 steps below touch. C++ code
// never computes with it: it only carries it from one step to the next.
using x87_real = long double;

// 1/p rounded toward zero, written by `mod_init` (not above the true 1/p).
extern constinit thread_local x87_real inv_p;
// The whole control word as `mod_init` found it; contexts do not nest.
extern constinit thread_local uint16_t saved_control_word;

// Opens the context for p: precision 64 bits and rounding toward zero, then
// inv_p = 1/p under those modes.
inline void mod_init(uint64_t p)
{
  // p = 2 opens a context too, in which no product runs: a factor 2 is
  // decided without the arithmetic.
  KELVARIN_ASSERT(p >= 2 && p <= (uint64_t{1} << 62));
  asm volatile("fnstcw %0" : "=m"(saved_control_word) : : "memory");
  uint16_t forced = saved_control_word | 0x0F00;   // precision 11, rounding 11
  asm volatile("fldcw %0" : : "m"(forced) : "memory");
  asm volatile(
    "fildll %1\n\t"              // p
    "fld1\n\t"                   // 1, p
    "fdiv %%st(1), %%st\n\t"     // 1/p, p
    "fstpt %0\n\t"               // p          inv_p = 1/p
    "fstp %%st(0)"               // (empty)
    : "=m"(inv_p) : "m"(p) : "memory");
}

// Closes the context: only the precision and rounding fields go back to
// what `mod_init` found; exception masks keep their current values.
inline void mod_fini()
{
  uint16_t now;
  asm volatile("fnstcw %0" : "=m"(now) : : "memory");
  now = static_cast<uint16_t>((now & 0xF0FF) | (saved_control_word & 0x0F00));
  asm volatile("fldcw %0" : : "m"(now) : "memory");
}

// inv_p into an x87 register. An exact load, so not volatile: the compiler
// may keep one load for a whole loop. It reloads after `mod_init`, which
// writes inv_p.
inline x87_real x87_inv_p()
{
  x87_real inv;
  asm("fldt %1" : "=t"(inv) : "m"(inv_p));
  return inv;
}

// The scaled multiplier s = y * inv_p, rounded toward zero. y < p.
inline x87_real x87_scale(const uint64_t &y, x87_real &inv)
{
  x87_real s;
  asm volatile(
    "fildll %2\n\t"              // y, inv
    "fmul %%st(1), %%st\n\t"     // y*inv, inv
    "fxch"                       // inv, s
    : "+t"(inv), "=u"(s) : "m"(y));
  return s;
}

// Plain form: q = trunc((a*b) * inv_p), both products toward zero.
inline void x87_quotient(uint64_t &q, const uint64_t &a, const uint64_t &b, x87_real &inv)
{
  asm volatile(
    "fildll %2\n\t"              // a, inv
    "fildll %3\n\t"              // b, a, inv
    "fmulp\n\t"                  // a*b, inv
    "fmul %%st(1), %%st\n\t"     // a*b*inv, inv
    "fistpll %0"                 // inv          q = trunc
    : "=m"(q), "+t"(inv) : "m"(a), "m"(b));
}

// Plain form for two independent products in one block, so that the second
// chain's floating work overlaps the first's.
inline void x87_quotient2(uint64_t &q0, const uint64_t &a0, const uint64_t &b0,
                          uint64_t &q1, const uint64_t &a1, const uint64_t &b1, x87_real &inv)
{
  asm volatile(
    "fildll %3\n\t"              // a0, inv
    "fildll %4\n\t"              // b0, a0, inv
    "fmulp\n\t"                  // a0*b0, inv
    "fildll %5\n\t"              // a1, a0*b0, inv
    "fildll %6\n\t"              // b1, a1, a0*b0, inv
    "fmulp\n\t"                  // a1*b1, a0*b0, inv
    "fxch\n\t"                   // a0*b0, a1*b1, inv
    "fmul %%st(2), %%st\n\t"     // a0*b0*inv, a1*b1, inv
    "fistpll %0\n\t"             // a1*b1, inv   q0
    "fmul %%st(1), %%st\n\t"     // a1*b1*inv, inv
    "fistpll %1"                 // inv          q1
    : "=m"(q0), "=m"(q1), "+t"(inv) : "m"(a0), "m"(b0), "m"(a1), "m"(b1));
}

// Scaled form with a prepared multiplier: q = trunc(x * s).
inline void x87_quotient_scaled(uint64_t &q, const uint64_t &x, x87_real &s)
{
  asm volatile(
    "fildll %2\n\t"              // x, s
    "fmul %%st(1), %%st\n\t"     // x*s, s
    "fistpll %0"                 // s            q = trunc
    : "=m"(q), "+t"(s) : "m"(x));
}

// Scaled form with the multiplier formed on the spot, for a fixed factor
// that changes with every product: q = trunc(x * (y * inv_p)).
inline void x87_quotient_via_scale(uint64_t &q, const uint64_t &x, const uint64_t &y, x87_real &inv)
{
  asm volatile(
    "fildll %3\n\t"              // y, inv
    "fmul %%st(1), %%st\n\t"     // s = y*inv, inv
    "fildll %2\n\t"              // x, s, inv
    "fmulp\n\t"                  // x*s, inv
    "fistpll %0"                 // inv          q = trunc
    : "=m"(q), "+t"(inv) : "m"(x), "m"(y));
}

// The integer half: a*b - q*p in [0, p), given q = floor(a*b/p) or one
// less. Wrapping products; on i686 each is three 32x32-bit multiplies.
inline uint64_t mulmod_remainder(uint64_t a, uint64_t b, uint64_t q, uint64_t p)
{
  uint64_t r = a * b - q * p;                    // in [0, 2p)
  uint64_t s = r - p;
  return static_cast<int64_t>(s) >= 0 ? s : r;
}

// a*b mod p, plain form.
inline uint64_t mulmod(uint64_t a, uint64_t b, uint64_t p)
{
  KELVARIN_ASSERT(a < p && b < p);
  x87_real inv = x87_inv_p();
  uint64_t q;
  x87_quotient(q, a, b, inv);
  return mulmod_remainder(a, b, q, p);
}

// x^e mod p, right to left, with the scaled multiplier of the current
// power of x for both products of a step. e = 0 gives 1.
inline uint64_t powmod(uint64_t x, uint64_t e, uint64_t p)
{
  KELVARIN_ASSERT(x < p);
  x87_real inv = x87_inv_p();
  uint64_t r = 1;
  while (e != 0) {
    uint64_t qr, qb;
    asm volatile(
      "fildll %3\n\t"            // x, inv
      "fmul %%st(1), %%st\n\t"   // s = x*inv, inv
      "fildll %4\n\t"            // r, s, inv
      "fmul %%st(1), %%st\n\t"   // r*s, s, inv
      "fistpll %0\n\t"           // s, inv       qr
      "fildll %3\n\t"            // x, s, inv
      "fmulp\n\t"                // x*s, inv
      "fistpll %1"               // inv          qb
      : "=m"(qr), "=m"(qb), "+t"(inv) : "m"(x), "m"(r));
    // Without a branch: the exponent bits are as good as random.
    uint64_t taken = mulmod_remainder(r, x, qr, p);
    uint64_t keep = (e & 1) - 1;                 // all ones when the bit is 0
    r = (r & keep) | (taken & ~keep);
    x = mulmod_remainder(x, x, qb, p);
    e >>= 1;
  }
  return r;
}

// b^-1 mod p for 2 <= b < p, gcd(b, p) = 1; in [1, p). Integer only, needs
// no context.
uint64_t invmod(uint32_t b, uint64_t p);
// The same from the first division's quotient q0 = floor(p / b) and
// remainder r0 = p mod b, found by the caller (for many p at once).
uint64_t invmod_after_division(uint32_t b, uint64_t p, uint64_t q0, uint32_t r0);

// The time-stamp counter, after a serialising cpuid (leaf 0).
inline uint64_t read_tsc()
{
  uint32_t lo, hi;
  asm volatile(
    "cpuid\n\t"                  // leaf 0: waits for everything before it
    "rdtsc"                      // edx:eax = counter
    : "=a"(lo), "=d"(hi) : "a"(0) : "ebx", "ecx", "memory");
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
