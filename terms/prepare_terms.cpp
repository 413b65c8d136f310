// Preparation of the term lists for the sieve: sorted, checked, split by
// dummy terms where a gap is too large, and turned into the gap lists that
// the sieve core walks.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "base/messages.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "terms/term_list.h"

// The code paths walk a list in up to four parts at once.
static constexpr uint32_t min_list_length = 4;

// Sorts one sign's list, rejects duplicates, and folds its extremes and
// gaps into term_nmin, term_nmax and gmul.
static void sort_and_check(sign_index s)
{
  uint32_t count = term_count[s];
  uint32_t *first = term_list[s], *last = first + count;
  // Sieve files are written in ascending order: checking first is far
  // cheaper than sorting what is already sorted.
  if (!std::is_sorted(first, last))
    std::sort(first, last);
  const uint32_t *equal = std::adjacent_find(first, last);
  if (equal != last)
    error("Duplicate term in input: %s", term_text(*equal, s));

  term_nmin = std::min(term_nmin, first[0]);
  term_nmax = std::max(term_nmax, last[-1]);
  // Once gmul is 1 no further gap can change it.
  for (uint32_t j = 1; j < count && gmul != 1; j++)
    gmul = std::gcd(gmul, first[j] - first[j - 1]);
}

// The largest gap between neighbours that stays without dummy terms, a
// multiple of gmul (and at least gmul), for the first real[s] entries of
// each list.
static uint32_t choose_threshold(const uint32_t real[2])
{
  uint64_t t0;
  if (dummy_threshold != 0) {
    t0 = std::max(dummy_threshold, gmul);
  } else {
    // Six times the average gap of the sparser sign, but no more than the
    // L1 cache can serve. Both are taken wide: four terms spread over the
    // whole exponent range give an average beyond 32 bits, and a large gmul
    // times a large cache overflows too.
    uint64_t average6 = 0;
    for (sign_index s = 0; s < 2; s++) {
      if (real[s] == 0)
        continue;
      uint64_t span = term_list[s][real[s] - 1] - term_list[s][0];
      average6 = std::max(average6, dummy_gap_average_factor * span / real[s]);
    }
    uint64_t cache_bound = uint64_t{gap_powers_per_l1_kb} * gmul * l1_cache_kb;
    t0 = std::min(average6, cache_bound);
  }
  // No gap of 32-bit exponents exceeds UINT32_MAX, so a wider threshold
  // means the same as this one: no dummy terms at all.
  t0 = std::min<uint64_t>(t0, UINT32_MAX);
  uint32_t t = static_cast<uint32_t>(t0);
  return t - t % gmul;
}

static uint64_t count_dummies(sign_index s, uint32_t real, uint32_t threshold)
{
  uint64_t dummies = 0;
  if (threshold <= gmul)
    return 0;
  const uint32_t *list = term_list[s];
  for (uint32_t j = 1; j < real; j++) {
    uint32_t gap = list[j] - list[j - 1];
    if (gap > threshold)
      dummies += (gap - 1) / threshold;
  }
  return dummies;
}

// Moves the first `real` entries up to their final positions, from the top
// down, and fills each large gap below its upper end with evenly stepped
// dummy terms. The write position never falls below the pair being read,
// so the one array suffices.
static void spread_dummies(sign_index s, uint32_t real, uint32_t threshold)
{
  uint32_t *list = term_list[s];
  uint32_t *bits = eliminated_terms[s];
  uint32_t write = list_length[s] - 1;
  for (uint32_t j = real - 1; j > 0; j--) {
    uint32_t next = list[j], prev = list[j - 1];
    list[write--] = next;
    uint32_t gap = next - prev;
    if (gap <= threshold)
      continue;
    uint32_t h = (gap - 1) / threshold;
    uint32_t step = gap / (h + 1);
    step -= step % gmul;
    for (uint32_t k = 1; k <= h; k++, write--) {
      list[write] = next - k * step;
      set_bit(bits, write);
    }
  }
}

// A list shorter than the paths can walk gets dummy terms one gmul apart
// above its top (below its bottom where the top has no room in 32 bits).
// They are never reported and never written: the files stay as they are.
static uint32_t padding_needed(uint64_t length)
{
  return length < min_list_length ? static_cast<uint32_t>(min_list_length - length) : 0;
}

static void pad_list(sign_index s, uint32_t padding, uint32_t unpadded)
{
  uint32_t *list = term_list[s];
  uint32_t *bits = eliminated_terms[s];
  uint64_t step = gmul;
  if (list[unpadded - 1] + padding * step <= UINT32_MAX) {
    for (uint32_t k = 1; k <= padding; k++) {
      list[unpadded - 1 + k] = list[unpadded - 1] + static_cast<uint32_t>(k * step);
      set_bit(bits, unpadded - 1 + k);
    }
    return;
  }
  if (list[0] < padding * step)
    error("Sieve contains %u `%+d' terms, at least %d are needed.", term_count[s], sign_value[s],
          static_cast<int>(min_list_length));
  for (uint32_t j = unpadded; j-- > 0;)
    list[j + padding] = list[j];
  for (uint32_t k = 0; k < padding; k++) {
    list[k] = list[padding] - static_cast<uint32_t>((padding - k) * step);
    set_bit(bits, k);
  }
}

