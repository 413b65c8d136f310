#include "core/pair_table.h"

#include <cstdlib>

#include "core/tables.h"

pair_record *pair_table[2];

uint64_t build_pair_tables()
{
  uint64_t bytes = 0;
  for (sign_index s = 0; s < 2; s++) {
    if (term_count[s] == 0)
      continue;
    uint32_t n = list_length[s], m = n / 2;
    pair_record *table = static_cast<pair_record *>(aligned_table(uint64_t{m} + 1, sizeof(pair_record)));
    const uint32_t *terms = term_list[s], *gaps = gap_list[s];
    for (uint32_t r = 1; r <= m; r++) {
      uint32_t lower = r - 1, upper = m + r - 1;
      // The top pair's gaps are never read; with n even the upper one has no
      // gap-list entry at all.
      table[r] = {terms[lower], terms[upper], gaps[lower], upper + 1 < n ? gaps[upper] : 0};
    }
    pair_table[s] = table;
    bytes += (uint64_t{m} + 1) * sizeof(pair_record);
  }
  return bytes;
}

void free_pair_tables()
{
  for (sign_index s = 0; s < 2; s++) {
    free(pair_table[s]);
    pair_table[s] = nullptr;
  }
}
