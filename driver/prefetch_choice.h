// Whether the inner loop of a code path issues software prefetches: decided
// once per process, by timing both variants on the run's own tables when
// they do not fit in the L2 cache.
#pragma once

#include <cstdint>

#include "paths/sieve_path.h"

// Ten fixed moduli of about 2^51 for the timing; they need not be prime.
inline constexpr uint64_t timing_moduli[10] = {
  2250000000000023u, 2250000000000043u, 2250000000000059u, 2250000000000061u, 2250000000000079u,
  2250000000000089u, 2250000000000113u, 2250000000000163u, 2250000000000191u, 2250000000000209u,
};

// Settles `prefetch_mode` (when still 0) for the tables of `state`, timing
// the path's test with the plain and with the prefetching loop, prints the
// decision at -v and sets state->prefetch from it. The hits of the timed
// calls are thrown away: none is a factor.
void decide_prefetch(const sieve_path &path, path_state *state);
