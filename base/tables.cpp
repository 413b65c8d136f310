#include "base/tables.h"

#include <cstddef>

#include "base/fatal.h"
#include "base/memory.h"

void *aligned_table(uint64_t count, uint64_t size)
{
  // Extreme gaps could make count * size wrap, above all in a 32-bit size_t.
  if (size != 0 && count > SIZE_MAX / size)
    fatal_error("memalign failed.");
  return memalign_or_die(table_alignment, static_cast<size_t>(count * size));
}
