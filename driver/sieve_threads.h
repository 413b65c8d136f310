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

#include <atomic>
#include <cstdint>

#include "paths/sieve_path.h"

// The range current_range.p0..p1 on `path` in `threads` workers (at least 2), from
// the setup to the stop report "range is complete".
void run_sieve_threads(const sieve_path &path, uint32_t threads);

// For tests, so that windows are split whatever the timing (off by
// default): every split pays, and the worker of a run's first window waits
// at its first prime until another thread asks it for a split, which one
// does once it has nothing else to run. That window needs two numbers or
// more, or nobody would ask.
extern bool certain_splits;
// The new end of the run's first window once certain_splits has split it at
// its first prime; 0 before.
extern std::atomic<uint64_t> first_window_split_end;
// The workers were told to stop: a test holding one waits for it.
bool sieve_threads_stopping();
