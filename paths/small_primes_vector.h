// The primes up to small_prime_bound on a vector path: the path's mod
// kernel takes them a batch at a time in one walk; the scalar small-prime
// path (paths/small_primes.cpp), in the same state, takes p = 2, below the
// kernel's arithmetic, and the primes below small_vector_floor, whose
// vector blocks nearly all match. A prime that divides the base divides no
// term and goes to neither.
//
// `vector_path` is the path whose state the kernel walks, `batch` its
// primes per call, and test_mod(state, primes, count, hits) its mod kernel
// over count <= batch primes. Instantiated in the vector path's own file.
#pragma once

#include <cstdint>

#include "base/tuning.h"
#include "paths/sieve_path.h"

template <const sieve_path &vector_path, uint32_t batch,
          uint32_t (*test_mod)(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)>
struct small_primes_vector {
  // Both paths' state side by side: they use different fields of it, and
  // the walk's working set is the one that counts.
  static void setup(path_state *state, const term_tables *terms)
  {
    small_prime_path.setup(state, terms);
    vector_path.setup(state, terms);
  }

  static uint32_t test(path_state *state, const uint64_t *primes, uint32_t count, sieve_hit *hits)
  {
    sieve_hit *end = hits;
    uint64_t lanes[batch];
    uint32_t vector = 0;
    // The primes come in ascending order, so the scalar path's come first
    // and the hits stay ordered by p.
    for (uint32_t k = 0; k < count; k++) {
      uint64_t p = primes[k];
      if (p < small_vector_floor)
        end += small_prime_path.test(state, &p, 1, end);
      else if (state->terms->base % p != 0)
        lanes[vector++] = p;
    }
    if (vector != 0)
      end += test_mod(state, lanes, vector, end);
    return static_cast<uint32_t>(end - hits);
  }

  static void release(path_state *state)
  {
    vector_path.release(state);
    small_prime_path.release(state);
  }
};
