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

// Sets state->prefetch from `prefetch_mode` when that forces a choice;
// else from the decision of this process, made at its first call (for the
// tables of `state`, timing the path's test with the plain and with the
// prefetching loop). Prints the choice at -v. The hits of the timed calls
// are thrown away: none is a factor. Main thread only.
void decide_prefetch(const sieve_path &path, path_state *state);

// The decision once timed: -1 (without) or 1 (with); 0 before, or while
// `prefetch_mode` forces the choice. reset_prefetch_choice: as at the start
// of a process.
int prefetch_decision();
void reset_prefetch_choice();
