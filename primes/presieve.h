// Segments start from a pattern already free of the multiples of 7 ... 41
// instead of all ones: near 10^12 that saves about a third of the strikes,
// the densest ones.
#pragma once

#include <cstdint>

// The largest prime the pattern takes care of.
constexpr uint32_t wheel_presieve_largest = 41;

// Fills the `bytes` bytes of a segment of 30 numbers per byte from `lo`, a
// multiple of 30 (primes/wheel.h), with the pattern of the numbers prime
// to 2 ... 41. Only for lo > 41: the pattern clears 7 ... 41 themselves.
void presieve_wheel_segment(uint8_t *segment, uint64_t lo, uint32_t bytes);
