// Windows of the large sieving primes' marks, shared by the threads that
// generate primes above 2^50. A thread alone marks a window of its own
// (128 MB near 2^62) and throws it away at the end of its range; threads
// that each did so would each keep one. Shared, the windows lie on one
// grid from the run's start, as many are kept as base/tuning.h says, and
// the threads that need one mark it together, chunk by chunk
// (primes/large_primes.h): each extra thread then adds only its segment
// and slots.
// The main thread sets the grid up and clears it while no generator runs;
// acquire and release are for any generator's thread, under the windows'
// own lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "primes/large_primes.h"

// From now until `unshare_large_windows`, the generator's threads take the
// large primes' windows from `slots` shared ones on the grid of windows of
// `large_window_bytes` (rounded down to whole segments) from `origin`, a
// multiple of 30; called between `init_prime_sieve` and the start of the
// threads, and only where large primes take part. Each prime_sieve call
// then works through its range one grid window at a time.
void share_large_windows(uint64_t origin, uint32_t slots);
void unshare_large_windows();

// Numbers per grid window; 0 when windows are not shared.
uint64_t shared_window_numbers();

// The first number of the grid window after the one that holds p (p at or
// above the origin); UINT64_MAX when windows are not shared.
uint64_t shared_window_end(uint64_t p);

// The marks of the grid window that holds p, marked by the threads that
// need it, each with its generator's finder; null when *abandon turned
// nonzero while waiting for a window to come free. The window starts at
// *lo and spans *bytes bytes, and stays until `release_shared_window`. The
// seconds spent here, waiting and marking, are added to *seconds.
const uint8_t *acquire_shared_window(large_prime_finder &finder, double *seconds, uint64_t p,
                                     const std::atomic<int> *abandon, uint64_t *lo, uint32_t *bytes);
void release_shared_window(const uint8_t *marks);

// For tests, null otherwise: called with `clearing` by the thread that took
// a slot for a window, without the lock, before it clears the slot; and
// with `waiting`, under the lock, by a thread about to wait for its window
// to be cleared or marked. Set while no thread generates primes.
enum class window_event { clearing, waiting };
extern void (*shared_window_event)(window_event);
