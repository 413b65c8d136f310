// Fills the gap-power table for one prime: b^((k+1)*gmul) mod p for every
// k up to lmin, and for every ladder value above it.
#pragma once

#include <cstdint>

// gap_powers[0] must hold b^gmul mod p and the context for p be open.
void build_gap_powers(const uint32_t *ladder, uint64_t *gap_powers, uint32_t lmin, uint32_t llen, uint64_t p);
