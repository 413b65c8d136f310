// The multiples that a sieving prime above the table marks in a window
// (primes/large_primes.h): p*k with k prime to 210. A multiple with k
// divisible by 2, 3, 5 or 7 is a multiple of a prime that the segments
// strike anyway, so the window leaves out a seventh more of the marks than
// with k prime to 30 alone. The window's bytes are those of the segments
// (30 numbers a byte, primes/wheel.h): the byte and bit of p*k follow from
// p mod 30 and k mod 210 alone.
#pragma once

#include <cstdint>

#include "primes/wheel.h"

inline constexpr uint32_t wheel_210_spokes = 48;

struct wheel_210_tables {
  // The residues prime to 210, and k's steps from one to the next (the
  // last to 211, the next round's 1).
  uint8_t residue[wheel_210_spokes];
  uint8_t gap[wheel_210_spokes];
  // Per class c of p (wheel_residue[c] = p mod 30) and residue index i of
  // k: the mask that clears p*k's bit, and the bytes from p*k's byte to
  // the next multiple's beyond p/30 * gap[i].
  uint8_t clear[8][wheel_210_spokes];
  uint8_t carry[8][wheel_210_spokes];
  // Per residue r of k0 mod 210: how far k0 is from the next k >= k0 prime
  // to 210, and that k's residue index.
  uint8_t first_step[210];
  uint8_t first_index[210];
  // n + 1 multiples in a row span at least least_span[n] * (p / 30) bytes:
  // the least sum of n gaps in a row.
  uint32_t least_span[9];
};

constexpr wheel_210_tables make_wheel_210_tables()
{
  wheel_210_tables t{};
  uint32_t n = 0;
  for (uint32_t k = 1; k < 210; k++)
    if (k % 2 != 0 && k % 3 != 0 && k % 5 != 0 && k % 7 != 0)
      t.residue[n++] = static_cast<uint8_t>(k);
  for (uint32_t i = 0; i < wheel_210_spokes; i++) {
    const uint32_t k = t.residue[i], next = i + 1 < wheel_210_spokes ? t.residue[i + 1] : 211;
    t.gap[i] = static_cast<uint8_t>(next - k);
    for (uint32_t c = 0; c < 8; c++) {
      const uint32_t pr = wheel_residue[c];
      t.clear[c][i] = static_cast<uint8_t>(~(1u << wheel.index_of[pr * k % 30]));
      t.carry[c][i] = static_cast<uint8_t>(pr * next / 30 - pr * k / 30);
    }
  }
  for (uint32_t r = 0; r < 210; r++) {
    uint32_t i = 0;
    while (i < wheel_210_spokes && t.residue[i] < r)
      i++;
    const uint32_t k = i < wheel_210_spokes ? t.residue[i] : 211;
    t.first_step[r] = static_cast<uint8_t>(k - r);
    t.first_index[r] = static_cast<uint8_t>(i % wheel_210_spokes);
  }
  for (uint32_t span = 1; span <= 8; span++) {
    t.least_span[span] = UINT32_MAX;
    for (uint32_t i = 0; i < wheel_210_spokes; i++) {
      uint32_t sum = 0;
      for (uint32_t j = 0; j < span; j++)
        sum += t.gap[(i + j) % wheel_210_spokes];
      t.least_span[span] = sum < t.least_span[span] ? sum : t.least_span[span];
    }
  }
  return t;
}

inline constexpr wheel_210_tables wheel_210 = make_wheel_210_tables();
static_assert(wheel_210.residue[1] == 11 && wheel_210.residue[wheel_210_spokes - 1] == 209 && wheel_210.gap[0] == 10 &&
                  wheel_210.least_span[1] == 2 && wheel_210.least_span[2] == 6 && wheel_210.least_span[3] == 8,
              "the residues prime to 210 and their steps");
