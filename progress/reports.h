// The start and stop reports of a range, and what the sieve expects to find.
// Main thread only.
#pragma once

#include <cstdint>

// The terms in the sieve at the range's start, those that earlier runs of
// the range have factored among them: the work that `factor_count` and the
// range's clocks count, and that the expected number of factors is
// measured on. Set when a range starts.
extern uint32_t range_start_terms;

// Start line, and at -v the number of terms expected to get a factor.
void report_start();

// Stop line, final ABC file, summary; then the checkpoint is saved at p, or
// removed when the range is complete (p >= P1). The clocks restart at 0.
// A complete range whose ABC file cannot be written is fatal.
void report_stop(const char *reason, uint64_t p);

// How many of n_terms terms can be expected to have a prime factor in
// from..to: n_terms * (1 - ln(from) / ln(to)).
double expected_factors(uint32_t n_terms, uint64_t from, uint64_t to);
