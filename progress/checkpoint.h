// The checkpoint: one line recording where the sieve of a range stands, so
// that a stopped run resumes there.
// Main thread only.
#pragma once

#include <cstdint>

// Records that every prime of the range from current_range.start below p
// has been tested; the line ends in a checksum of its fields.
void save_checkpoint(uint64_t p);

// The P0 to sieve from: the stored position when it lies strictly inside
// the range current_range.p0..p1 and the checkpoint names this range's
// start, current_range.start (then the factor count and the clocks are
// restored too), otherwise current_range.p0, with a message when the
// checkpoint is of another range. A line whose checksum does not match is
// fatal; one without a checksum (an earlier version's) names no range and
// is taken as it is, with a note.
uint64_t load_checkpoint();

// After the factors recorded below the resumed position have been read
// back: the checkpoint in use must name this sieve (its surviving terms).
// One of another sieve is fatal; one that names none (an earlier version's)
// is taken as it is.
void check_resumed_sieve();

void remove_checkpoint();
