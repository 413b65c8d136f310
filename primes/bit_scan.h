// Setting and finding bits in the generator's bitmaps (32-bit words, bit k
// in word k/32, least significant first, then an all-ones sentinel word).
// The scans test a whole word at a time and carry no bound: the sentinel
// word stops them, so a scan past the last set bit returns an index at or
// beyond the bitmap's length.
#pragma once

#include <cstdint>

// Sets bits first..last, both included.
inline void set_bit_range(uint32_t *bitmap, uint32_t first, uint32_t last)
{
  uint32_t w = first / 32, last_word = last / 32;
  uint32_t low = ~UINT32_C(0) << (first % 32);
  uint32_t high = ~UINT32_C(0) >> (31 - last % 32);
  if (w == last_word) {
    bitmap[w] |= low & high;
    return;
  }
  bitmap[w++] |= low;
  for (; w < last_word; w++)
    bitmap[w] = ~UINT32_C(0);
  bitmap[w] |= high;
}

// The lowest set bit at index k or above.
inline uint32_t next_set_bit(const uint32_t *bitmap, uint32_t k)
{
  const uint32_t *w = bitmap + k / 32;
  uint32_t word = *w & (~UINT32_C(0) << (k % 32));
  while (word == 0)
    word = *++w;
  return static_cast<uint32_t>(w - bitmap) * 32 + static_cast<uint32_t>(__builtin_ctz(word));
}

inline uint32_t first_set_bit(const uint32_t *bitmap)
{
  return next_set_bit(bitmap, 0);
}
