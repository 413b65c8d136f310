// The plain types the sieve core shares with the layers above it: the two
// signs, the prepared term tables a code path reads, and the hits it
// returns. No routine lives here.
#pragma once

#include <cstdint>

using sign_index = int;   // 0: c = -1, 1: c = +1
inline constexpr int32_t sign_value[2] = {-1, +1};

// The prepared lists of both signs as the kernels walk them. Read-only for
// the whole range and shared by every thread; a sign without terms has
// length 0 and null lists.
struct term_tables {
  uint32_t base;
  uint32_t gmul;                  // gcd of the gaps between real terms
  uint32_t gmax;                  // largest gap-list entry
  uint32_t length[2];             // entries, dummy terms included (at least 4)
  const uint32_t *exponents[2];   // ascending
  const uint32_t *gaps[2];        // (T[j+1] - T[j]) / gmul - 1, length - 1 entries
  const uint32_t *dummies[2];     // bitmap, bit j set: entry j is a dummy term (a path that
                                  // walks only the terms may leave it out); null: none known
};

// p divides the term at `position` of the list of sign `sign` (a dummy or
// an already factored position may be hit too: the caller sorts them out).
struct sieve_hit {
  uint64_t p;
  uint32_t position;
  sign_index sign;
};
