// Products and powers modulo any m from 1 to 2^64 - 1, exact and without
// the modular context: for checks outside the sieve (a known factor of any
// size). Far slower than the context's products; never on the sieve's path.
#pragma once

#include <cstdint>

// a*b mod m, for a, b < m.
uint64_t mulmod_exact(uint64_t a, uint64_t b, uint64_t m);

// a^e mod m, for a < m.
uint64_t powmod_exact(uint64_t a, uint64_t e, uint64_t m);
