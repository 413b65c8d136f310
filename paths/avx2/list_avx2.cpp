// The merged walk list of the AVX2 path: every distinct exponent of either
// sign once, ascending, cut into four segments of whole blocks.
//
// The gaps of the merged list are measured in their own unit, the gcd of
// the merged differences (a term of one sign may fall between two of the
// other, so it can be smaller than the lists' common step). Gaps above a
// limit chosen from their distribution are split by dummy entries, as the
// lists' own preparation does, or get a table row of their own, a power
// per batch: a few long gaps would otherwise make every batch build table
// rows that almost no step uses, or walk a dummy per limit of the gap.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "base/assertions.h"
#include "base/bitmap.h"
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

// The terms of both signs, ascending, each exponent once; the lists'
// dummy terms stay out, as this list splits its gaps its own way.
entry_list merge_signs(const term_tables &terms)
{
  entry_list merged(or_die<merged_entry>("the AVX2 path's merged terms"));
  merged.reserve(size_t{terms.length[0]} + terms.length[1]);
  auto dummy = [&](int s, uint32_t j) { return terms.dummies[s] != nullptr && bit_is_set(terms.dummies[s], j); };
  uint32_t i[2] = {0, 0};
  for (;;) {
    for (int s = 0; s < 2; s++)
      while (i[s] < terms.length[s] && dummy(s, i[s]))
        i[s]++;
    if (i[0] == terms.length[0] && i[1] == terms.length[1])
      break;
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

// How the gaps are carried: the largest gap index of the table's
// contiguous rows, and the gap indices above it that get a row of their own
// (ascending); every other gap above the limit is split by dummy entries.
// With giant rows (giants >= 2), a gap above the limit is its rest in
// dense units, then a giant step of up to `giants` widths of (limit + 1)
// units, one dummy entry for both while it spans at most that many widths.
struct gap_plan {
  uint32_t limit;
  uint32_t giants;
  count_list far;
};

// Dummy entries for a gap of index v above the limit (width = limit + 1):
// one every width, or with giant rows one per giant step.
uint64_t extra_entries(uint64_t v, uint64_t width, uint64_t giants)
{
  uint64_t widths = v / width;
  return giants >= 2 ? (widths + giants - 1) / giants : widths;
}

// The cost of a row of its own, in quarters of a walk step: a power of
// b^-1 built on the squarings that the start powers make anyway, one
// product per set bit of its exponent, and the row's multiplier.
uint64_t far_row_quarters(uint64_t exponent, uint64_t product_quarters)
{
  return product_quarters * (static_cast<uint64_t>(__builtin_popcountll(exponent)) + 1);
}

// A batch builds one table row per gap value up to the limit, and a gap
// above it costs a dummy entry every (limit + 1) units, one walk step, or
// one row of its own for all the gaps of its value. A row costs
// `row_quarters` quarters of a step, a power `product_quarters` per
// product, so the limit minimises
//   row_quarters/4 * (L + 1) + sum over gap values v > L of
//     min(count(v) * floor(v / (L + 1)), far row of v).
// A long list has few rows against many steps and keeps its large gaps; a
// short one (1000 terms) trades its rarest gap values for dummies, and a
// few huge gaps take rows of their own. Only the largest avx2_max_far_rows
// gap values may get one; the others are counted through a histogram.
gap_plan plan_gaps(const count_list &gaps, uint64_t row_quarters, uint64_t product_quarters, uint32_t unit)
{
  constexpr uint32_t lowest = 3;   // the table build needs rows 0 to 3
  count_list sorted(gaps.begin(), gaps.end(), or_die<uint64_t>("the AVX2 path's sorted gaps"));
  std::sort(sorted.begin(), sorted.end());
  // The distinct values above `lowest` with their counts, ascending.
  count_list values(or_die<uint64_t>("the AVX2 path's gap values")), counts(or_die<uint64_t>("the AVX2 path's gap counts"));
  for (uint64_t g : sorted) {
    if (g <= lowest)
      continue;
    if (!values.empty() && values.back() == g)
      counts.back()++;
    else {
      values.push_back(g);
      counts.push_back(1);
    }
  }
  size_t first_far = values.size() > avx2_max_far_rows ? values.size() - avx2_max_far_rows : 0;
  count_list far_cost(or_die<uint64_t>("the AVX2 path's far row costs"));
  for (size_t i = first_far; i < values.size(); i++)
    far_cost.push_back(far_row_quarters((values[i] + 1) * unit, product_quarters));

  // at_least[v]: gaps of index v or more below the histogram's end, among
  // the values that cannot get a row of their own; those beyond it are
  // counted one by one.
  constexpr uint64_t histogram_end = 1 << 16;
  count_list at_least(histogram_end + 1, 0, or_die<uint64_t>("the AVX2 path's gap histogram"));
  count_list beyond(or_die<uint64_t>("the AVX2 path's long gaps")), beyond_count(or_die<uint64_t>("the AVX2 path's long gaps"));
  for (size_t i = 0; i < first_far; i++)
    if (values[i] < histogram_end)
      at_least[values[i]] += counts[i];
    else {
      beyond.push_back(values[i]);
      beyond_count.push_back(counts[i]);
    }
  for (uint64_t v = histogram_end; v-- > 0;)
    at_least[v] += at_least[v + 1];

  uint32_t best = lowest;
  uint64_t best_cost = UINT64_MAX;
  for (uint32_t limit = lowest; limit <= avx2_max_gap_index; limit++) {
    uint64_t width = uint64_t{limit} + 1, dummies = 0, own_rows = 0;
    // sum of floor(g / width) = number of pairs (g, j >= 1) with g >= j*width
    for (uint64_t v = width; v < histogram_end; v += width)
      dummies += at_least[v];
    for (size_t i = 0; i < beyond.size(); i++)
      dummies += beyond_count[i] * (beyond[i] / width);
    for (size_t i = first_far; i < values.size(); i++)
      if (values[i] > limit)
        own_rows += std::min(4 * counts[i] * (values[i] / width), far_cost[i - first_far]);
    uint64_t cost = row_quarters * width + 4 * dummies + own_rows;
    if (cost < best_cost) {
      best_cost = cost;
      best = limit;
    }
  }
  // Giant rows, on a coarser grid of limits and counts: rows for up to
  // `giants` widths at once, a row apiece like the dense ones.
  uint64_t best_giants = 0;
  if (values.size() <= giant_search_values)
    for (uint64_t width = lowest + 1; width <= avx2_max_gap_index + 1; width += width / 8 + 1)
      for (uint64_t giants = 2; giants <= avx2_max_giant_rows; giants += giants / 2 + 1) {
        uint64_t cost = row_quarters * (width + giants);
        for (size_t i = values.size(); i-- > 0 && values[i] >= width && cost < best_cost;) {
          uint64_t own = 4 * counts[i] * extra_entries(values[i], width, giants);
          cost += i >= first_far ? std::min(own, far_cost[i - first_far]) : own;
        }
        if (cost < best_cost) {
          best_cost = cost;
          best = static_cast<uint32_t>(width - 1);
          best_giants = giants;
        }
      }

  gap_plan plan = {best, static_cast<uint32_t>(best_giants), count_list(or_die<uint64_t>("the AVX2 path's far rows"))};
  uint64_t width = uint64_t{best} + 1;
  for (size_t i = first_far; i < values.size(); i++)
    if (values[i] > best && far_cost[i - first_far] < 4 * counts[i] * extra_entries(values[i], width, best_giants))
      plan.far.push_back(values[i]);
  return plan;
}

// -r^-1 mod b for every r prime to b, 0 for the others, by Euclid's
// algorithm on (b, r): a table the batches read for the first step of b^-1.
uint32_t *base_cofactors(uint32_t b)
{
  auto *table = static_cast<uint32_t *>(aligned_table(b, sizeof(uint32_t), "the AVX2 path's base cofactors"));
  for (uint32_t r = 0; r < b; r++) {
    // Invariant: r*s = x and r*t = y (mod b), starting from x = b, y = r.
    int64_t x = b, y = r, s = 0, t = 1;
    while (y > 1) {
      int64_t q = x / y, rest = x - q * y, u = s - q * t;
      x = y;
      y = rest;
      s = t;
      t = u;
    }
    int64_t inverse = ((t % b) + b) % b;
    table[r] = y == 1 ? static_cast<uint32_t>((b - inverse) % b) : 0;
  }
  return table;
}

void allocate_batch_tables(avx2_walk &walk)
{
  walk.table = aligned_table(walk.table_rows, 128, "the AVX2 batch table");
  walk.lanes = static_cast<avx2_lanes *>(aligned_table(1, sizeof(avx2_lanes), "the AVX2 lanes"));
  memset(walk.lanes, 0, sizeof(avx2_lanes));
}

}  // namespace

void setup_walk_avx2(avx2_walk &walk, const term_tables &terms, const list_costs &costs)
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
  // A range above the fma kernel's walks the int kernel, whose rows and
  // powers cost more than its steps.
  bool int_kernel = current_range.p0 >= fma_limit;
  gap_plan plan = plan_gaps(gap_indices, int_kernel ? costs.int_row : costs.fma_row,
                            int_kernel ? costs.int_product : costs.fma_product, unit);
  const uint32_t limit = plan.limit, giants = plan.giants;
  const uint64_t width = uint64_t{limit} + 1;
  auto has_row_of_its_own = [&](uint64_t index) {
    return index > limit && std::binary_search(plan.far.begin(), plan.far.end(), index);
  };

  entry_list list(or_die<merged_entry>("the AVX2 path's walk list"));
  list.reserve(merged.size());
  for (size_t e = 0; e < merged.size(); e++) {
    uint64_t index = e > 0 ? (merged[e].n - list.back().n) / unit - 1 : 0;
    if (index > limit && !has_row_of_its_own(index)) {
      uint64_t n = list.back().n;
      if (giants >= 2) {
        // The rest below a width, then giant steps of at most `giants` widths.
        uint64_t widths = index / width;
        n += (index - widths * width + 1) * unit;
        list.push_back({static_cast<uint32_t>(n), false});
        for (; widths > giants; widths -= giants) {
          n += giants * width * unit;
          list.push_back({static_cast<uint32_t>(n), false});
        }
      } else {
        // Dummies every width up from the previous entry.
        for (n += width * unit; n < merged[e].n; n += width * unit)
          list.push_back({static_cast<uint32_t>(n), false});
      }
    }
    list.push_back(merged[e]);
  }

  uint32_t entries = static_cast<uint32_t>(list.size());
  uint32_t per_segment = (entries + avx2_segments - 1) / avx2_segments;
  uint32_t steps = (per_segment + avx2_block - 1) / avx2_block * avx2_block;
  steps = steps == 0 ? avx2_block : steps;
  uint32_t slots = steps * avx2_segments;

  // The row that moves the entry at e of segment k to the next (row 0 at
  // a segment's end), by kind: a dense row, a giant row or a row of its own.
  enum row_kind { dense, giant, own };
  struct row_choice {
    row_kind kind;
    uint32_t index;
  };
  auto row_of = [&](uint32_t k, uint32_t j) -> row_choice {
    uint32_t e = k * steps + j;
    if (e >= entries || j + 1 >= steps || e + 1 >= entries)
      return {dense, 0};
    uint64_t index = (list[e + 1].n - list[e].n) / unit - 1;
    if (index <= limit)
      return {dense, static_cast<uint32_t>(index)};
    if (has_row_of_its_own(index))
      return {own, static_cast<uint32_t>(std::lower_bound(plan.far.begin(), plan.far.end(), index) - plan.far.begin())};
    // A giant step: whole widths, at most `giants` of them.
    KELVARIN_ASSERT((index + 1) % width == 0 && (index + 1) / width <= giants);
    return {giant, static_cast<uint32_t>((index + 1) / width - 1)};
  };
  uint32_t largest = 3;   // the table build needs rows 0 to 3
  uint32_t giant_rows = 0;
  for (uint32_t k = 0; k < avx2_segments; k++)
    for (uint32_t j = 0; j < steps; j++) {
      row_choice r = row_of(k, j);
      if (r.kind == dense)
        largest = std::max(largest, r.index);
      if (r.kind == giant)
        giant_rows = std::max(giant_rows, r.index + 1);
    }

  walk.steps = steps;
  walk.unit = unit;
  walk.nmax = nmax;
  walk.entries = entries;
  walk.dense_rows = largest + 1;
  walk.giant_rows = giant_rows;
  walk.giant_unit = giant_rows > 0 ? static_cast<uint32_t>(width * unit) : 0;
  walk.table_rows = walk.dense_rows + giant_rows + static_cast<uint32_t>(plan.far.size());
  walk.gap_bytes = walk.table_rows <= UINT8_MAX + 1 ? 1 : 2;
  walk.gaps = aligned_table(slots, walk.gap_bytes, "the AVX2 walk's gaps");
  walk.target_fma = static_cast<double *>(aligned_table(slots, sizeof(double), "the AVX2 walk's exponents"));
  walk.target_int = nullptr;   // built by the first batch of the int kernel
  walk.list_shared = false;
  for (uint32_t k = 0; k < avx2_segments; k++) {
    uint32_t first = k * steps;
    walk.start[k] = first < entries ? list[first].n : 0;
    for (uint32_t j = 0; j < steps; j++) {
      uint32_t e = first + j, slot = j * avx2_segments + k;
      row_choice r = row_of(k, j);
      uint32_t row = r.index + (r.kind == dense ? 0 : r.kind == giant ? walk.dense_rows : walk.dense_rows + giant_rows);
      if (walk.gap_bytes == 1)
        static_cast<uint8_t *>(walk.gaps)[slot] = static_cast<uint8_t>(row);
      else
        static_cast<uint16_t *>(walk.gaps)[slot] = static_cast<uint16_t>(row);
      bool live = e < entries && list[e].live;
      walk.target_fma[slot] = live ? static_cast<double>(list[e].n) : never_fma;
    }
  }
  walk.base_cofactors = terms.base >= 2 && terms.base <= fma_cofactor_bases ? base_cofactors(terms.base) : nullptr;
  walk.powers = avx2_fixed_powers + static_cast<uint32_t>(plan.far.size());
  walk.power_exponents = static_cast<uint32_t *>(aligned_table(walk.powers, sizeof(uint32_t), "the AVX2 walk's powers"));
  for (uint32_t k = 0; k < avx2_segments; k++)
    walk.power_exponents[k] = walk.start[k];
  walk.power_exponents[avx2_segments] = unit;
  walk.power_exponents[avx2_segments + 1] = walk.giant_unit;
  for (size_t r = 0; r < plan.far.size(); r++)
    walk.power_exponents[avx2_fixed_powers + r] = static_cast<uint32_t>((plan.far[r] + 1) * unit);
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
    free(walk.power_exponents);
    free(walk.base_cofactors);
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
