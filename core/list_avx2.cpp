// The merged walk list of the AVX2 path: every distinct exponent of either
// sign once, ascending, cut into four segments of whole blocks.
//
// The gaps of the merged list are measured in their own unit, the gcd of
// the merged differences (a term of one sign may fall between two of the
// other, so it can be smaller than the lists' common step). A gap above
// six times the average, or above the table's bound, is split by dummy
// entries, as the lists' own preparation does: a few long gaps would
// otherwise make every batch build table rows that almost no step uses.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/tables.h"
#include "core/walk_avx2.h"

namespace {

constexpr double never_fma = -1.0;                       // min(|x|, p - |x|) >= 0
constexpr uint64_t never_int = uint64_t{1} << 63;        // residues stay below 2^62

struct merged_entry {
  uint32_t n;
  bool live;   // a term of some sign; the path's own dummies are not
};

std::vector<merged_entry> merge_signs(const term_tables &terms)
{
  std::vector<merged_entry> merged;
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

}  // namespace

void setup_walk_avx2(avx2_walk &walk, const term_tables &terms)
{
  std::vector<merged_entry> merged = merge_signs(terms);
  uint32_t unit = 0, nmax = 0;
  for (size_t e = 0; e + 1 < merged.size(); e++)
    unit = std::gcd(unit, merged[e + 1].n - merged[e].n);
  for (const merged_entry &m : merged)
    if (m.live)
      nmax = m.n;
  unit = unit == 0 ? 1 : unit;

  // The largest gap index kept: six times the average gap, within bounds.
  uint64_t span = merged.empty() ? 0 : (merged.back().n - merged.front().n) / unit;
  uint64_t average = merged.size() > 1 ? span / (merged.size() - 1) : 0;
  uint32_t limit = static_cast<uint32_t>(std::clamp<uint64_t>(6 * average, 15, avx2_max_gap_index));

  std::vector<merged_entry> list;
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
  walk.gaps = static_cast<uint16_t *>(aligned_table(slots, sizeof(uint16_t)));
  walk.target_fma = static_cast<double *>(aligned_table(slots, sizeof(double)));
  walk.target_int = static_cast<uint64_t *>(aligned_table(slots, sizeof(uint64_t)));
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
      walk.gaps[slot] = static_cast<uint16_t>(gap);
      bool live = real && list[e].live;
      walk.target_fma[slot] = live ? static_cast<double>(list[e].n) : never_fma;
      walk.target_int[slot] = live ? list[e].n : never_int;
    }
  }
  walk.table_rows = largest + 1;
  walk.table = aligned_table(walk.table_rows, 128);
  walk.lanes = static_cast<avx2_lanes *>(aligned_table(1, sizeof(avx2_lanes)));
  memset(walk.lanes, 0, sizeof(avx2_lanes));
}

void free_walk_avx2(avx2_walk &walk)
{
  free(walk.gaps);
  free(walk.target_fma);
  free(walk.target_int);
  free(walk.table);
  free(walk.lanes);
  walk = avx2_walk{};
}

bool fma_kernel_fits_avx2(const avx2_walk &walk, uint64_t lo, uint64_t hi)
{
  return hi < fma_limit && lo / 2 >= walk.nmax && lo > 2;
}
