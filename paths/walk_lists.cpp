// The generic and SSE2 paths' own walk lists (paths/walk_lists.h): the
// terms of each sign, the gaps between them carried by dense rows, giant
// steps or rows of their own, as the cost of each per prime says.
#include "paths/walk_lists.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bitmap.h"
#include "base/messages.h"
#include "base/memory.h"
#include "base/settings.h"
#include "base/tables.h"
#include "base/tuning.h"

namespace {

// The SSE2 walk starts four lanes, one in each quarter of a list.
constexpr uint32_t min_walk_entries = 4;

using u32_list = std::vector<uint32_t, or_die<uint32_t>>;
using u64_list = std::vector<uint64_t, or_die<uint64_t>>;

// Products of a power d of G[0] by powmod: a squaring a bit, a product a
// set bit.
uint64_t power_products(uint64_t d)
{
  uint64_t bits = 0;
  for (uint64_t e = d; e != 0; e >>= 1)
    bits++;
  return bits + static_cast<uint64_t>(__builtin_popcountll(d));
}

// Entries of the path's own for a distance d above the width: one after
// the rest, then one per giant step but the last.
uint64_t own_entries_for(uint64_t d, uint64_t width, uint64_t giants)
{
  uint64_t widths = (d - 1) / width;
  return (widths + giants - 1) / giants;
}

// The steps, ascending, that carry a distance d without a row of its own.
void carry_steps(uint64_t d, const gap_plan &plan, u64_list &steps)
{
  if (d <= plan.width) {
    steps.push_back(d);
    return;
  }
  uint64_t widths = (d - 1) / plan.width;
  steps.push_back(d - widths * plan.width);
  if (widths % plan.giants != 0)
    steps.push_back(widths % plan.giants * plan.width);
  for (uint64_t k = widths / plan.giants; k > 0; k--)
    steps.push_back(uint64_t{plan.giants} * plan.width);
}

bool has_own_row(uint64_t d, const gap_plan &plan)
{
  return std::binary_search(plan.own, plan.own + plan.own_count, d);
}

// The row of a step of distance d (one the plan carries).
uint32_t row_of_step(uint64_t d, const gap_plan &plan)
{
  const uint64_t lmin = plan.width - 1;
  if (d <= plan.width)
    return static_cast<uint32_t>(d - 1);
  if (d % plan.width == 0 && d / plan.width <= plan.giants && !has_own_row(d, plan))
    return static_cast<uint32_t>(lmin + d / plan.width - 1);   // giant c: lmin + 1 + (c - 2)
  uint64_t own = static_cast<uint64_t>(std::lower_bound(plan.own, plan.own + plan.own_count, d) - plan.own);
  return static_cast<uint32_t>(lmin + plan.giants + own);   // after the giants' giants - 1 rows
}

// Whether the rows of the plan carry a step of distance d in one.
bool one_step(uint64_t d, const gap_plan &plan)
{
  return d <= plan.width || (d % plan.width == 0 && d / plan.width <= plan.giants) || has_own_row(d, plan);
}

// Splits one step of a list that is shorter than the walks need into two
// that the plan's rows carry; a row of its own becomes two, the second of
// them a row of its own too while there is room for one.
void split_step(u64_list &steps, size_t at, gap_plan &plan)
{
  uint64_t d = steps[at];
  u64_list parts(or_die<uint64_t>("a walk list's steps"));
  if (d <= plan.width) {
    parts = {1, d - 1};
  } else if (!has_own_row(d, plan)) {
    parts = {plan.width, d - plan.width};   // a giant of c >= 2 widths
  } else if (one_step(d - 1, plan) || plan.own_count < max_own_rows) {
    parts = {1, d - 1};
    if (!one_step(d - 1, plan)) {
      uint64_t *end = plan.own + plan.own_count++;
      uint64_t *at_own = std::lower_bound(plan.own, end, d - 1);
      std::copy_backward(at_own, end, end + 1);
      *at_own = d - 1;
    }
  } else {
    gap_plan without = plan;
    without.own_count = 0;
    carry_steps(d, without, parts);
  }
  steps.erase(steps.begin() + static_cast<ptrdiff_t>(at));
  steps.insert(steps.begin() + static_cast<ptrdiff_t>(at), parts.begin(), parts.end());
}

struct kept_entry {
  uint32_t n;
  uint32_t position;
};

// The entries a sign keeps: every real term, the padding below the first
// and above the last; the preparation's dummies between them are left out.
std::vector<kept_entry, or_die<kept_entry>> kept_entries(const term_tables &terms, sign_index s, bool keep_all)
{
  std::vector<kept_entry, or_die<kept_entry>> kept(or_die<kept_entry>("a walk list's terms"));
  const uint32_t length = terms.length[s];
  const uint32_t *bits = terms.dummies[s];
  auto dummy = [&](uint32_t j) { return !keep_all && bits != nullptr && bit_is_set(bits, j); };
  uint32_t first = 0, last = length;
  while (first < length && dummy(first))
    first++;
  while (last > first && dummy(last - 1))
    last--;
  for (uint32_t j = 0; j < length; j++)
    if (j < first || j >= last || !dummy(j))
      kept.push_back({terms.exponents[s][j], j});
  return kept;
}

void allocate_list(sign_list &list, uint32_t length)
{
  list.length = length;
  list.exponent = static_cast<uint32_t *>(aligned_table(length, sizeof(uint32_t), "a walk list"));
  list.position = static_cast<uint32_t *>(aligned_table(length, sizeof(uint32_t), "a walk list"));
  list.row = static_cast<uint32_t *>(aligned_table(length, sizeof(uint32_t), "a walk list"));
}

// The prepared list as it is, its gap values turned into compact rows.
void copy_prepared_lists(walk_lists *lists, const term_tables &terms)
{
  gap_split &split = lists->rows;
  choose_gap_split(&split, terms);
  split.compact = true;
  split.rows = split.lmin + 4 + split.llen + split.plen;
  // The values above lmin, ascending, in their rows' order.
  u64_list above(or_die<uint64_t>("the gap values above lmin"));
  for (uint32_t i = 0; i < split.llen; i++)
    above.push_back(uint64_t{split.lmin} + split.ladder[i] + 1);
  for (uint32_t i = 0; i < split.plen; i++)
    above.push_back(split.powered[i]);
  for (sign_index s = 0; s < 2; s++) {
    sign_list &list = lists->sign[s];
    if (terms.length[s] == 0)
      continue;
    allocate_list(list, terms.length[s]);
    for (uint32_t j = 0; j < list.length; j++) {
      list.exponent[j] = terms.exponents[s][j];
      list.position[j] = j;
    }
    for (uint32_t j = 0; j + 1 < list.length; j++) {
      uint32_t v = terms.gaps[s][j];
      list.row[j] = v <= split.lmin
                        ? v
                        : split.lmin + 1 +
                              static_cast<uint32_t>(std::lower_bound(above.begin(), above.end(), v) - above.begin());
    }
  }
}

// The plan's rows as a compact split: the dense ones up to lmin, the giants
// 2 .. giants as a ladder, each the one before times the last dense row,
// then the rows of their own, powers of their distance.
void plan_rows(gap_split &split, const gap_plan &plan)
{
  split = {};
  split.compact = true;
  split.lmin = static_cast<uint32_t>(plan.width - 1);
  split.llen = plan.giants - 1;
  split.plen = plan.own_count;
  if (split.llen > 0) {
    split.ladder = static_cast<uint32_t *>(aligned_table(split.llen, sizeof(uint32_t), "the gap ladder"));
    for (uint32_t i = 0; i < split.llen; i++)
      split.ladder[i] = split.lmin + i;   // giant i + 2 from giant i + 1 (giant 1: row lmin)
  }
  if (split.plen > 0) {
    split.powered = static_cast<uint32_t *>(aligned_table(split.plen, sizeof(uint32_t), "the powered gap values"));
    for (uint32_t i = 0; i < split.plen; i++)
      split.powered[i] = static_cast<uint32_t>(plan.own[i] - 1);
  }
  split.rows = split.lmin + 4 + split.llen + split.plen;
}

void plan_lists(walk_lists *lists, const term_tables &terms, const walk_costs &costs)
{
  std::vector<kept_entry, or_die<kept_entry>> kept[2] = {kept_entries(terms, 0, false), kept_entries(terms, 1, false)};
  u64_list distances(or_die<uint64_t>("a walk list's distances"));
  for (sign_index s = 0; s < 2; s++)
    for (size_t k = 1; k < kept[s].size(); k++)
      distances.push_back((kept[s][k].n - kept[s][k - 1].n) / terms.gmul);
  // The rows the L1 cache holds beside the lists it walks.
  uint64_t cap = std::max<uint64_t>(uint64_t{gap_powers_per_l1_kb} * l1_cache_kb, 8);
  gap_plan plan = plan_walk_gaps(distances.data(), distances.size(), cap, costs);

  // Steps between the kept entries, each with the kept entry it starts from.
  u64_list steps[2] = {u64_list(or_die<uint64_t>("a walk list's steps")), u64_list(or_die<uint64_t>("a walk list's steps"))};
  u32_list starts[2] = {u32_list(or_die<uint32_t>("a walk list's steps")), u32_list(or_die<uint32_t>("a walk list's steps"))};
  for (sign_index s = 0; s < 2; s++) {
    if (kept[s].empty())
      continue;
    for (size_t k = 1; k < kept[s].size(); k++) {
      uint64_t d = (kept[s][k].n - kept[s][k - 1].n) / terms.gmul;
      size_t before = steps[s].size();
      if (d > plan.width && has_own_row(d, plan))
        steps[s].push_back(d);
      else
        carry_steps(d, plan, steps[s]);
      starts[s].insert(starts[s].end(), steps[s].size() - before, static_cast<uint32_t>(k - 1));
    }
    // A list the walks cannot split into four: the largest steps split in
    // two until it can (the preparation found room for four entries).
    while (steps[s].size() + 1 < min_walk_entries) {
      size_t at = static_cast<size_t>(std::max_element(steps[s].begin(), steps[s].end()) - steps[s].begin());
      if (steps[s][at] < 2)
        error("A walk list of sign %d has too few entries.", sign_value[s]);
      size_t before = steps[s].size();
      split_step(steps[s], at, plan);
      starts[s].insert(starts[s].begin() + static_cast<ptrdiff_t>(at), steps[s].size() - before, starts[s][at]);
    }
  }
  plan_rows(lists->rows, plan);

  for (sign_index s = 0; s < 2; s++) {
    if (kept[s].empty())
      continue;
    sign_list &list = lists->sign[s];
    allocate_list(list, static_cast<uint32_t>(steps[s].size() + 1));
    uint64_t n = kept[s][0].n;
    list.exponent[0] = kept[s][0].n;
    list.position[0] = kept[s][0].position;
    for (size_t j = 0; j < steps[s].size(); j++) {
      n += steps[s][j] * terms.gmul;
      list.row[j] = row_of_step(steps[s][j], plan);
      list.exponent[j + 1] = static_cast<uint32_t>(n);
      // An entry that ends the steps from one kept entry is the next one.
      bool kept_here = j + 1 == steps[s].size() || starts[s][j + 1] != starts[s][j];
      list.position[j + 1] = kept_here ? kept[s][starts[s][j] + 1].position : no_position;
      lists->own_entries += !kept_here;
    }
  }
}

}  // namespace

