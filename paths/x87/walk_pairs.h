// The inner loop of the generic path.
#pragma once

#include <cstdint>

#include "paths/x87/pair_table.h"

// From pair i (its residues in residues[0], lower, and residues[1], upper)
// steps down pair by pair until a residue equals its exponent. Returns the
// index of that pair, or -1 below pair 0; `residues` then holds the
// residues of the pair reached. Reports nothing itself. The context for p
// must be open.
int walk_pairs(const uint64_t *gap_powers, const pair_record *table, uint64_t *residues, int i, uint64_t p);

// The same walk, asking for the record four places ahead (one cache line
// further along) with a non-temporal prefetch.
int walk_pairs_prefetch(const uint64_t *gap_powers, const pair_record *table, uint64_t *residues, int i,
                        uint64_t p);
