/*
 * Wraps the C allocators so that a null result goes to fatal_error, which does not return; the
 * blocks are released with plain free.
 */
#include "base/memory.h"

#include <malloc.h>
#include <cstdlib>

#include "base/fatal.h"

void *malloc_or_die(size_t size, const char *what)
{
  void *block = malloc(size);
  if (block == nullptr)
    fatal_error("malloc failed: %zu bytes for %s.", size, what);
  return block;
}

void *realloc_or_die(void *block, size_t size, const char *what)
{
  // The size must not be 0 for a live block: glibc then frees it and returns null, which ends the
  // run.
  void *moved = realloc(block, size);
  if (moved == nullptr)
    fatal_error("realloc failed: %zu bytes for %s.", size, what);
  return moved;
}

void *memalign_or_die(size_t alignment, size_t size, const char *what)
{
  void *block = memalign(alignment, size);
  if (block == nullptr)
    fatal_error("memalign failed: %zu bytes for %s.", size, what);
  return block;
}
