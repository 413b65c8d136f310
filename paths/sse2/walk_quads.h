// The inner loop of the SSE2 path.
#pragma once

#include <cstdint>

#include "paths/sse2/quad_table.h"

// From group c (its four residues in residues[0 .. 3], lane by lane) steps
// down group by group until a lane's residue equals its exponent. Returns
// the index of that group, or -1 below group 0; `residues` then holds the
// residues of the group reached. Reports nothing itself. The context for p
// must be open.
int walk_quads(int c, const uint64_t *gap_powers, const quad_record *table, uint64_t *residues, uint64_t p);

// The same walk, asking for the record four places ahead (two cache lines
// further along) with a non-temporal prefetch.
int walk_quads_prefetch(int c, const uint64_t *gap_powers, const quad_record *table, uint64_t *residues,
                        uint64_t p);
