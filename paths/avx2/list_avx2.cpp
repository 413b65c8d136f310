// The merged walk list of the AVX2 path: every distinct exponent of either
// sign once, ascending, cut into four segments of whole blocks.
//
// The gaps of the merged list are measured in their own unit, the gcd of
// the merged differences (a term of one sign may fall between two of the
// other, so it can be smaller than the lists' common step). Gaps above a
// limit chosen from their distribution are split by dummy entries, as the
// lists' own preparation does: a few long gaps would otherwise make every
// batch build table rows that almost no step uses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "base/memory.h"
#include "base/sieve_range.h"
#include "base/tables.h"
#include "base/tuning.h"
#include "paths/avx2/walk_avx2.h"

namespace {

// Compares unequal to everything, also after the mod kernel's reduction
// of the target (paths/avx2/batch_mod_avx2.cpp): arithmetic keeps it a NaN.
constexpr double never_fma = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t never_int = uint64_t{1} << 63;        // residues stay below 2^62

struct merged_entry {
  uint32_t n;
  bool live;   // a term of some sign; the path's own dummies are not
};

// Lists as long as the terms: out of memory ends the run with its message.
using entry_list = std::vector<merged_entry, or_die<merged_entry>>;
using count_list = std::vector<uint64_t, or_die<uint64_t>>;

entry_list merge_signs(const term_tables &terms)
{
  entry_list merged(or_die<merged_entry>("the AVX2 path's merged terms"));
  merged.reserve(size_t{terms.length[0]} + terms.length[1]);
  uint32_t i[2] = {0, 0};
  while (i[0] < terms.length[0] || i[1] < terms.length[1]) {
    uint32_t n = UINT32_MAX;
    for (int s = 0; s < 2; s++)
      if (i[s] < terms.length[s])
        n = std::min(n, terms.exponents[s][i[s]]);
    for (int s = 0; s < 2; s++)
      if (i[s] < terms.length[s] && terms.exponents[s][i[s]] == n)
        i[s]++;
    merged.push_back({n, true});
  }
  return merged;
}

// The largest gap index the table holds. A batch builds one table row per
// gap value up to it, and a gap above it costs a dummy entry every
// (limit + 1) units, one walk step; a row costs `row_quarters` quarters of
// a step, so the limit minimises
//   row_quarters/4 * (L + 1) + sum over gaps g of floor(g / (L + 1)).
// A long list has few rows against many steps and keeps its large gaps; a
// short one (1000 terms) trades its rarest gap values for dummies.
uint32_t choose_gap_limit(const count_list &gaps, uint64_t row_quarters)
{
  constexpr uint32_t lowest = 3;   // the table build needs rows 0 to 3
  // at_least[v]: gaps of index v or more below the histogram's end; the
  // gaps beyond it are counted one by one.
  constexpr uint64_t histogram_end = 1 << 16;
  count_list at_least(histogram_end + 1, 0, or_die<uint64_t>("the AVX2 path's gap histogram"));
  count_list beyond(or_die<uint64_t>("the AVX2 path's long gaps"));
  for (uint64_t g : gaps)
    if (g < histogram_end)
      at_least[g]++;
    else
      beyond.push_back(g);
  for (uint64_t v = histogram_end; v-- > 0;)
    at_least[v] += at_least[v + 1];
  uint32_t best = lowest;
  uint64_t best_cost = UINT64_MAX;
  for (uint32_t limit = lowest; limit <= avx2_max_gap_index; limit++) {
    uint64_t width = uint64_t{limit} + 1, dummies = 0;
    // sum of floor(g / width) = number of pairs (g, j >= 1) with g >= j*width
    for (uint64_t v = width; v < histogram_end; v += width)
      dummies += at_least[v];
    for (uint64_t g : beyond)
      dummies += g / width;
    uint64_t cost = row_quarters * width + 4 * dummies;
    if (cost < best_cost) {
      best_cost = cost;
      best = limit;
    }
  }
  return best;
}

void allocate_batch_tables(avx2_walk &walk)
{
  walk.table = aligned_table(walk.table_rows, 128, "the AVX2 batch table");
  walk.lanes = static_cast<avx2_lanes *>(aligned_table(1, sizeof(avx2_lanes), "the AVX2 lanes"));
  memset(walk.lanes, 0, sizeof(avx2_lanes));
}

}  // namespace

