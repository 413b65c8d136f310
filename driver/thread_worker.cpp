#include "driver/thread_worker.h"

#include <boinc_api.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/tuning.h"
#include "driver/sieve_driver.h"
#include "primes/prime_sieve.h"
#include "terms/work_digest.h"

double now_seconds()
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Under the dealer's lock: the worker whose window has the most left, if
// that is worth splitting in two, and none has been asked for it yet;
// `*asked`: some worker has been asked by another thread.
static worker_thread *split_candidate(threaded_run &run, const worker_thread *asking, bool *asked)
{
  worker_thread *best = nullptr;
  uint64_t most = 0;
  *asked = false;
  for (uint32_t i = 0; i < run.threads; i++) {
    worker_thread *t = &run.workers[i];
    window *w = t->current;
    if (t == asking || w == nullptr || w->state != window_state::running || t->end < w->tested_below)
      continue;
    if (t->split_for.load(std::memory_order_relaxed) != nullptr) {
      *asked = true;
      continue;
    }
    uint64_t left = t->end - w->tested_below;
    if (left > most) {
      most = left;
      best = t;
    }
  }
  if (best != nullptr && seconds_of(run.dealer, most, best->end) < 2 * least_split_seconds(run.dealer))
    best = nullptr;
  return best;
}

// The next window for `t`: from the range not yet dealt, else the upper
// half of what another worker's window has left, else none (every prime
// is dealt, or a stop came).
static window *deal_window(worker_thread *t)
{
  threaded_run &run = *t->run;
  window_dealer &d = run.dealer;
  pthread_mutex_lock(&run.lock);
  window *w = nullptr;
  for (;;) {
    // A part granted before a stop is taken still: it is in the list and
    // must be run or cut like any other.
    if (t->granted != nullptr) {
      w = t->granted;
      t->granted = nullptr;
      break;
    }
    if (run.stopping.load())
      break;
    // At the end of a shared window of the large primes, as at the end of
    // the range, the threads split what the window has left, so that they
    // all end it close together: the next takes its slot only once every
    // thread has left it.
    const bool undealt = d.next_lo <= d.deal_end, boundary = undealt && at_shared_window_start(d.next_lo);
    if (undealt && !boundary) {
      w = next_window(d);
      break;
    }
    if (t->asked_of == nullptr) {
      bool asked;
      worker_thread *victim = split_candidate(run, t, &asked);
      if (victim != nullptr) {
        victim->split_for.store(t, std::memory_order_relaxed);
        t->asked_of = victim;
      } else if (!asked) {
        if (boundary)
          w = next_window(d);
        break;   // nothing left worth a split, and no split to come that could leave some
      }
    }
    pthread_cond_wait(&run.change, &run.lock);
  }
  t->current = w;
  if (w != nullptr)
    t->end = w->hi;
  // A part granted before a stop is not sieved: it is cut at its start.
  t->abandon.store(run.stopping.load() ? 1 : 0, std::memory_order_relaxed);
  pthread_mutex_unlock(&run.lock);
  return w;
}

// At prime p, which stays in t's window: splits off the upper half of the
// rest for the thread that asked, if it is still worth it.
static void split_window(worker_thread *t, uint64_t p)
{
  threaded_run &run = *t->run;
  pthread_mutex_lock(&run.lock);
  worker_thread *thief = t->split_for.load(std::memory_order_relaxed);
  window *w = t->current;
  if (!run.stopping.load()) {
    if (window *part = split_off(run.dealer, w, p)) {
      t->end = w->hi;
      thief->granted = part;
      if (w->held && t->first_prime_at == 0)
        first_window_split_end.store(w->hi, std::memory_order_release);
    }
  }
  thief->asked_of = nullptr;
  t->split_for.store(nullptr, std::memory_order_relaxed);
  pthread_cond_broadcast(&run.change);
  pthread_mutex_unlock(&run.lock);
}

