// The checkpoint: one line recording where the sieve of a range stands, so
// that a stopped run resumes there.
// Main thread only.
#pragma once

#include <cstdint>

// Records that every prime of the range below p has been tested.
void save_checkpoint(uint64_t p);

// The P0 to sieve from: the stored position when it lies strictly inside
// the range current_range.p0..p1 (then the factor count and the clocks are
// restored too), otherwise current_range.p0.
uint64_t load_checkpoint();

// After the factors recorded below the resumed position have been read
// back: the checkpoint in use must name this sieve (its surviving terms).
// One of another sieve is fatal; one that names none (an earlier version's)
// is taken as it is.
void check_resumed_sieve();

void remove_checkpoint();
