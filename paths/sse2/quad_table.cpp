#include "paths/sse2/quad_table.h"

#include "base/tables.h"

quad_record *build_quad_table(const sign_list &list, uint64_t *bytes)
{
  uint32_t n = list.length, q = n / 4;
  if (n == 0)
    return nullptr;
  quad_record *table = static_cast<quad_record *>(aligned_table(uint64_t{q} + 1, sizeof(quad_record), "the quad table"));
  for (uint32_t c = 0; c < q; c++) {
    quad_record &record = table[c + 1];
    for (uint32_t k = 0; k < 4; k++) {
      uint32_t position = k * q + c;
      record.exponent[k] = walk_target(list, position);
      // The top group's rows are never read; with n = 4q the last one has
      // no step at all.
      record.gap[k] = position + 1 < n ? list.row[position] : 0;
    }
  }
  *bytes += (uint64_t{q} + 1) * sizeof(quad_record);
  return table;
}
