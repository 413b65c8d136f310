// What the sieve benches share: the primes they test, the workloads' set-up
// and a driver run over a range. Not timed itself.
#pragma once

#include <cstdint>
#include <vector>

#include "base/sieve_types.h"
#include "paths/sieve_path.h"

// The first `count` primes from start on (start itself when it is an odd
// prime).
std::vector<uint64_t> primes_after(uint64_t start, uint32_t count);

// A workload's settings before its terms: the defaults, both signs of base
// 3, no factors file, quiet. Clears any terms added before.
void begin_workload();

// `kept` exponents from 100000 up, each n kept with chance 1/29 (the
// irregular gaps of a list already sieved), both signs of each; the same
// exponents on every call.
void add_sieved_exponents(uint32_t kept);

// Short lists as a prime hunter's late sieve leaves them: `exponents`
// exponents spread at random over 10^6 <= n <= 3*10^6, both signs of each,
// so that the lists' preparation fills their long gaps with dummies; the
// same exponents on every call.
void add_spread_exponents(uint32_t exponents);

// sieve_bench's workload, prepared: 10^5 terms, add_sieved_exponents(50000)
// after begin_workload.
void make_sieve_bench_workload();

// The terms of the prepared lists, both signs: what the figures are per.
double real_terms();

// Cycles per real term and prime of prime_sieve over from .. to through
// the run driver's hooks, on a worker of its own on `path` over `terms`
// (prime generation, batches, hits and service checks included).
double run_cycles(const sieve_path &path, const term_tables *terms, uint64_t from, uint64_t to);
