#include "base/tables.h"

#include <cinttypes>
#include <cstddef>

#include "base/fatal.h"
#include "base/memory.h"

void *aligned_table(uint64_t count, uint64_t size, const char *what)
{
  // Extreme gaps could make count * size wrap, above all in a 32-bit size_t.
  if (size != 0 && count > SIZE_MAX / size)
    fatal_error("memalign failed: %" PRIu64 " records of %" PRIu64 " bytes for %s.", count, size, what);
  return memalign_or_die(table_alignment, static_cast<size_t>(count * size), what);
}
