// Segments start from a pattern already free of the multiples of 3 ... 31
// instead of all ones: near 10^12 that saves 45% of all strikes, the
// densest ones.
#pragma once

#include <cstdint>

// The largest prime the pattern takes care of.
constexpr uint32_t presieve_largest = 31;

// Fills the `bits` bits of a segment that starts at the even number `base`
// (bit k: the odd number base + 2k + 1) with the pattern. Only for
// base > 31, since the pattern also clears 3 ... 31 themselves.
void presieve_segment(uint32_t *bitmap, uint64_t base, uint32_t bits);

// The largest prime the pattern of the generator's segments of 30 numbers
// per byte (primes/wheel.h) takes care of.
constexpr uint32_t wheel_presieve_largest = 41;

// Fills the `bytes` bytes of a segment of 30 numbers per byte from `lo`, a
// multiple of 30, with the pattern of the odd numbers prime to 3 ... 41.
// Only for lo > 41: the pattern clears 7 ... 41 themselves.
void presieve_wheel_segment(uint8_t *segment, uint64_t lo, uint32_t bytes);
