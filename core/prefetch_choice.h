// Whether the inner loop of a code path issues software prefetches: decided
// once per process, by timing both variants on the run's own tables when
// they do not fit in the L2 cache.
#pragma once

#include <cstdint>

// Set only while the timing runs: factor reports are ignored then.
extern int timing_trial;

// Ten fixed moduli of about 2^51 for the timing; they need not be prime.
inline constexpr uint64_t timing_moduli[10] = {
  2250000000000023u, 2250000000000043u, 2250000000000059u, 2250000000000061u, 2250000000000079u,
  2250000000000089u, 2250000000000113u, 2250000000000163u, 2250000000000191u, 2250000000000209u,
};

// Settles `prefetch_mode` (when still 0) for tables of working_set bytes,
// timing test_prime with prefetch_mode 0 (plain loop) and 1 (prefetching
// loop), and prints the decision at -v.
void decide_prefetch(uint64_t working_set, void (*test_prime)(uint64_t p));