gap_plan plan_walk_gaps(const uint64_t *distances, uint64_t count, uint64_t cap, const walk_costs &costs)
{
  // The distinct distances with their counts, ascending.
  u64_list sorted(distances, distances + count, or_die<uint64_t>("a walk list's distances"));
  std::sort(sorted.begin(), sorted.end());
  u64_list values(or_die<uint64_t>("a walk list's distances")), counts(or_die<uint64_t>("a walk list's distances"));
  for (uint64_t d : sorted) {
    if (!values.empty() && values.back() == d) {
      counts.back()++;
    } else {
      values.push_back(d);
      counts.push_back(1);
    }
  }
  gap_plan best = {1, 1, 0, {}};
  uint64_t largest = values.empty() ? 1 : values.back();
  // Rows 0 to 3 are filled anyway: distances up to 4 need nothing more.
  if (largest <= 4) {
    best.width = largest;
    return best;
  }
  // Only the largest distances may take rows of their own.
  size_t first_own = values.size() > max_own_rows ? values.size() - max_own_rows : 0;
  u64_list own_cost(or_die<uint64_t>("a walk list's distances"));
  for (size_t i = first_own; i < values.size(); i++)
    own_cost.push_back(costs.power_product_quarters * power_products(values[i]) + costs.row_quarters);

  uint64_t best_cost = UINT64_MAX;
  const uint64_t widest = std::min(largest, cap);
  for (uint64_t width = 4; width <= widest; width += width < 64 ? 1 : width / 16) {
    for (uint64_t giants = 1; width + giants - 1 <= cap; giants += giants / 2 + 1) {
      uint64_t cost = costs.row_quarters * (width + giants - 1);
      for (size_t i = values.size(); i-- > 0 && values[i] > width && cost < best_cost;) {
        uint64_t walked = 4 * counts[i] * own_entries_for(values[i], width, giants);
        cost += i >= first_own ? std::min(walked, own_cost[i - first_own]) : walked;
      }
      if (cost < best_cost) {
        best_cost = cost;
        best.width = width;
        best.giants = static_cast<uint32_t>(giants);
      }
      // More giants help no distance below width * giants.
      if (giants * width >= largest)
        break;
    }
  }
  for (size_t i = first_own; i < values.size(); i++)
    if (values[i] > best.width &&
        own_cost[i - first_own] < 4 * counts[i] * own_entries_for(values[i], best.width, best.giants))
      best.own[best.own_count++] = values[i];
  // The giants that the steps use: no more than the widest needs.
  uint64_t widths_needed = 0;
  for (size_t i = 0; i < values.size(); i++)
    if (values[i] > best.width && !std::binary_search(best.own, best.own + best.own_count, values[i]))
      widths_needed = std::max(widths_needed, (values[i] - 1) / best.width);
  best.giants = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(best.giants, widths_needed)));
  return best;
}

void setup_walk_lists(walk_lists *lists, const term_tables &terms, const walk_costs &costs)
{
  *lists = {};
  if (dummy_threshold != 0)
    copy_prepared_lists(lists, terms);
  else
    plan_lists(lists, terms, costs);
}

void free_walk_lists(walk_lists *lists)
{
  for (sign_list &list : lists->sign) {
    free(list.exponent);
    free(list.position);
    free(list.row);
  }
  if (lists->rows.llen != 0)
    free(lists->rows.ladder);
  if (lists->rows.plen != 0)
    free(lists->rows.powered);
  *lists = {};
}
