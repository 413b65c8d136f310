// The lists that the generic and the SSE2 path walk, one per sign, built
// from the prepared terms once per range and shared by the threads.
//
// Without a dummy gap of the user's (-d), a list holds the terms (and the
// padding of a short list), not the preparation's dummy terms, and carries
// each gap its own way: a gap up to the width of the dense rows in one
// step; a wider one in a step of its rest and one giant step of up to
// `giants` widths, with an entry of the path's own between them; or with a
// row of its own, a power per prime, where that costs less. The width, the
// giant count and the rows of their own are chosen per path from what a
// row and a power cost against a walk step, so a gap of 6.6*10^8 costs a
// prime one or two products, not a walk through 10^5 dummy terms. With -d
// the lists are the prepared ones, the user's dummy terms walked as they
// are. Either way the lists name rows of a compact gap-power table.
#pragma once

#include <cstdint>

#include "base/sieve_types.h"
#include "paths/gap_powers.h"

inline constexpr uint32_t no_position = UINT32_MAX;

struct sign_list {
  uint32_t length;      // entries; at least 4 where the sign has terms
  uint32_t *exponent;   // ascending: the n at which each entry's residue is formed
  uint32_t *position;   // the entry's place in the term list, or no_position
  uint32_t *row;        // length - 1 entries: the gap-power row from entry j to j + 1
};

// What the residue of entry j is compared with: its exponent, or 0 for an
// entry of the path's own, which no residue equals: a walk's residues are
// -c*b^-n mod p, and p > b leaves b^-n nonzero.
inline uint32_t walk_target(const sign_list &list, uint32_t j)
{
  return list.position[j] == no_position ? 0 : list.exponent[j];
}

// What the parts of a prime's work cost on one path, in quarters of a walk
// step of one residue (base/tuning.h).
struct walk_costs {
  uint32_t row_quarters;             // a dense or giant row of the fill
  uint32_t power_product_quarters;   // a product of a row of its own
};

struct walk_lists {
  sign_list sign[2];
  gap_split rows;          // the compact table's split, without gap powers
  uint64_t own_entries;    // entries of the path's own, both signs
};

void setup_walk_lists(walk_lists *lists, const term_tables &terms, const walk_costs &costs);
void free_walk_lists(walk_lists *lists);

// The plan of the gaps, exposed for its tests: the width of the dense rows
// (their largest gap is width units), the giant rows (giants >= 1; giant c
// spans c widths, giant 1 being the last dense row) and the distances, in
// units of gmul, that take rows of their own (ascending).
struct gap_plan {
  uint64_t width;
  uint32_t giants;
  uint32_t own_count;
  uint64_t own[64];
};
inline constexpr uint32_t max_own_rows = 64;

// Plans for the distances (units of gmul, each >= 1) with `cap` rows at most.
gap_plan plan_walk_gaps(const uint64_t *distances, uint64_t count, uint64_t cap, const walk_costs &costs);
