// Segments start from a pattern already free of the multiples of 3 ... 13
// instead of all ones: the odd numbers free of those factors repeat every
// 15015 odd numbers, and copying the pattern saves a third of all strikes,
// the densest ones.
#pragma once

#include <cstdint>

// The largest prime the pattern takes care of.
constexpr uint32_t presieve_largest = 13;

// Fills the `bits` bits of a segment that starts at the even number `base`
// (bit k: the odd number base + 2k + 1) with the pattern; with `combine`,
// clears the pattern's zeros in what the segment holds instead. Only for
// base > 13, since the pattern also clears 3 ... 13 themselves.
void presieve_segment(uint32_t *bitmap, uint64_t base, uint32_t bits, bool combine);
