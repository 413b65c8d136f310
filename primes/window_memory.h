// The large primes' windows (primes/large_primes.h) take their marks at
// random places of tens of MB: in pages of 4 KB nearly every mark would
// miss the TLB as well as the caches. They are asked for in pages of
// 2 MB where the system gives them (transparent huge pages, on advice),
// and work as well without.
#pragma once

#include <cstddef>
#include <cstdint>

// `bytes` bytes for a window, their contents undefined; freed with free.
// When memory runs out the run ends with "Failed to allocate %u Kb for
// Sieve of Eratosthenes bitmap.", the size as a bitmap of as many bytes
// would give it.
uint8_t *alloc_window(size_t bytes);