static void build_gap_list(sign_index s)
{
  uint32_t length = list_length[s];
  const uint32_t *list = term_list[s];
  uint32_t *gaps = static_cast<uint32_t *>(malloc_or_die(static_cast<size_t>(length - 1) * sizeof(uint32_t), "a gap list"));
  uint32_t largest = 0;
  for (uint32_t j = 0; j + 1 < length; j++) {
    uint32_t gap = (list[j + 1] - list[j]) / gmul - 1;
    gaps[j] = gap;
    largest = std::max(largest, gap);
  }
  gap_list[s] = gaps;
  gmax = std::max(gmax, largest);
}

// From the first real[s] entries of each list (ascending, distinct, gmul
// set): the dummy terms, the bitmaps (dummies set) and the gap lists, the
// same way for a fresh list and for a rebuilt one. Returns the dummies
// added and names the threshold.
static uint64_t build_walk_lists(const uint32_t real[2], uint32_t *threshold_used)
{
  uint32_t threshold = choose_threshold(real);
  uint64_t total_dummies = 0;
  gmax = 0;
  for (sign_index s = 0; s < 2; s++) {
    if (real[s] == 0)
      continue;
    uint64_t dummies = count_dummies(s, real[s], threshold);
    uint32_t padding = padding_needed(real[s] + dummies);
    uint64_t length = real[s] + dummies + padding;
    if (length > max_list_length)
      error("Sieve has %" PRIu64 " `%+d' terms, maximum is %u", length, sign_value[s], max_list_length);
    list_length[s] = static_cast<uint32_t>(length);
    free(eliminated_terms[s]);
    eliminated_terms[s] = alloc_bitmap(list_length[s], "eliminated terms");
    term_list[s] = static_cast<uint32_t *>(
        realloc_or_die(term_list[s], static_cast<size_t>(list_length[s]) * sizeof(uint32_t), "a term list"));
    list_length[s] -= padding;
    if (dummies > 0)
      spread_dummies(s, real[s], threshold);
    if (padding > 0)
      pad_list(s, padding, list_length[s]);
    list_length[s] += padding;
    // Only the dummies and the padding are marked yet.
    free(dummy_terms[s]);
    dummy_terms[s] = alloc_bitmap(list_length[s], "dummy terms");
    memcpy(dummy_terms[s], eliminated_terms[s], (size_t{list_length[s]} + 31) / 32 * sizeof(uint32_t));
    free(gap_list[s]);
    gap_list[s] = nullptr;
    build_gap_list(s);
    total_dummies += dummies;
  }
  *threshold_used = threshold;
  return total_dummies;
}

void prepare_terms()
{
  if (term_count[0] == 0 && term_count[1] == 0)
    error("Empty sieve.");

  term_nmin = UINT32_MAX;
  term_nmax = 0;
  gmul = 0;
  for (sign_index s = 0; s < 2; s++)
    if (term_count[s] != 0)
      sort_and_check(s);

  if (gmul == 0)   // one term in each sign that has any
    gmul = 1;
  uint32_t threshold;
  uint64_t total_dummies = build_walk_lists(term_count, &threshold);
  if (verbose >= 1 && total_dummies > 0)
    print_line(1, "Added %u dummy term%s to fill gaps greater than %u between exponents.",
               static_cast<uint32_t>(total_dummies), total_dummies == 1 ? "" : "s", threshold);
}

uint32_t live_terms()
{
  uint32_t live = 0;
  for (sign_index s = 0; s < 2; s++)
    for (uint32_t j = 0; j < list_length[s]; j++)
      live += !bit_is_set(eliminated_terms[s], j);
  return live;
}

void rebuild_live_terms()
{
  // Fillers: entries already out of play (dummies or factored terms) that
  // keep a sign with terms at the entries its walk needs. They lie inside
  // the list's span, and the gcd is taken over every gap kept.
  uint32_t real[2] = {0, 0};
  uint32_t fillers[2][min_list_length];
  uint32_t filler_count[2] = {0, 0};
  gmul = 0;
  for (sign_index s = 0; s < 2; s++) {
    if (term_count[s] == 0)
      continue;
    uint32_t *list = term_list[s];
    const uint32_t *bits = eliminated_terms[s];
    uint32_t live = 0;
    for (uint32_t j = 0; j < list_length[s]; j++)
      live += !bit_is_set(bits, j);
    // Every list has at least min_list_length entries, so enough of them
    // are out of play.
    uint32_t wanted = live < min_list_length ? min_list_length - live : 0;
    uint32_t kept = 0, previous = 0;
    for (uint32_t j = 0; j < list_length[s]; j++) {
      bool take = !bit_is_set(bits, j);
      if (!take && filler_count[s] < wanted) {
        fillers[s][filler_count[s]++] = list[j];
        take = true;
      }
      if (!take)
        continue;
      if (kept > 0)
        gmul = std::gcd(gmul, list[j] - previous);
      previous = list[j];
      list[kept++] = list[j];
    }
    real[s] = kept;
  }
  uint32_t threshold;
  build_walk_lists(real, &threshold);
  for (sign_index s = 0; s < 2; s++)
    for (uint32_t f = 0; f < filler_count[s]; f++) {
      const uint32_t *first = term_list[s];
      uint32_t at = static_cast<uint32_t>(std::lower_bound(first, first + list_length[s], fillers[s][f]) - first);
      set_bit(eliminated_terms[s], at);
    }
}
