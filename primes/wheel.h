// The segments of the generator hold one byte per 30 numbers: a bit for
// each of the eight residues prime to 30, so that the multiples of 2, 3
// and 5 take no room and no strikes. A sieving prime p strikes only p*k
// with k prime to 30, eight multiples per 30p numbers instead of the 15
// odd ones, and the byte and bit of each multiple follow from p mod 30 and
// k mod 30 alone: a table of the eight steps per residue of p.
#pragma once

#include <cstdint>

#include "base/tuning.h"

// Byte i of a segment from lo (a multiple of 30) holds lo + 30i + r for
// the residues r below, bit j for wheel_residue[j].
inline constexpr uint8_t wheel_residue[8] = {1, 7, 11, 13, 17, 19, 23, 29};

// k's steps from one residue prime to 30 to the next: 1, 7, ..., 29, 31.
inline constexpr uint8_t wheel_gap[8] = {6, 4, 2, 4, 2, 4, 6, 2};

struct wheel_tables {
  // Per residue of n mod 30: its bit, or 8 when it shares a factor with 30.
  uint8_t index_of[30];
  // Per residue r < 30: the first residue index j with wheel_residue[j] >= r
  // (8: 31, the next round's 1).
  uint8_t next_index[30];
  // Per class c of p (wheel_residue[c] = p mod 30) and residue index i of
  // k: the mask that clears p*k's bit, and the bytes from p*k's byte to
  // the next multiple's beyond p/30 * wheel_gap[i].
  uint8_t clear[8][8];
  uint8_t carry[8][8];
  // From the multiple of residue index 0 (k = 30m + 1): the bytes to the
  // one of index j beyond p/30 * (wheel_residue[j] - 1), and its clear mask.
  uint8_t round_carry[8][8];
};

constexpr wheel_tables make_wheel_tables()
{
  wheel_tables t{};
  for (uint32_t r = 0; r < 30; r++) {
    t.index_of[r] = 8;
    t.next_index[r] = 8;
  }
  for (uint32_t j = 0; j < 8; j++)
    t.index_of[wheel_residue[j]] = static_cast<uint8_t>(j);
  for (uint32_t r = 0; r < 30; r++)
    for (uint32_t j = 8; j-- > 0;)
      if (wheel_residue[j] >= r)
        t.next_index[r] = static_cast<uint8_t>(j);
  for (uint32_t c = 0; c < 8; c++) {
    uint32_t pr = wheel_residue[c];
    for (uint32_t i = 0; i < 8; i++) {
      uint32_t k = wheel_residue[i], next = k + wheel_gap[i];
      t.clear[c][i] = static_cast<uint8_t>(~(1u << t.index_of[pr * k % 30]));
      t.carry[c][i] = static_cast<uint8_t>(pr * next / 30 - pr * k / 30);
      t.round_carry[c][i] = static_cast<uint8_t>(pr * k / 30 - pr / 30);
    }
  }
  return t;
}

inline constexpr wheel_tables wheel = make_wheel_tables();

// Per residue c of k0 mod 30: how far k0 is from the next k >= k0 prime to
// 30, and that k's residue index.
struct first_k_tables {
  uint8_t step[30];
  uint8_t index[30];
};

constexpr first_k_tables make_first_k_tables()
{
  first_k_tables t{};
  for (uint32_t c = 0; c < 30; c++) {
    uint32_t i = wheel.next_index[c];
    uint32_t k = i == 8 ? 31 : wheel_residue[i];
    t.step[c] = static_cast<uint8_t>(k - c);
    t.index[c] = static_cast<uint8_t>(i & 7);
  }
  return t;
}

inline constexpr first_k_tables wheel_first_k = make_first_k_tables();

// Multiples p*k of p = 30q + r whose k lie n steps apart among those prime
// to 30 lie at least least[n] * q bytes apart: the least sum of n steps of
// k in a row, for n up to a round of 8.
struct span_table {
  uint32_t least[9];
};

constexpr span_table make_least_spans()
{
  span_table t{};
  for (uint32_t n = 1; n <= 8; n++) {
    t.least[n] = UINT32_MAX;
    for (uint32_t i = 0; i < 8; i++) {
      uint32_t sum = 0;
      for (uint32_t j = 0; j < n; j++)
        sum += wheel_gap[(i + j) % 8];
      t.least[n] = sum < t.least[n] ? sum : t.least[n];
    }
  }
  return t;
}

inline constexpr span_table wheel_least_span = make_least_spans();
static_assert(wheel_least_span.least[1] == 2 && wheel_least_span.least[2] == 6 && wheel_least_span.least[3] == 8 &&
                  wheel_least_span.least[8] == 30,
              "the steps of k prime to 30");

// A sieving prime as the wheel sees it: p = 30 * quotient + wheel_residue[cls].
struct wheel_prime {
  uint32_t quotient, cls;
};

inline wheel_prime wheel_form(uint32_t p)
{
  return {p / 30, wheel.index_of[p % 30]};
}

