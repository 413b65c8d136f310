// The pattern of odd numbers free of 3, 5, 7, 11 and 13, copied into a
// segment a word at a time with one shift for the segment's phase.
#include "primes/presieve.h"

constexpr uint32_t presieve_period = 3 * 5 * 7 * 11 * 13;

// 32 periods end on a word boundary; one word more lets a copy that starts
// inside a word take its upper bits from the next one.
struct presieve_words {
  uint32_t word[presieve_period + 1];
};

static presieve_words build_presieve_pattern()
{
  presieve_words pattern{};
  for (uint32_t w = 0; w < presieve_period; w++)
    for (uint32_t bit = 0; bit < 32; bit++) {
      uint32_t v = 2 * (32 * w + bit) + 1;
      if (v % 3 != 0 && v % 5 != 0 && v % 7 != 0 && v % 11 != 0 && v % 13 != 0)
        pattern.word[w] |= UINT32_C(1) << bit;
    }
  pattern.word[presieve_period] = pattern.word[0];
  return pattern;
}

void presieve_segment(uint32_t *bitmap, uint64_t base, uint32_t bits, bool combine)
{
  static const presieve_words presieve_pattern = build_presieve_pattern();   // 60 KB, once
  // Bit k is bit base/2 + k of the repeating pattern.
  uint32_t offset = static_cast<uint32_t>((base / 2) % presieve_period);
  uint32_t w = offset / 32, shift = offset % 32;
  for (uint32_t i = 0; i < bits / 32; i++) {
    uint32_t low = presieve_pattern.word[w], high = presieve_pattern.word[w + 1];
    uint32_t word = shift == 0 ? low : (low >> shift) | (high << (32 - shift));
    bitmap[i] = combine ? bitmap[i] & word : word;
    if (++w == presieve_period)
      w = 0;
  }
}
