// The generic code path: each sign's list is walked in two halves, two
// residues per step, with x87 quotient estimates.
#pragma once

#include <cstdint>

// Builds the tables of the path for the prepared terms and settles the
// prefetch choice.
void setup_sieve_x87();

// Finds and reports every term that p divides (3 <= p < 2^62, p > b and
// p > every exponent). Opens and closes its own modular context.
void test_prime_x87(uint64_t p);

// Sieves the range pmin..pmax completely and makes the stop report.
void run_sieve_x87();
