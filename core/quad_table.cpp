#include "core/quad_table.h"

#include <cstdlib>

#include "core/tables.h"

quad_record *quad_table[2];

uint64_t build_quad_tables()
{
  uint64_t bytes = 0;
  for (sign_index s = 0; s < 2; s++) {
    if (term_count[s] == 0)
      continue;
    uint32_t n = list_length[s], q = n / 4;
    quad_record *table = static_cast<quad_record *>(aligned_table(uint64_t{q} + 1, sizeof(quad_record)));
    const uint32_t *terms = term_list[s], *gaps = gap_list[s];
    for (uint32_t c = 0; c < q; c++) {
      quad_record &record = table[c + 1];
      for (uint32_t k = 0; k < 4; k++) {
        uint32_t position = k * q + c;
        record.exponent[k] = terms[position];
        // The top group's gaps are never read; with n = 4q the last one has
        // no gap-list entry at all.
        record.gap[k] = position + 1 < n ? gaps[position] : 0;
      }
    }
    quad_table[s] = table;
    bytes += (uint64_t{q} + 1) * sizeof(quad_record);
  }
  return bytes;
}

void free_quad_tables()
{
  for (sign_index s = 0; s < 2; s++) {
    free(quad_table[s]);
    quad_table[s] = nullptr;
  }
}
