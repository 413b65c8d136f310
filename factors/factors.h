// Checking, recording and showing each factor the sieve finds.
#pragma once

#include <cstdint>

#include "terms/term_list.h"

// Factors recorded in this range, earlier runs of it included. Main thread
// only. Written here alone: counted by factor_found, zeroed by
// reset_factors (a process's or a range's start), and restored from a
// checkpoint by restore_factor_count.
extern const uint32_t &factor_count;

// As at the start of a process or a range: no factor counted.
void reset_factors();
void restore_factor_count(uint32_t count);

// p divides the term at position pos of term_list[s]: a hit of the sieve.
// Called with the modular context for p open.
void factor_found(uint32_t pos, sign_index s, uint64_t p);

// The marker line "no factors": the range is done and found nothing. Written
// the way a factor line is, and as fatal when it fails.
void record_no_factors();