void setup_walk_avx2(avx2_walk &walk, const term_tables &terms)
{
  entry_list merged = merge_signs(terms);
  uint32_t unit = 0, nmax = 0;
  for (size_t e = 0; e + 1 < merged.size(); e++)
    unit = std::gcd(unit, merged[e + 1].n - merged[e].n);
  for (const merged_entry &m : merged)
    if (m.live)
      nmax = m.n;
  unit = unit == 0 ? 1 : unit;

  count_list gap_indices(or_die<uint64_t>("the AVX2 path's gaps"));
  for (size_t e = 0; e + 1 < merged.size(); e++)
    gap_indices.push_back((merged[e + 1].n - merged[e].n) / unit - 1);
  // A range above the fma kernel's walks the int kernel, whose rows cost
  // more than its steps.
  uint32_t limit = choose_gap_limit(gap_indices, current_range.p0 >= fma_limit ? int_row_quarters : fma_row_quarters);

  entry_list list(or_die<merged_entry>("the AVX2 path's walk list"));
  list.reserve(merged.size());
  for (size_t e = 0; e < merged.size(); e++) {
    if (e > 0) {
      // Dummies every (limit + 1) units up from the previous entry.
      uint64_t step = uint64_t{limit + 1} * unit;
      for (uint64_t n = uint64_t{list.back().n} + step; n < merged[e].n; n += step)
        list.push_back({static_cast<uint32_t>(n), false});
    }
    list.push_back(merged[e]);
  }

  uint32_t entries = static_cast<uint32_t>(list.size());
  uint32_t per_segment = (entries + avx2_segments - 1) / avx2_segments;
  uint32_t steps = (per_segment + avx2_block - 1) / avx2_block * avx2_block;
  steps = steps == 0 ? avx2_block : steps;
  uint32_t slots = steps * avx2_segments;

  walk.steps = steps;
  walk.unit = unit;
  walk.nmax = nmax;
  walk.entries = entries;
  // Every gap index is at most the limit: dummies split the longer gaps.
  walk.gap_bytes = limit <= UINT8_MAX ? 1 : 2;
  walk.gaps = aligned_table(slots, walk.gap_bytes, "the AVX2 walk's gaps");
  walk.target_fma = static_cast<double *>(aligned_table(slots, sizeof(double), "the AVX2 walk's exponents"));
  walk.target_int = nullptr;   // built by the first batch of the int kernel
  walk.list_shared = false;
  uint32_t largest = 3;   // the table build needs rows 0 to 3
  for (uint32_t k = 0; k < avx2_segments; k++) {
    uint32_t first = k * steps;
    walk.start[k] = first < entries ? list[first].n : 0;
    for (uint32_t j = 0; j < steps; j++) {
      uint32_t e = first + j, slot = j * avx2_segments + k;
      bool real = e < entries;
      uint32_t gap = 0;
      if (real && j + 1 < steps && e + 1 < entries)
        gap = (list[e + 1].n - list[e].n) / unit - 1;
      largest = std::max(largest, gap);
      if (walk.gap_bytes == 1)
        static_cast<uint8_t *>(walk.gaps)[slot] = static_cast<uint8_t>(gap);
      else
        static_cast<uint16_t *>(walk.gaps)[slot] = static_cast<uint16_t>(gap);
      bool live = real && list[e].live;
      walk.target_fma[slot] = live ? static_cast<double>(list[e].n) : never_fma;
    }
  }
  walk.table_rows = largest + 1;
  allocate_batch_tables(walk);
}

void share_walk_avx2(avx2_walk &walk, const avx2_walk &owner)
{
  walk = owner;
  walk.list_shared = true;
  walk.target_int = nullptr;
  allocate_batch_tables(walk);
}

void free_walk_avx2(avx2_walk &walk)
{
  if (!walk.list_shared) {
    free(walk.gaps);
    free(walk.target_fma);
  }
  free(walk.target_int);
  free(walk.table);
  free(walk.lanes);
  walk = avx2_walk{};
}

uint64_t *int_targets_avx2(avx2_walk &walk)
{
  if (walk.target_int == nullptr) {
    size_t slots = size_t{walk.steps} * avx2_segments;
    walk.target_int = static_cast<uint64_t *>(aligned_table(slots, sizeof(uint64_t), "the AVX2 walk's integer exponents"));
    for (size_t slot = 0; slot < slots; slot++) {
      double n = walk.target_fma[slot];
      walk.target_int[slot] = std::isnan(n) ? never_int : static_cast<uint64_t>(n);
    }
  }
  return walk.target_int;
}

bool fma_kernel_fits_avx2(const avx2_walk &walk, uint64_t lo, uint64_t hi)
{
  return hi < fma_limit && lo / 2 >= walk.nmax && lo > 2;
}
