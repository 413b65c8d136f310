// Patterns of odd numbers free of small primes, copied into a segment a
// word at a time with one shift each for the segment's phase. One pattern
// for all of 3 ... 31 would repeat only every 10^11 odd numbers; three of
// them (3 ... 13, 17 ... 23, 29 and 31) repeat within 15015, 7429 and 899
// words, 93 KB together, and each word of a segment is the AND of three.
#include "primes/presieve.h"

#include <initializer_list>

namespace {

constexpr uint32_t period_a = 3 * 5 * 7 * 11 * 13, period_b = 17 * 19 * 23, period_c = 29 * 31;

// 32 periods end on a word boundary; one word more lets a copy that starts
// inside a word take its upper bits from the next one.
template <uint32_t period>
struct pattern_words {
  uint32_t word[period + 1];
};

template <uint32_t period>
pattern_words<period> build_pattern(std::initializer_list<uint32_t> primes)
{
  pattern_words<period> pattern{};
  for (uint32_t w = 0; w < period; w++)
    for (uint32_t bit = 0; bit < 32; bit++) {
      uint32_t v = 2 * (32 * w + bit) + 1;
      bool free = true;
      for (uint32_t q : primes)
        free = free && v % q != 0;
      if (free)
        pattern.word[w] |= UINT32_C(1) << bit;
    }
  pattern.word[period] = pattern.word[0];
  return pattern;
}

// Where a segment's bit 0 falls in a pattern: word and shift.
struct phase {
  uint32_t w, shift;
};

template <uint32_t period>
inline phase phase_of(uint64_t base)
{
  uint32_t offset = static_cast<uint32_t>((base / 2) % period);
  return {offset / 32, offset % 32};
}

template <uint32_t period>
inline uint32_t next_word(const pattern_words<period> &pattern, phase &at)
{
  uint32_t low = pattern.word[at.w], high = pattern.word[at.w + 1];
  // A shift by 32 is undefined: the two halves are shifted apart.
  uint32_t word = (low >> at.shift) | ((high << 1) << (31 - at.shift));
  if (++at.w == period)
    at.w = 0;
  return word;
}

} // namespace

void presieve_segment(uint32_t *bitmap, uint64_t base, uint32_t bits)
{
  static const pattern_words<period_a> a = build_pattern<period_a>({3, 5, 7, 11, 13});   // once
  static const pattern_words<period_b> b = build_pattern<period_b>({17, 19, 23});
  static const pattern_words<period_c> c = build_pattern<period_c>({29, 31});
  // Bit k is bit base/2 + k of each repeating pattern.
  phase at_a = phase_of<period_a>(base), at_b = phase_of<period_b>(base), at_c = phase_of<period_c>(base);
  for (uint32_t i = 0; i < bits / 32; i++)
    bitmap[i] = next_word(a, at_a) & next_word(b, at_b) & next_word(c, at_c);
}
