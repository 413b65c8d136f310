// Factors a range has already recorded, read back from the factors file
// whenever the range starts: after a stop, a kill, or a BOINC quit (which
// ends the program between two saves with no warning), the run resumes
// from its last checkpoint, or from the range start, and finds again the
// factors since then.
// Main thread only.
#pragma once

#include <cstdint>

#include "terms/term_list.h"

// Reads the factors file for lines of this sieve with from <= p <= to.
// Those below resume_from were found before the checkpoint: their terms
// leave the sieve (the checkpoint's count includes them), so that the
// survivors come out right whatever the input file holds. Those at or
// above it will be found again and are not appended a second time. Also
// on a fresh start: a run killed before its first save, or one resumed
// from an input whose header stands where its checkpoint does, has
// recorded factors that the sieve finds again.
void load_recorded_factors(uint64_t from, uint64_t to, uint64_t resume_from);

// The lines of this sieve below resume_from that the last
// load_recorded_factors read, whether their terms are in the input or not:
// fewer than the checkpoint counts when the factors file lost some.
uint32_t factors_recorded_before_resume();

// p | n*b^n+c already has its line in the factors file.
bool factor_already_recorded(uint64_t p, uint32_t n, sign_index s);
