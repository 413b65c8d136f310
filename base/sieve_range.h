// The range of primes that this process sieves, the run's own: it starts
// from the options (-p, -P), the input file's header gives P0 when -p was
// not given, the work file gives the range in its mode, and a checkpoint
// moves P0 forward. Main thread only: the run sequence (app/run.cpp) and
// the readers it calls settle it before the sieve starts; while the sieve
// runs it is only read.
#pragma once

#include <cstdint>

struct sieve_range {
  uint64_t start;   // P0 before a checkpoint moved it; progress is measured from it
  uint64_t p0;      // the first prime to sieve
  uint64_t p1;      // the last: P1
};
extern sieve_range current_range;
