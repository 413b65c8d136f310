// Allocation that ends the run when memory runs out: callers never see null.
#pragma once

#include <cstddef>

void *malloc_or_die(size_t size);
void *realloc_or_die(void *block, size_t size);
void *memalign_or_die(size_t alignment, size_t size);
