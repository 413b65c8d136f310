// The SSE2 code path: each sign's list is walked in four quarters, the
// integer parts of four products per step formed in SSE2 registers.
#pragma once

#include <cstdint>

// Builds the tables of the path for the prepared terms and settles the
// prefetch choice.
void setup_sieve_sse2();

// Finds and reports every term that p divides (3 <= p < 2^62, p > b and
// p > every exponent). Opens and closes its own modular context.
void test_prime_sse2(uint64_t p);

// Sieves the range pmin..pmax completely and makes the stop report.
void run_sieve_sse2();
