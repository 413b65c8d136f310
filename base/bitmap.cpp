#include "base/bitmap.h"

#include <cstdlib>
#include <cstring>

#include "base/fatal.h"

uint32_t *alloc_bitmap(uint32_t bits, const char *what)
{
  uint32_t words = (bits + 31) / 32;
  uint32_t bytes = (words + 1) * 4;
  // Plain malloc: the failure message names the size and the bitmap.
  uint32_t *bitmap = static_cast<uint32_t *>(malloc(bytes));
  if (bitmap == nullptr)
    fatal_error("Failed to allocate %u Kb for %s.", bytes / 1024, what);
  memset(bitmap, 0, static_cast<size_t>(words) * 4);
  bitmap[words] = 0xFFFFFFFFu;
  return bitmap;
}
