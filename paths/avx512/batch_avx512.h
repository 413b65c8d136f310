// What the AVX-512 kernels share: the fma and mod kernels' tables, and the
// redo of the lanes whose bits a block's masks cleared.
#pragma once

#include <cstdint>

#include "paths/avx512/avx512_lanes.h"
#include "paths/avx512/walk_avx512.h"

// The start residues and the gap-power rows of the batch in walk.lanes, as
// exact integers in (-p, p) in doubles. Each lane's p odd, below 2^51 and
// not dividing the base.
KELVARIN_AVX512 void build_tables_fma_avx512(avx512_walk &walk, const term_tables &terms);

// Redoes the block for lane i and lane i + 8 of every bit i set in `fired`
// (a lane of either vector), in lane order.
sieve_hit *redo_fired_avx512(const avx512_walk &walk, const term_tables &terms, uint32_t block, bool fp,
                             unsigned fired, sieve_hit *hits);
