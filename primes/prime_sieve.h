// The prime generator: a segmented Sieve of Eratosthenes over odd numbers
// that hands every prime of a range, in increasing order, to a callback.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

#include "base/tuning.h"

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

// Primes handed to `primes` so far by this thread.
extern constinit thread_local uint32_t prime_count;


// The odd primes below min(sqrt(P1)+1, sieve_table_limit) in increasing
// order and their count, shared read-only by every thread that generates
// primes; and, of each such thread, an 8-byte slot for where it strikes
// next per small prime (below the segment's bit count) and per table prime
// beyond a segment's span, the bucket entries (and a few more slots) of
// the latter (primes/prime_sieve.cpp, primes/bucket_sieve.h); the table
// primes between strike straight from the table (primes/table_primes.h).
// Built by `init_prime_sieve`, freed by `fini_prime_sieve`.
extern uint32_t *sieve_primes;
extern uint32_t sieve_prime_count;
extern constinit thread_local uint64_t *next_multiple;
extern constinit thread_local uint32_t active_sieve_primes;

// The segment size as bits of a bitmap of odd numbers (half the L2 cache);
// a segment of 30 numbers per byte takes `wheel_segment_bytes` of it
// (primes/wheel.h). Set once per process before the first
// `init_prime_sieve` (from `bitmap_bits_for_l2`); 0 before, and then the
// first init takes the smallest size.
extern uint32_t sieve_bitmap_bits;

// floor(sqrt(P1)) when sieving primes lie above the table, else 0.
extern uint32_t large_sieve_root;

// Bytes of the window of 30 numbers per byte that the sieving primes
// above the table mark, when they take part: `default_large_window_bytes`
// (base/tuning.h). Rounded down to whole segments; tests make it smaller.
extern uint32_t large_window_bytes;

// Half an L2 cache of l2_kb KB in bits, between 65536 and 16777216: the
// segment size setting (base/tuning.h).
uint32_t bitmap_bits_for_l2(uint32_t l2_kb);

// Room for a list of the odd primes below x (an upper bound on their count).
uint32_t prime_table_capacity(uint32_t x);

// About the bytes that each thread generating primes up to P1 = p1 keeps
// of its own with segments of `bits` bits (an upper bound): its segment
// and its slots. Above 2^50 threads share the large primes' windows
// (primes/shared_windows.h): `generator_shared_bytes` is what they take
// beyond the one window of a thread alone.
uint64_t generator_thread_bytes(uint64_t p1, uint32_t bits);
uint64_t generator_shared_bytes(uint64_t p1);

// Builds the table of sieving primes for ranges up to P1, and attaches the
// calling thread.
void init_prime_sieve(uint64_t p1);

// Hands every odd prime P0 <= p <= P1 to hooks.primes, letting hooks.service
// run first whenever a request is pending.
void prime_sieve(uint64_t p0, uint64_t p1, const prime_hooks &hooks);

// Between init_prime_sieve and fini_prime_sieve, lets another thread
// generate primes of its own ranges at the same time: its own next
// multiples, buckets (if any) and large-prime finder over the shared
// sieving primes.
void attach_prime_sieve();
void detach_prime_sieve();

// Frees the sieving primes and the calling thread's next multiples.
void fini_prime_sieve();

// As at the start of a process, but for the segment size, which is fixed
// once per process: no tables, nothing counted.
void reset_prime_generator();
