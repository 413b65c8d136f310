// Patterns of odd numbers free of small primes, copied into a segment a
// word at a time with one shift each for the segment's phase. One pattern
// for all of 3 ... 31 would repeat only every 10^11 odd numbers; three of
// them (3 ... 13, 17 ... 23, 29 and 31) repeat within 15015, 7429 and 899
// words, 93 KB together, and each word of a segment is the AND of three.
#include "primes/presieve.h"

#include <cstring>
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

// The same for segments of 30 numbers per byte: byte i stands for 30i + 1,
// 30i + 7, ..., 30i + 29 and repeats after `period` bytes, the product of
// its primes. Three patterns of 17017, 12673 and 47027 bytes (77 KB),
// copied and combined without shifts, since a byte is a whole period of 30.
template <uint32_t period>
struct pattern_bytes {
  uint8_t byte[period];
};

template <uint32_t period>
pattern_bytes<period> build_wheel_pattern(std::initializer_list<uint32_t> primes)
{
  static constexpr uint8_t residues[8] = {1, 7, 11, 13, 17, 19, 23, 29};
  pattern_bytes<period> pattern{};
  for (uint32_t i = 0; i < period; i++)
    for (uint32_t bit = 0; bit < 8; bit++) {
      uint64_t v = 30 * static_cast<uint64_t>(i) + residues[bit];
      bool free = true;
      for (uint32_t q : primes)
        free = free && v % q != 0;
      if (free)
        pattern.byte[i] |= static_cast<uint8_t>(1u << bit);
    }
  return pattern;
}

template <uint32_t period>
void copy_pattern(uint8_t *segment, uint64_t lo, uint32_t bytes, const pattern_bytes<period> &pattern)
{
  uint32_t at = static_cast<uint32_t>((lo / 30) % period);
  for (uint32_t done = 0; done < bytes;) {
    uint32_t n = period - at < bytes - done ? period - at : bytes - done;
    memcpy(segment + done, pattern.byte + at, n);
    done += n;
    at = 0;
  }
}

template <uint32_t period>
void and_pattern(uint8_t *segment, uint64_t lo, uint32_t bytes, const pattern_bytes<period> &pattern)
{
  uint32_t at = static_cast<uint32_t>((lo / 30) % period);
  for (uint32_t done = 0; done < bytes;) {
    uint32_t n = period - at < bytes - done ? period - at : bytes - done;
    uint8_t *out = segment + done;
    const uint8_t *in = pattern.byte + at;
    for (uint32_t i = 0; i < n; i++)
      out[i] &= in[i];
    done += n;
    at = 0;
  }
}

} // namespace

void presieve_wheel_segment(uint8_t *segment, uint64_t lo, uint32_t bytes)
{
  static const pattern_bytes<7 * 11 * 13 * 17> a = build_wheel_pattern<7 * 11 * 13 * 17>({7, 11, 13, 17});
  static const pattern_bytes<19 * 23 * 29> b = build_wheel_pattern<19 * 23 * 29>({19, 23, 29});
  static const pattern_bytes<31 * 37 * 41> c = build_wheel_pattern<31 * 37 * 41>({31, 37, 41});
  copy_pattern(segment, lo, bytes, a);
  and_pattern(segment, lo, bytes, b);
  and_pattern(segment, lo, bytes, c);
}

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
