// Exact arithmetic for checking the product's: a full 64x64->128 product
// and its division, by the compiler's 128-bit type where it has one and by
// plain 32-bit halves elsewhere (i686). Slow, obvious, and sharing nothing
// with the code under test.
#pragma once

#include <cstdint>

struct u128 {
  uint64_t hi, lo;
};

u128 full_product(uint64_t a, uint64_t b);

// n / p for p < 2^63 and a quotient below 2^64, one bit at a time.
void portable_divide(u128 n, uint64_t p, uint64_t &q, uint64_t &r);

// floor(a*b/p) and a*b mod p.
void exact_divide(uint64_t a, uint64_t b, uint64_t p, uint64_t &q, uint64_t &r);
uint64_t exact_mulmod(uint64_t a, uint64_t b, uint64_t p);
uint64_t exact_powmod(uint64_t base, uint64_t e, uint64_t p);

// Deterministic Miller-Rabin for every n below 2^64.
bool is_prime(uint64_t n);
