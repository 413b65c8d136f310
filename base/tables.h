// Allocation of the tables the sieve walks for every prime: 64-byte
// aligned, so that records never straddle more cache lines than they must.
#pragma once

#include <cstdint>

#include "base/tuning.h"


// count * size bytes, aligned, for the table `what`; a size that does not
// fit in memory ends the run as any failed allocation does ("memalign
// failed: ...").
void *aligned_table(uint64_t count, uint64_t size, const char *what);
