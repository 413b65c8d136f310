#include "paths/x87/pair_table.h"

#include "base/tables.h"

pair_record *build_pair_table(const sign_list &list, uint64_t *bytes)
{
  uint32_t n = list.length, m = n / 2;
  if (n == 0)
    return nullptr;
  pair_record *table = static_cast<pair_record *>(aligned_table(uint64_t{m} + 1, sizeof(pair_record), "the pair table"));
  for (uint32_t r = 1; r <= m; r++) {
    uint32_t lower = r - 1, upper = m + r - 1;
    // The top pair's rows are never read; with n even the upper one has no
    // step at all.
    table[r] = {walk_target(list, lower), walk_target(list, upper), list.row[lower],
                upper + 1 < n ? list.row[upper] : 0};
  }
  *bytes += (uint64_t{m} + 1) * sizeof(pair_record);
  return table;
}
