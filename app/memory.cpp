/*
 * Wraps the allocators so that a null result ends the run through error.
 */
#include "app/memory.h"

#include <malloc.h>
#include <cstdlib>

#include "app/messages.h"

void *malloc_or_die(size_t size)
{
  void *block = malloc(size);
  if (block == nullptr)
    error("malloc failed.");
  return block;
}

void *realloc_or_die(void *block, size_t size)
{
  // For size 0, glibc frees a non-null block and returns null, which counts as failure here.
  void *moved = realloc(block, size);
  if (moved == nullptr)
    error("realloc failed.");
  return moved;
}

void *memalign_or_die(size_t alignment, size_t size)
{
  void *block = memalign(alignment, size);
  if (block == nullptr)
    error("memalign failed.");
  return block;
}
