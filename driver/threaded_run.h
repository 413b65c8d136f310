// The state of one threaded run (driver/sieve_threads.h), shared by its
// main thread, which records, serves and stops, and its workers
// (driver/thread_worker.h). Who may touch what is said at each field.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "driver/sieve_driver.h"
#include "driver/window_dealer.h"
#include "paths/sieve_path.h"

struct threaded_run;

// One worker thread. Each on cache lines of its own: a worker writes its
// batch counters and last prime for every prime, and a neighbour's writes
// on a shared line would cost a miss per prime.
struct alignas(64) worker_thread {
  threaded_run *run;
  pthread_t id;
  // Its own thread only:
  sieve_worker share;
  sieve_worker small;       // on the small-prime path, when the range has such primes
  hit_list found;           // hits of the current window not yet handed in
  uint32_t tested;          // primes of the current window tested, not yet handed in
  uint64_t digest;          // the digest's part of those primes (terms/work_digest.h)
  uint64_t last_prime;      // the last one taken
  bool cut;                 // a stop came: the rest of the window is skipped
  double first_prime_at;    // when the window's first prime came; 0: none yet
  // Under the dealer's lock:
  window *current;
  uint64_t end;             // the primes above it went to a window split off
  // the worker this thread asked for a split, until it answers (one at a
  // time, so that no part granted goes unrun), and the part it split off
  // for this thread, if any.
  worker_thread *asked_of;
  window *granted;
  // A thread without a window that asks for the rest of this one to be
  // split, set under the dealer's lock; this worker answers at its next prime.
  std::atomic<worker_thread *> split_for;
  // Tells the generator to give up the rest; also set by a stop, under the
  // dealer's lock, for a thread that may wait for a shared window of the
  // large primes and so take no prime that would tell it.
  std::atomic<int> abandon;
};

struct threaded_run {
  // Set by the main thread before the workers start; read-only after.
  const sieve_path *path;
  const term_tables *terms;
  const sieve_worker *owner;   // the main thread's state, whose walk tables every worker walks
  bool prefetch;
  uint64_t small_top;          // the primes up to it go to the small-prime path; 0: none
  uint32_t threads;
  worker_thread *workers;

  // The dealer and its windows, under `lock`; `change` tells of a split,
  // a window done, a stop.
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t change = PTHREAD_COND_INITIALIZER;
  window_dealer dealer;

  // Read before every prime by every worker, written by the main thread:
  // on a cache line that nothing written more often shares.
  struct alignas(64) {
    std::atomic<bool> flag;
  } stop_line;
  std::atomic<bool> &stopping = stop_line.flag;

  // The main thread's own: the primes of the windows recorded so far, and
  // the hits of the lowest running window copied out under the lock and
  // recorded after it, so that the workers never wait for the factors file.
  uint64_t recorded_primes = 0;
  hit_list running_hits = {};
};
