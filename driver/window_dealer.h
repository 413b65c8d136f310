// The dealer of a threaded run (driver/sieve_threads.h): it cuts the range
// into windows of primes, lowest first, sizes them from the test speed
// measured so far, splits the rest of a running window in two for a
// thread without one, and keeps the windows in order until the main
// thread records them. Pure bookkeeping: no threads, no clocks, no lock.
// The threaded run holds one dealer and touches it only under its
// dealer's lock; a test may use one on a single thread.
#pragma once

#include <cstdint>

#include "paths/sieve_path.h"

enum class window_state { running, done, cut };

// What the worker has handed in so far: every prime below `tested_below`
// is tested and its hits are in `hits`, the first `recorded` of which the
// main thread has recorded already. A long window thus lets the point
// below which every prime is done move on while it runs, and only its
// restart is paid once per window.
struct window {
  uint64_t lo, hi;          // the primes lo <= p <= hi
  window_state state;
  uint64_t cut_at;          // when cut: the first prime not tested
  uint64_t tested_below;
  uint32_t primes;          // primes tested, below tested_below
  uint32_t recorded_primes; // of which counted in the progress line
  uint64_t digest;          // the digest's part of the primes tested (terms/work_digest.h)
  uint64_t recorded_digest; // of which added to work_digest
  sieve_hit *hits;          // in increasing order of p
  uint32_t hit_count, hit_room, recorded;
  window *next;             // the window above
  bool held;                // certain splits: its worker waits at its first prime for an ask
};

// Hits kept in increasing order of p, grown as they come.
struct hit_list {
  sieve_hit *hits;
  uint32_t count, room;
};
void keep_hits(hit_list *list, const sieve_hit *hits, uint32_t count);

struct window_dealer {
  uint64_t range_end;        // P1 of the range
  uint32_t threads;
  bool certain_splits;       // every split pays, and the first window is held (tests)
  window *lowest, *highest;  // the windows not yet recorded, in order
  uint64_t next_lo;          // the next window starts here
  // Windows are dealt up to here: range_end, or below the prime before
  // which the lists are rebuilt once every window under it is done.
  uint64_t deal_end;
  uint64_t share_numbers;    // an equal share of the rest per thread, for the first windows
  uint32_t windows_dealt;
  double ns_per_prime;       // testing, over the windows done so far; 0: none yet
  double probe_ns;           // testing alone, timed before the first window
  double setup_ns;           // from a window's start to its first prime
};

// A dealer of the range from..to in `threads` threads, with testing's ns
// per prime as probed before any window.
window_dealer make_window_dealer(uint64_t from, uint64_t to, uint32_t threads, double probe_ns, bool certain_splits);

// The threads (re)start from next_lo: the first window of each takes no
// more than an equal share of the rest, and windows are dealt up to
// range_end.
void restart_dealing(window_dealer &d);

// No window is dealt from `at` on (at >= next_lo), until restart_dealing.
void hold_dealing_at(window_dealer &d, uint64_t at);

// The next window from next_lo, appended to the list. It takes about
// window_seconds, and at least setup_share_inverse restarts; the first
// window of each thread no more than an equal share of the range, so that
// a short range costs one restart per thread and the threads end close
// together; where the threads share the large primes' windows, a
// thread's share of one (as far as most_window_primes allows) and never
// across its end. Only while next_lo <= deal_end.
window *next_window(window_dealer &d);

// Whether p starts a grid window of the shared windows of the large primes.
bool at_shared_window_start(uint64_t p);

// The seconds that the primes of n numbers near p take on one thread, and
// the least that a part split off a window must take, so that its
// restart pays.
double seconds_of(const window_dealer &d, uint64_t n, uint64_t p);
double least_split_seconds(const window_dealer &d);

// At prime p, which stays in w: splits off the upper half of the rest of
// w into a window of its own, linked right above it, when that part is
// worth its restart; null otherwise.
window *split_off(window_dealer &d, window *w, uint64_t p);

// A window done, not cut: its test and setup times go into the running
// means that size the next windows, when it had primes enough to time.
void time_window(window_dealer &d, const window &w, double setup_seconds, double test_seconds);

// The lowest window when it is done, taken off the list; else null.
window *take_done_window(window_dealer &d);

// Frees every window still on the list (none is recorded any more).
void drop_windows(window_dealer &d);

// A window alone, and its end.
window *new_window(uint64_t lo, uint64_t hi);
void free_window(window *w);
