#include "paths/x87/pair_table.h"

#include "base/tables.h"

pair_record *build_pair_table(const term_tables &terms, sign_index s, uint64_t *bytes)
{
  uint32_t n = terms.length[s], m = n / 2;
  if (n == 0)
    return nullptr;
  pair_record *table = static_cast<pair_record *>(aligned_table(uint64_t{m} + 1, sizeof(pair_record), "the pair table"));
  const uint32_t *exponents = terms.exponents[s], *gaps = terms.gaps[s];
  for (uint32_t r = 1; r <= m; r++) {
    uint32_t lower = r - 1, upper = m + r - 1;
    // The top pair's gaps are never read; with n even the upper one has no
    // gap-list entry at all.
    table[r] = {exponents[lower], exponents[upper], gaps[lower], upper + 1 < n ? gaps[upper] : 0};
  }
  *bytes += (uint64_t{m} + 1) * sizeof(pair_record);
  return table;
}
