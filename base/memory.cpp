#include "base/memory.h"

#include <malloc.h>
#include <cstdlib>

#include "base/fatal.h"

void *malloc_or_die(size_t size)
{
  void *block = malloc(size);
  if (block == nullptr)
    fatal_error("malloc failed.");
  return block;
}

void *realloc_or_die(void *block, size_t size)
{
  void *moved = realloc(block, size);
  if (moved == nullptr)
    fatal_error("realloc failed.");
  return moved;
}

void *memalign_or_die(size_t alignment, size_t size)
{
  void *block = memalign(alignment, size);
  if (block == nullptr)
    fatal_error("memalign failed.");
  return block;
}
