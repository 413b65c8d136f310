// The one-thread driver: it runs any code path over the range of
// current_range. It takes the primes from the prime generator, hands them
// to the path in batches, turns the hits into recorded factors, and does
// everything else around the sieve: the prefetch choice, the start and
// stop reports, and the periodic service between two primes (progress,
// saves, stops).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "paths/sieve_path.h"
#include "primes/prime_sieve.h"

// One thread's share of a run: a path's state and the buffers of the batch
// being filled. Everything in it belongs to this share alone, but for the
// term tables behind state.terms and the walk tables of an owner it shares.
struct sieve_worker {
  const sieve_path *path;
  path_state state;
  uint64_t *primes;    // path->batch entries
  uint32_t waiting;    // primes in `primes` not yet tested
  sieve_hit *hits;     // room for the hits of one batch
};

// Sets the path up for the terms (which must outlive the worker); the
// prefetch choice is the caller's. With an `owner` on the same path (kept
// until this worker stops), the worker walks the owner's read-only walk
// tables where the path can share them.
void start_worker(sieve_worker *worker, const sieve_path &path, const term_tables *terms,
                  const sieve_worker *owner = nullptr);
void stop_worker(sieve_worker *worker);

// Queues p; a full batch is tested at once and its hits recorded.
void take_prime(sieve_worker *worker, uint64_t p);

// How many of the n increasing primes from p are at most `top`.
inline uint32_t primes_up_to(const uint64_t *p, uint32_t n, uint64_t top)
{
  return p[0] > top ? 0 : static_cast<uint32_t>(std::upper_bound(p, p + n, top) - p);
}

// Queues the n primes from p, in as few copies as the batch allows;
// `tested` runs each time the batch is full, and must empty it.
template <typename Tested>
inline void queue_primes(sieve_worker *worker, const uint64_t *p, uint32_t n, Tested tested)
{
  const uint32_t batch = worker->path->batch;
  while (n != 0) {
    uint32_t take = std::min(n, batch - worker->waiting);
    memcpy(worker->primes + worker->waiting, p, take * sizeof *p);
    worker->waiting += take;
    p += take;
    n -= take;
    if (worker->waiting == batch)
      tested();
  }
}

// Tests the primes still waiting and records their hits: every prime
// handed over is then done.
void flush_batch(sieve_worker *worker);

// Each hit becomes a recorded factor (`factor_found`): the primes in the
// given order, the hits of one prime sorted by sign, then by position (the
// exponent's order), whatever order the path found them in. The hits of a
// prime must all be in one call.
void record_hits(sieve_hit *hits, uint32_t count);

// The generator's hooks for one worker: primes go to its batch; the
// periodic service runs only after the batch so far is done, so that a
// save or stop at p has every prime below p behind it.
prime_hooks worker_hooks(sieve_worker *worker);

// The prime generator's segment size for a range in `threads` threads,
// from the L2 cache; `choose_sieve_bitmap` sets it once per process (the
// first range fixes it) and names the size at -v.
uint32_t sieve_bitmap_bits_for(uint32_t threads);
void choose_sieve_bitmap(uint32_t threads);

// The range current_range.p0..p1 on `path`, from the setup to the stop report "range
// is complete"; the path's tables are freed when it returns. The primes up
// to small_prime_bound (p = 2 included) go to small_primes_beside(path)
// instead.
void run_sieve(const sieve_path &path);
