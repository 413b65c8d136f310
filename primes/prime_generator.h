// A generator of primes and the hooks it calls (primes/prime_sieve.h).
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

#include "primes/large_primes.h"
#include "primes/segment_strikes.h"

// What the generator calls while it runs, all with `context`: `primes`
// with every prime in increasing order, a run of `count` (at least 1) at a
// time; `service` before a prime, with that prime, whenever *pending is
// nonzero (the generator reads it before every run, and every prime below
// has been handed over; the service is to clear it); `check` after every
// few thousand numbers, to look at the clocks. The generator knows no more
// of the program than these. A run of a few hundred primes costs one call,
// where a call per prime would cost half as much again as all the rest.
struct prime_hooks {
  void (*primes)(void *context, const uint64_t *p, uint32_t count);
  void (*service)(void *context, uint64_t p);
  void (*check)(void *context);
  volatile sig_atomic_t *pending;
  void *context;
  // Nonzero: the rest of the range is not wanted. Looked at before each
  // segment and each chunk of table primes; null: never.
  const std::atomic<int> *abandon = nullptr;
};


// One generator of primes over the shared table: its next multiples,
// buckets (if any) and large-prime finder. Made after `init_prime_sieve`
// (its slots are those of that table) and used before `fini_prime_sieve`;
// any number may live at once, in one thread or in several, each used by
// one thread at a time.
struct prime_generator {
  prime_generator();
  ~prime_generator();
  prime_generator(const prime_generator &) = delete;
  prime_generator &operator=(const prime_generator &) = delete;

  // Primes handed to `primes` so far by this generator.
  uint32_t prime_count = 0;
  // Seconds spent in acquire_shared_window (primes/shared_windows.h),
  // waiting for a window and marking it: a caller that times its own
  // start leaves them out.
  double window_seconds = 0;

  // The rest belongs to the sieve of a range: its strikes (their slots
  // those of the table of `init_prime_sieve`) and its large-prime finder.
  segment_strikes strikes;
  large_prime_finder finder = {};
};