// The first multiple p*k >= lo with k >= 1 prime to 30, for a segment from
// lo (a multiple of 30): its byte above lo, and k's residue index.
struct wheel_position {
  uint64_t byte;
  uint32_t index;
};

inline wheel_position wheel_first(uint64_t p, uint64_t lo)
{
  uint64_t k = lo == 0 ? 1 : (lo - 1) / p + 1;
  uint64_t round = k / 30;
  uint32_t i = wheel.next_index[k % 30];
  if (i == 8) {
    round++;
    i = 0;
  }
  uint64_t m = p * (30 * round + wheel_residue[i]);
  return {(m - lo) / 30, i};
}

// Strikes p's multiples in the `bytes` bytes from s, from the one at byte
// `at` with k of residue index `index` on; leaves both at the first
// multiple beyond, `at` counted from s + bytes. Eight multiples a round of
// p bytes, unrolled, with the class's offsets and masks as constants.
template <uint32_t cls>
inline void strike_class(uint8_t *s, uint32_t bytes, uint32_t &at, uint32_t &index, uint32_t quotient)
{
  uint32_t b = at, i = index;
  for (; i != 0 && b < bytes; i = (i + 1) & 7) {
    s[b] &= wheel.clear[cls][i];
    b += quotient * wheel_gap[i] + wheel.carry[cls][i];
  }
  const uint32_t p = 30 * quotient + wheel_residue[cls];
  const uint32_t last = 28 * quotient + wheel.round_carry[cls][7];
  if (i == 0 && bytes > last) {
    const uint32_t end = bytes - last;
    const uint32_t o1 = 6 * quotient + wheel.round_carry[cls][1];
    const uint32_t o2 = 10 * quotient + wheel.round_carry[cls][2];
    const uint32_t o3 = 12 * quotient + wheel.round_carry[cls][3];
    const uint32_t o4 = 16 * quotient + wheel.round_carry[cls][4];
    const uint32_t o5 = 18 * quotient + wheel.round_carry[cls][5];
    const uint32_t o6 = 22 * quotient + wheel.round_carry[cls][6];
    for (; b < end; b += p) {
      s[b] &= wheel.clear[cls][0];
      s[b + o1] &= wheel.clear[cls][1];
      s[b + o2] &= wheel.clear[cls][2];
      s[b + o3] &= wheel.clear[cls][3];
      s[b + o4] &= wheel.clear[cls][4];
      s[b + o5] &= wheel.clear[cls][5];
      s[b + o6] &= wheel.clear[cls][6];
      s[b + last] &= wheel.clear[cls][7];
    }
  }
  for (; b < bytes; i = (i + 1) & 7) {
    s[b] &= wheel.clear[cls][i];
    b += quotient * wheel_gap[i] + wheel.carry[cls][i];
  }
  at = b - bytes;
  index = i;
}

inline void strike_wheel_prime(uint8_t *s, uint32_t bytes, uint32_t &at, uint32_t &index, wheel_prime w)
{
  switch (w.cls) {
  case 0: strike_class<0>(s, bytes, at, index, w.quotient); break;
  case 1: strike_class<1>(s, bytes, at, index, w.quotient); break;
  case 2: strike_class<2>(s, bytes, at, index, w.quotient); break;
  case 3: strike_class<3>(s, bytes, at, index, w.quotient); break;
  case 4: strike_class<4>(s, bytes, at, index, w.quotient); break;
  case 5: strike_class<5>(s, bytes, at, index, w.quotient); break;
  case 6: strike_class<6>(s, bytes, at, index, w.quotient); break;
  default: strike_class<7>(s, bytes, at, index, w.quotient); break;
  }
}

// Per bit of a 64-bit word of a segment (8 bytes): the number it stands
// for above the word's first number.
inline constexpr uint8_t wheel_word_offset[64] = {
#define KELVARIN_WHEEL_BYTE(b) 30 * (b) + 1, 30 * (b) + 7, 30 * (b) + 11, 30 * (b) + 13, \
                               30 * (b) + 17, 30 * (b) + 19, 30 * (b) + 23, 30 * (b) + 29
  KELVARIN_WHEEL_BYTE(0), KELVARIN_WHEEL_BYTE(1), KELVARIN_WHEEL_BYTE(2), KELVARIN_WHEEL_BYTE(3),
  KELVARIN_WHEEL_BYTE(4), KELVARIN_WHEEL_BYTE(5), KELVARIN_WHEEL_BYTE(6), KELVARIN_WHEEL_BYTE(7),
#undef KELVARIN_WHEEL_BYTE
};

// Bytes of a segment for a bitmap size of `bits` odd numbers (half the L2
// cache in bits): base/tuning.h says why it is larger than that bitmap.
inline uint32_t wheel_segment_bytes(uint32_t bits)
{
  uint32_t bytes = bits / segment_bits_per_wheel_byte;
  return bytes < max_wheel_segment_bytes ? bytes : max_wheel_segment_bytes;
}
