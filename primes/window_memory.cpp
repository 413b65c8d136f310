#include "primes/window_memory.h"

#include <sys/mman.h>

#include <cstdlib>

#include "base/fatal.h"
#include "base/tuning.h"

uint8_t *alloc_window(size_t bytes)
{
  // Whole large pages: the last one's rest is never touched.
  size_t room = (bytes + window_page_bytes - 1) / window_page_bytes * window_page_bytes;
  void *window = nullptr;
  if (posix_memalign(&window, window_page_bytes, room) != 0)
    fatal_error("Failed to allocate %u Kb for %s.", static_cast<unsigned>((bytes + 4) / 1024),
                "Sieve of Eratosthenes bitmap");
#ifdef MADV_HUGEPAGE
  madvise(window, room, MADV_HUGEPAGE);   // advice: nothing to do when refused
#endif
  return static_cast<uint8_t *>(window);
}
