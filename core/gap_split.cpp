/*
 * Splits the power table into a contiguous part and a ladder, judged by which gap values occur in
 * either sign's list. setup_gap_split marks those values, has choose_lmin set the boundary, then
 * records the ladder. free_gap_split releases both tables.
 */
#include "core/gap_split.h"

#include <cstdlib>

#include "core/tables.h"
#include "core/tuning.h"

void choose_lmin(const uint8_t *occurs, uint32_t top, uint32_t *lmin, uint32_t *llen)
{
  // Extend the contiguous part over the run of occurring values just above
  // the middle, then over whole blocks of four occurring values.
  uint32_t middle = top / 2;
  // Starting no lower than the middle keeps every ladder offset v - lmin - 1 at or below lmin, so
  // its source entry lies in the contiguous part.
  uint32_t j = middle;
  if (middle < top && occurs[middle + 1])
    j = middle + 1;
  while (j < top && occurs[j + 1])
    j++;
  // Rounds up to the last index of a block of four: 50 becomes 51.
  uint64_t k = j | 3;
  while (k + 4 <= top && occurs[k + 1] && occurs[k + 2] && occurs[k + 3] && occurs[k + 4])
    k += 4;
  // With too few values left above k a ladder saves too little.
  if (k + min_ladder_span > top) {
    *lmin = top;
    *llen = 0;
    return;
  }
  *lmin = static_cast<uint32_t>(k);
  uint32_t count = 0;
  for (uint64_t v = k + 1; v <= top; v++)
    count += occurs[v];
  *llen = count;
}

void setup_gap_split(gap_split *split, const term_tables &terms)
{
  const uint32_t gmax = terms.gmax;
  split->gap_powers = static_cast<uint64_t *>(aligned_table(uint64_t{gmax} + 4, sizeof(uint64_t)));

  uint8_t *occurs = static_cast<uint8_t *>(aligned_table(uint64_t{gmax} + 1, 1));
  for (uint64_t v = 0; v <= gmax; v++)
    occurs[v] = 0;
  for (sign_index s = 0; s < 2; s++)
    for (uint32_t j = 0; j + 1 < terms.length[s]; j++)
      occurs[terms.gaps[s][j]] = 1;

  choose_lmin(occurs, gmax, &split->lmin, &split->llen);
  split->ladder = nullptr;
  if (split->llen > 0) {
    split->ladder = static_cast<uint32_t *>(aligned_table(split->llen, sizeof(uint32_t)));
    uint32_t next = 0;
    // With lmin 51, value 60 is stored as offset 8: the factors' exponents 52 and 9 add up to 61,
    // which entry 60 needs.
    for (uint64_t v = uint64_t{split->lmin} + 1; v <= gmax; v++)
      if (occurs[v])
        split->ladder[next++] = static_cast<uint32_t>(v - split->lmin - 1);
  }
  free(occurs);
}

void free_gap_split(gap_split *split)
{
  free(split->gap_powers);
  if (split->llen != 0)
    free(split->ladder);
  split->gap_powers = nullptr;
  split->ladder = nullptr;
}
