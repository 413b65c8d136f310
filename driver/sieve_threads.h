// The range in several threads. It is cut into windows of primes, dealt out
// in increasing order to worker threads; each worker generates the primes
// of its windows itself (over the shared sieving primes) and tests them on
// a path state of its own (over the shared term tables). Each window
// restarts the generator, so windows are long, and once the range is all
// dealt, a worker without a window splits off the upper half of the rest
// of another's. The hits come back
// every few thousand primes and are recorded by the main thread, in
// increasing order of p, once every window below is complete (the lowest
// window's as they come): the factors file gets the same
// lines in the same order as from one thread, and a term with two factors
// in the range keeps the smaller one. The main thread also does everything
// else (progress, saves, stops, BOINC's suspend and quit), at the point p
// below which every prime is done.
#pragma once

#include <cstdint>

#include "driver/thread_test_hooks.h"
#include "paths/sieve_path.h"

// The range current_range.p0..p1 on `path` in `threads` workers (at least
// 2), from the setup to the stop report "range is complete".
void run_sieve_threads(const sieve_path &path, uint32_t threads);
