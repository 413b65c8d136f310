// Patterns of numbers free of small primes, copied into a segment of 30
// numbers per byte. One pattern for all of 7 ... 41 would repeat only
// every 10^13 bytes; three of them (7 ... 17, 19 ... 29, 31 ... 41)
// repeat within 17017, 12673 and 47027 bytes, 77 KB together, and each
// byte of a segment is the AND of three. A byte is a whole period of 30
// numbers: the copies take no shifts.
#include "primes/presieve.h"

#include <cstring>
#include <initializer_list>

namespace {

// Byte i stands for 30i + 1, 30i + 7, ..., 30i + 29 and repeats after
// `period` bytes, the product of its primes.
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
