// Fills the gap-power table for one prime: b^((k+1)*gmul) mod p for every
// k up to lmin, and for every ladder value above it.
#pragma once

#include <cstdint>

// gap_powers[0] must hold b^gmul mod p and the context for p be open.
void build_gap_powers(const uint32_t *ladder, uint64_t *gap_powers, uint32_t lmin, uint32_t llen, uint64_t p);

// The SSE2 path's fill: the same products in the same order, the
// remainders of each block of four formed in SSE2 lanes.
void build_gap_powers_sse2(const uint32_t *ladder, uint64_t *gap_powers, uint32_t lmin, uint32_t llen, uint64_t p);

// The parts both fills share: G[1..3] from G[0], and the ladder above lmin.
void fill_first_gap_powers(uint64_t *gap_powers, uint64_t p);
void fill_ladder_gap_powers(const uint32_t *ladder, uint64_t *gap_powers, uint32_t lmin, uint32_t llen, uint64_t p);
