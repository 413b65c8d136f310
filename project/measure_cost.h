// The measured cost per term and prime of this host's default code path,
// on the terms of an input: a short benchmark for a project's estimates.
#pragma once

#include <cstdint>

struct path_cost {
  const char *path;            // the code path's name
  double seconds_per_term_prime;
  uint64_t primes;             // primes timed
  uint64_t terms;              // live terms at the start
  uint64_t first_prime;        // where the timed primes start
};

// With the terms read and prepared: sieves primes from `from` (raised above
// the small-prime bound) on the default path, in steps of growing length,
// until the process has spent `cpu_seconds` in them, and divides that CPU
// time by the primes and the live terms. Marks factors it meets in the
// terms' bitmaps and writes no factors file.
path_cost measure_path_cost(uint64_t from, double cpu_seconds);