// Under the dealer's lock: the worker's hits and tested primes go into its
// window, every prime below `tested_below` being tested.
static void hand_in(worker_thread *t, uint64_t tested_below)
{
  window *w = t->current;
  hit_list into = {w->hits, w->hit_count, w->hit_room};
  keep_hits(&into, t->found.hits, t->found.count);
  w->hits = into.hits;
  w->hit_count = into.count;
  w->hit_room = into.room;
  w->primes += t->tested;
  w->digest += t->digest;
  w->tested_below = tested_below;
  t->found.count = 0;
  t->tested = 0;
  t->digest = 0;
}

static void hand_back(worker_thread *t, double setup_seconds, double test_seconds)
{
  threaded_run &run = *t->run;
  window *w = t->current;
  bool cut = t->cut;
  pthread_mutex_lock(&run.lock);
  hand_in(t, cut ? w->cut_at : w->hi + 1);
  w->state = cut ? window_state::cut : window_state::done;
  t->current = nullptr;
  // A thread that asked for a split of this window asks elsewhere.
  if (worker_thread *thief = t->split_for.load(std::memory_order_relaxed)) {
    thief->asked_of = nullptr;
    t->split_for.store(nullptr, std::memory_order_relaxed);
  }
  pthread_cond_broadcast(&run.change);
  if (!cut)
    time_window(run.dealer, *w, setup_seconds, test_seconds);
  pthread_mutex_unlock(&run.lock);
}

static void test_batch(worker_thread *t, sieve_worker &w)
{
  if (w.waiting == 0)
    return;
  uint32_t found = w.path->test(&w.state, w.primes, w.waiting, w.hits);
  t->tested += w.waiting;
  t->digest += digest_of_primes(w.primes, w.waiting);
  w.waiting = 0;
  if (found != 0)
    keep_hits(&t->found, w.hits, found);
}

// Primes increase within a window, so the small ones all come before the
// first that goes to the path: their last batch is tested before the path's
// first, so the hits stay in order.
static void test_waiting(worker_thread *t)
{
  if (t->run->small_top != 0)
    test_batch(t, t->small);
  test_batch(t, t->share);
}

// BOINC suspends only the thread that its timer signal reaches (the main
// thread, as the workers block it): the workers pause themselves. A quit
// that comes while suspended is never acted on by BOINC itself (the thread
// it would wake sleeps until a resume that no longer comes, and the client
// kills the task a minute later); the end of a critical section makes the
// library exit at once, as it would have.
static void pause_while_suspended()
{
  static pthread_mutex_t quit_lock = PTHREAD_MUTEX_INITIALIZER;
  while (boinc_status.suspended) {
    if (boinc_status.quit_request) {
      pthread_mutex_lock(&quit_lock);   // the section counter is a plain int
      boinc_begin_critical_section();
      boinc_end_critical_section();
      pthread_mutex_unlock(&quit_lock);
    }
    struct timespec pause = {0, pause_poll_ns};
    nanosleep(&pause, nullptr);
  }
}

// With certain_splits: the worker of the run's first window, at its first
// prime, until another thread asks it for a split (or a stop comes).
static void hold_for_split(const worker_thread *t)
{
  if (t->first_prime_at != 0 || !t->current->held)
    return;
  while (t->split_for.load(std::memory_order_relaxed) == nullptr && !t->run->stopping.load()) {
    struct timespec pause = {0, pause_poll_ns};
    nanosleep(&pause, nullptr);
  }
}

