// Bitmaps of 32-bit words, bit j in word j/32 least significant bit first,
// followed by one all-ones sentinel word so that a scan for a set bit
// always stops inside the allocation.
#pragma once

#include <cstdint>

// A zeroed bitmap of `bits` bits plus its sentinel. When memory runs out
// the run ends with "Failed to allocate %u Kb for <what>.".
uint32_t *alloc_bitmap(uint32_t bits, const char *what);

inline bool bit_is_set(const uint32_t *bitmap, uint32_t j)
{
  return (bitmap[j / 32] >> (j % 32)) & 1;
}

inline void set_bit(uint32_t *bitmap, uint32_t j)
{
  bitmap[j / 32] |= UINT32_C(1) << (j % 32);
}