// A run of primes of the window: a split, a pause or a stop is looked at
// at its first prime, and what lies beyond the window's end (which a split
// may have just moved) is not wanted.
static void take_window_primes(void *context, const uint64_t *p, uint32_t n)
{
  worker_thread *t = static_cast<worker_thread *>(context);
  if (t->cut)
    return;
  if (p[0] > t->end) {
    t->abandon.store(1, std::memory_order_relaxed);   // the rest went to a window split off
    return;
  }
  hold_for_split(t);
  if (t->split_for.load(std::memory_order_relaxed) != nullptr)
    split_window(t, p[0]);
  std::atomic<bool> &stopping = t->run->stopping;
  if (boinc_status.suspended || stopping.load(std::memory_order_relaxed)) {
    test_waiting(t);   // every prime below p is done before a pause or a stop
    pause_while_suspended();
    if (stopping.load()) {
      t->current->cut_at = p[0];
      t->cut = true;
      t->abandon.store(1, std::memory_order_relaxed);
      return;
    }
  }
  if (p[n - 1] > t->end) {
    n = primes_up_to(p, n, t->end);
    t->abandon.store(1, std::memory_order_relaxed);
  }
  if (t->first_prime_at == 0)
    t->first_prime_at = now_seconds();
  t->last_prime = p[n - 1];
  if (const uint32_t small = primes_up_to(p, n, t->run->small_top); small != 0) {
    queue_primes(&t->small, p, small, [t] { test_batch(t, t->small); });
    p += small;
    n -= small;
  }
  queue_primes(&t->share, p, n, [t] { test_waiting(t); });
}

// Every few thousand primes: what is tested so far goes to the window, up
// to the first prime still waiting in a batch (the small primes' batch, if
// any waits, holds the lowest). The lock this takes costs nothing that
// shows: near 10^15 with 1000 terms in 9 threads, some 960 hand-ins a
// second each, waiting 0.2 us on average for the lock, 0.02% of their time
// (each thread's clocks, an instrumented build, AMD EPYC).
static void hand_in_progress(void *context)
{
  worker_thread *t = static_cast<worker_thread *>(context);
  if (t->cut || t->first_prime_at == 0)
    return;
  uint64_t tested_below = t->run->small_top != 0 && t->small.waiting != 0 ? t->small.primes[0]
                          : t->share.waiting != 0                          ? t->share.primes[0]
                                                                           : t->last_prime + 1;
  pthread_mutex_lock(&t->run->lock);
  hand_in(t, tested_below);
  pthread_mutex_unlock(&t->run->lock);
}

// The workers' generators never call for the service: the main thread
// serves every request.
static volatile sig_atomic_t never_pending = 0;
static void no_service(void *, uint64_t) {}

void *run_worker(void *context)
{
  worker_thread *t = static_cast<worker_thread *>(context);
  const threaded_run &run = *t->run;
  prime_generator generator;
  start_worker(&t->share, *run.path, run.terms, run.owner);
  t->share.state.prefetch = run.prefetch;
  if (run.small_top != 0)
    start_worker(&t->small, small_primes_beside(*run.path), run.terms);
  const prime_hooks hooks = {take_window_primes, no_service, hand_in_progress, &never_pending, t, &t->abandon};
  t->found = {};
  while (window *w = deal_window(t)) {
    t->tested = 0;
    t->digest = 0;
    t->cut = false;
    t->first_prime_at = 0;
    double begin = now_seconds(), waited = generator.window_seconds;
    if (w->lo <= 2 && 2 <= w->hi) {
      const uint64_t two = 2;
      take_window_primes(t, &two, 1);   // the generator hands out odd primes only
    }
    prime_sieve(generator, w->lo, w->hi, hooks);
    // A stop that the generator heard first (while it waited for a shared
    // window, or before the window began) ends the window after the last
    // prime taken: the primes after it may not all have been handed over.
    if (!t->cut && t->run->stopping.load()) {
      w->cut_at = t->first_prime_at != 0 ? t->last_prime + 1 : w->lo;
      t->cut = true;
    }
    test_waiting(t);
    double end = now_seconds(), first = t->first_prime_at != 0 ? t->first_prime_at : end;
    // A window's restart leaves out the wait for a shared window and its
    // marks, which come once per grid window, not once per window.
    hand_back(t, std::max(first - begin - (generator.window_seconds - waited), 0.0), end - first);
    if (t->cut)
      break;
  }
  if (run.small_top != 0)
    stop_worker(&t->small);
  stop_worker(&t->share);
  free(t->found.hits);
  return nullptr;
}
