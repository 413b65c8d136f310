#include "driver/sieve_threads.h"

#include <boinc_api.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "driver/prefetch_choice.h"
#include "base/settings.h"
#include "driver/sieve_driver.h"
#include "base/memory.h"
#include "base/tuning.h"
#include "primes/prime_sieve.h"
#include "primes/shared_windows.h"
#include "progress/reports.h"
#include "progress/service.h"
#include "terms/term_list.h"

namespace {

enum class window_state { running, done, cut };

// What the worker has handed in so far, under the dealer's lock: every
// prime below `tested_below` is tested and its hits are in `hits`, the
// first `recorded` of which the main thread has recorded already. A long
// window thus lets the point below which every prime is done move on
// while it runs, and only its restart is paid once per window.
struct window {
  uint64_t lo, hi;          // the primes lo <= p <= hi
  window_state state;
  uint64_t cut_at;          // when cut: the first prime not tested
  uint64_t tested_below;
  uint32_t primes;          // primes tested, below tested_below
  uint32_t recorded_primes; // of which counted in the progress line
  sieve_hit *hits;          // in increasing order of p
  uint32_t hit_count, hit_room, recorded;
  window *next;             // the window above
  bool held;                // certain_splits: its worker waits at its first prime for an ask
};

// Hits kept in increasing order of p, grown as they come.
struct hit_list {
  sieve_hit *hits;
  uint32_t count, room;
};

// Each on cache lines of its own: a worker writes its batch counters and
// last prime for every prime, and a neighbour's writes on a shared line
// would cost a miss per prime.
struct alignas(64) worker_thread {
  pthread_t id;
  sieve_worker share;
  sieve_worker small;       // on the small-prime path, when the range has such primes
  window *current;          // set and cleared under the dealer's lock
  uint64_t end;             // the primes above it went to a window split off
  // A thread without a window that asks for the rest of this one to be
  // split, under the dealer's lock; this worker answers at its next prime.
  std::atomic<worker_thread *> split_for;
  // Under the dealer's lock: the worker this thread asked for a split, until
  // it answers (one at a time, so that no part granted goes unrun), and the
  // part it split off for this thread, if any.
  worker_thread *asked_of;
  window *granted;
  hit_list found;           // hits of the current window not yet handed in
  uint32_t tested;          // primes of the current window tested, not yet handed in
  uint64_t last_prime;      // the last one taken
  bool cut;                 // a stop came: the rest of the window is skipped
  // Tells the generator so; also set by a stop, under the dealer's lock,
  // for a thread that may wait for a shared window of the large primes
  // and so take no prime that would tell it.
  std::atomic<int> abandon;
  double first_prime_at;    // when the window's first prime came; 0: none yet
};

}   // namespace

// The dealer. Windows are dealt lowest first and kept, in order, until the
// main thread records them; a worker writes only into its current window,
// and hands it back under the lock.
static pthread_mutex_t dealer_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t dealer_change = PTHREAD_COND_INITIALIZER;   // a split, a window done, a stop
static window *lowest, *highest;
static uint64_t next_lo;           // the next window starts here
static uint64_t share_numbers;     // an equal share of the range per thread, for the first windows
static uint32_t windows_dealt;
static double ns_per_prime;        // testing, over the windows done so far; 0: none yet
static double probe_ns;            // testing alone, timed before the first window
static double setup_ns;            // from a window's start to its first prime
// Read before every prime by every worker: on a cache line that nothing
// written more often shares.
static struct alignas(64) {
  std::atomic<bool> flag;
} stop_line;
static std::atomic<bool> &stopping = stop_line.flag;

// What every worker of the run shares, read-only.
static const sieve_path *run_path;
static const term_tables *run_terms;
static const sieve_worker *run_owner;   // the main thread's state, whose walk tables every worker walks
static worker_thread *run_workers;
static bool run_prefetch;
static uint64_t run_small_top;     // the primes up to it go to the small-prime path; 0: none
static uint32_t run_threads;

// Primes in the windows recorded so far.
static uint64_t recorded_primes;

bool certain_splits = false;
std::atomic<uint64_t> first_window_split_end;

static double now_seconds()
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

static window *new_window(uint64_t lo, uint64_t hi)
{
  window *w = static_cast<window *>(malloc_or_die(sizeof(window)));
  *w = {lo, hi, window_state::running, 0, lo, 0, 0, nullptr, 0, 0, 0, nullptr, false};
  return w;
}

static double ns_each()
{
  return ns_per_prime > 0 ? ns_per_prime : probe_ns;
}

// Under the dealer's lock: the seconds that the primes of n numbers near
// p take on one thread, and the least that a part split off a window must
// take, so that its restart pays.
static double seconds_of(uint64_t n, uint64_t p)
{
  return static_cast<double>(n) / std::log(static_cast<double>(p)) * ns_each() * 1e-9;
}

static double least_split_seconds()
{
  if (certain_splits)
    return 0;
  return std::max(split_setup_multiple * setup_ns, least_window_primes * ns_each()) * 1e-9;
}

// Under the dealer's lock: the next window from next_lo. It takes about
// window_seconds, and at least setup_share_inverse restarts; the first
// window of each thread no more than an equal share of the range, so that
// a short range costs one restart per thread and the threads end close
// together. The rest of the balance at the end comes from splits.
static window *next_window()
{
  // About primes / ln(p) of the numbers near p are prime.
  double log_p = std::log(static_cast<double>(next_lo));
  double primes = std::max(window_seconds * 1e9, setup_share_inverse * setup_ns) / ns_each();
  primes = std::clamp(primes, least_window_primes, most_window_primes);
  uint64_t width = static_cast<uint64_t>(primes * log_p);
  if (windows_dealt < run_threads)
    width = std::min(width, share_numbers);
  // Where the threads share the large primes' windows, they work in one of
  // them at a time: a window of primes lies inside one, and takes at most
  // a thread's share of it.
  const uint64_t shared = shared_window_numbers();
  if (shared != 0)
    width = std::min(width, std::max<uint64_t>(shared / run_threads, 1));
  uint64_t hi = pmax - next_lo <= width ? pmax : next_lo + width;
  if (shared != 0)
    hi = std::min(hi, shared_window_end(next_lo) - 1);
  window *w = new_window(next_lo, hi);
  // With a single number nothing is left to ask for once its prime is taken.
  w->held = certain_splits && windows_dealt == 0 && w->hi > w->lo;
  windows_dealt++;
  next_lo = w->hi + 1;
  if (highest != nullptr)
    highest->next = w;
  else
    lowest = w;
  highest = w;
  return w;
}

// Under the dealer's lock: the worker whose window has the most left, if
// that is worth splitting in two, and none has been asked for it yet;
// `*asked`: some worker has been asked by another thread.
static worker_thread *split_candidate(const worker_thread *asking, bool *asked)
{
  worker_thread *best = nullptr;
  uint64_t most = 0;
  *asked = false;
  for (uint32_t i = 0; i < run_threads; i++) {
    worker_thread *t = &run_workers[i];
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
  if (best != nullptr && seconds_of(most, best->end) < 2 * least_split_seconds())
    best = nullptr;
  return best;
}

// Whether p starts a grid window of the shared windows of the large primes.
static bool at_shared_window_start(uint64_t p)
{
  const uint64_t numbers = shared_window_numbers();
  return numbers != 0 && shared_window_end(p) - numbers == p;
}

// The next window for `t`: from the range not yet dealt, else the upper
// half of what another worker's window has left, else none (every prime
// is dealt, or a stop came).
static window *deal_window(worker_thread *t)
{
  pthread_mutex_lock(&dealer_lock);
  window *w = nullptr;
  for (;;) {
    // A part granted before a stop is taken still: it is in the list and
    // must be run or cut like any other.
    if (t->granted != nullptr) {
      w = t->granted;
      t->granted = nullptr;
      break;
    }
    if (stopping.load())
      break;
    // At the end of a shared window of the large primes, as at the end of
    // the range, the threads split what the window has left, so that they
    // all end it close together: the next takes its slot only once every
    // thread has left it.
    const bool undealt = next_lo <= pmax, boundary = undealt && at_shared_window_start(next_lo);
    if (undealt && !boundary) {
      w = next_window();
      break;
    }
    if (t->asked_of == nullptr) {
      bool asked;
      worker_thread *victim = split_candidate(t, &asked);
      if (victim != nullptr) {
        victim->split_for.store(t, std::memory_order_relaxed);
        t->asked_of = victim;
      } else if (!asked) {
        if (boundary)
          w = next_window();
        break;   // nothing left worth a split, and no split to come that could leave some
      }
    }
    pthread_cond_wait(&dealer_change, &dealer_lock);
  }
  t->current = w;
  if (w != nullptr)
    t->end = w->hi;
  // A part granted before a stop is not sieved: it is cut at its start.
  t->abandon.store(stopping.load() ? 1 : 0, std::memory_order_relaxed);
  pthread_mutex_unlock(&dealer_lock);
  return w;
}

// At prime p, which stays in t's window: splits off the upper half of the
// rest for the thread that asked, if it is still worth it.
static void split_window(worker_thread *t, uint64_t p)
{
  pthread_mutex_lock(&dealer_lock);
  worker_thread *thief = t->split_for.load(std::memory_order_relaxed);
  window *w = t->current;
  uint64_t mid = p + (w->hi - p) / 2;
  if (!stopping.load() && w->hi > mid && seconds_of(w->hi - mid, p) >= least_split_seconds()) {
    window *part = new_window(mid + 1, w->hi);
    part->next = w->next;
    w->next = part;
    if (highest == w)
      highest = part;
    w->hi = mid;
    t->end = mid;
    thief->granted = part;
    if (w->held && t->first_prime_at == 0)
      first_window_split_end.store(mid, std::memory_order_release);
  }
  thief->asked_of = nullptr;
  t->split_for.store(nullptr, std::memory_order_relaxed);
  pthread_cond_broadcast(&dealer_change);
  pthread_mutex_unlock(&dealer_lock);
}

static double running_mean(double mean, double value)
{
  return mean == 0 ? value : 0.75 * mean + 0.25 * value;
}

static void keep_hits(hit_list *list, const sieve_hit *hits, uint32_t count)
{
  if (count == 0)
    return;   // a window without hits has none to copy from, not even a pointer
  if (list->count + count > list->room) {
    list->room = std::max(2 * list->room, list->count + count);
    list->hits = static_cast<sieve_hit *>(realloc_or_die(list->hits, list->room * sizeof(sieve_hit)));
  }
  memcpy(list->hits + list->count, hits, count * sizeof(sieve_hit));
  list->count += count;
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
  w->tested_below = tested_below;
  t->found.count = 0;
  t->tested = 0;
}

static void hand_back(worker_thread *t, double setup_seconds, double test_seconds)
{
  window *w = t->current;
  bool cut = t->cut;
  pthread_mutex_lock(&dealer_lock);
  hand_in(t, cut ? w->cut_at : w->hi + 1);
  w->state = cut ? window_state::cut : window_state::done;
  t->current = nullptr;
  // A thread that asked for a split of this window asks elsewhere.
  if (worker_thread *thief = t->split_for.load(std::memory_order_relaxed)) {
    thief->asked_of = nullptr;
    t->split_for.store(nullptr, std::memory_order_relaxed);
  }
  pthread_cond_broadcast(&dealer_change);
  if (!cut && w->primes >= timed_window_primes) {
    ns_per_prime = running_mean(ns_per_prime, test_seconds * 1e9 / w->primes);
    setup_ns = running_mean(setup_ns, setup_seconds * 1e9);
  }
  pthread_mutex_unlock(&dealer_lock);
}

static void test_batch(worker_thread *t, sieve_worker &w)
{
  if (w.waiting == 0)
    return;
  uint32_t found = w.path->test(&w.state, w.primes, w.waiting, w.hits);
  t->tested += w.waiting;
  w.waiting = 0;
  if (found != 0)
    keep_hits(&t->found, w.hits, found);
}

// Primes increase within a window, so the small ones all come before the
// first that goes to the path: their last batch is tested before the path's
// first, so the hits stay in order.
static void test_waiting(worker_thread *t)
{
  if (run_small_top != 0)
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

bool sieve_threads_stopping()
{
  return stopping.load();
}

// With certain_splits: the worker of the run's first window, at its first
// prime, until another thread asks it for a split (or a stop comes).
static void hold_for_split(const worker_thread *t)
{
  if (t->first_prime_at != 0 || !t->current->held)
    return;
  while (t->split_for.load(std::memory_order_relaxed) == nullptr && !stopping.load()) {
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
  if (const uint32_t small = primes_up_to(p, n, run_small_top); small != 0) {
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
  uint64_t tested_below = run_small_top != 0 && t->small.waiting != 0 ? t->small.primes[0]
                          : t->share.waiting != 0                     ? t->share.primes[0]
                                                                      : t->last_prime + 1;
  pthread_mutex_lock(&dealer_lock);
  hand_in(t, tested_below);
  pthread_mutex_unlock(&dealer_lock);
}

// The workers' generators never call for the service: the main thread
// serves every request.
static volatile sig_atomic_t never_pending = 0;
static void no_service(void *, uint64_t) {}

static void *run_worker(void *context)
{
  worker_thread *t = static_cast<worker_thread *>(context);
  prime_generator generator;
  start_worker(&t->share, *run_path, run_terms, run_owner);
  t->share.state.prefetch = run_prefetch;
  if (run_small_top != 0)
    start_worker(&t->small, small_primes_beside(*run_path), run_terms);
  const prime_hooks hooks = {take_window_primes, no_service, hand_in_progress, &never_pending, t, &t->abandon};
  t->found = {};
  while (window *w = deal_window(t)) {
    t->tested = 0;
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
    if (!t->cut && stopping.load()) {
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
  if (run_small_top != 0)
    stop_worker(&t->small);
  stop_worker(&t->share);
  free(t->found.hits);
  return nullptr;
}

static void start_workers(worker_thread *workers, uint32_t count)
{
  stopping = false;
  run_workers = workers;
  share_numbers = std::max<uint64_t>((pmax - next_lo) / count, 1);
  windows_dealt = 0;
  for (uint32_t i = 0; i < count; i++) {
    workers[i].current = nullptr;
    workers[i].granted = nullptr;
    workers[i].asked_of = nullptr;
    workers[i].split_for.store(nullptr);
  }
  for (uint32_t i = 0; i < count; i++)
    if (pthread_create(&workers[i].id, nullptr, run_worker, &workers[i]) != 0)
      error("Cannot start sieve thread %u of %u.", i + 1, count);
}

static void stop_workers(worker_thread *workers, uint32_t count)
{
  pthread_mutex_lock(&dealer_lock);
  stopping = true;
  for (uint32_t i = 0; i < count; i++)
    if (workers[i].current != nullptr)
      workers[i].abandon.store(1, std::memory_order_relaxed);
  pthread_cond_broadcast(&dealer_change);   // a thread waiting for a split waits no more
  pthread_mutex_unlock(&dealer_lock);
  for (uint32_t i = 0; i < count; i++)
    pthread_join(workers[i].id, nullptr);
}

// The rest of a window that is no longer handed in to.
static void record_window(window *w)
{
  record_hits(w->hits + w->recorded, w->hit_count - w->recorded);
  recorded_primes += w->primes - w->recorded_primes;
  free(w->hits);
  free(w);
}

// The hits of the lowest window that is still running, copied out under
// the lock and recorded after it, so that the workers never wait for the
// factors file.
static hit_list running_hits;

// Records the complete windows at the bottom, in order, and what the
// lowest running window has handed in, and returns the point p below which
// every prime is done (above pmax: all of them).
static uint64_t record_complete_windows()
{
  for (;;) {
    pthread_mutex_lock(&dealer_lock);
    window *w = lowest;
    if (w == nullptr || w->state != window_state::done) {
      uint64_t done_below = next_lo;
      running_hits.count = 0;
      if (w != nullptr) {
        done_below = w->tested_below;
        keep_hits(&running_hits, w->hits + w->recorded, w->hit_count - w->recorded);
        w->recorded = w->hit_count;
        recorded_primes += w->primes - w->recorded_primes;
        w->recorded_primes = w->primes;
      }
      pthread_mutex_unlock(&dealer_lock);
      record_hits(running_hits.hits, running_hits.count);
      primes_done = static_cast<uint32_t>(recorded_primes);   // the rates of the progress line
      return done_below;
    }
    lowest = w->next;
    if (lowest == nullptr)
      highest = nullptr;
    pthread_mutex_unlock(&dealer_lock);
    record_window(w);
  }
}

// Once the workers have stopped: records the complete windows and the part
// of the lowest cut window that was tested, drops the rest (it is sieved
// again from the returned point), and returns that point.
static uint64_t record_up_to_the_cut()
{
  uint64_t done_below = record_complete_windows();
  if (lowest != nullptr && lowest->state == window_state::cut) {
    done_below = lowest->cut_at;
    window *w = lowest;
    lowest = w->next;
    record_window(w);
    primes_done = static_cast<uint32_t>(recorded_primes);
  }
  while (lowest != nullptr) {
    window *w = lowest;
    lowest = w->next;
    free(w->hits);
    free(w);
  }
  highest = nullptr;
  next_lo = done_below;
  return done_below;
}

// Testing's ns per prime on the worker's state, the best of a few calls:
// the first windows are sized by it, before any window is timed.
static double test_ns(sieve_worker &probe)
{
  uint32_t count = std::min<uint32_t>(probe.path->batch, std::size(timing_moduli));
  double best = 0;
  for (int i = 0; i < 4; i++) {
    double start = now_seconds();
    probe.path->test(&probe.state, timing_moduli, count, probe.hits);
    double seconds = now_seconds() - start;
    if (i == 1 || (i > 1 && seconds < best))
      best = seconds;   // the first call is not timed: it warms the caches
  }
  return std::max(best * 1e9 / count, 1.0);
}

void run_sieve_threads(const sieve_path &path, uint32_t threads)
{
  term_tables terms = prepared_term_tables();
  // The prefetch choice, timed once on a state of the main thread's, which
  // then lends the workers its walk tables.
  sieve_worker probe;
  start_worker(&probe, path, &terms);
  if (verbose >= 2)
    print_line(1, "gmax=%u,gmul=%u,lmin=%u,llen=%u", terms.gmax, terms.gmul, probe.state.split.lmin,
               probe.state.split.llen);
  decide_prefetch(path, &probe.state);
  run_prefetch = probe.state.prefetch;
  probe_ns = test_ns(probe);
  run_path = &path;
  run_terms = &terms;
  run_owner = &probe;
  run_threads = threads;
  uint64_t bound = small_prime_bound(terms);
  run_small_top = pmin <= bound ? bound : 0;

  choose_sieve_bitmap(threads);
  init_prime_sieve(pmax);   // the main thread generates no primes: the workers do
  if (threads > 1 && large_sieve_root != 0)
    share_large_windows(pmin, shared_window_slots);
  report_start();

  // BOINC's timer signal (suspend, resume, quit) and the stop signals reach
  // the main thread, and only while it waits: never while it writes a file,
  // and never a worker.
  sigset_t blocked, open;
  sigemptyset(&blocked);
  for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &open);

  worker_thread *workers = static_cast<worker_thread *>(memalign_or_die(alignof(worker_thread), threads * sizeof(worker_thread)));
  lowest = highest = nullptr;
  next_lo = pmin;
  first_window_split_end = 0;
  ns_per_prime = 0;
  setup_ns = 0;
  recorded_primes = 0;
  for (;;) {
    start_workers(workers, threads);
    uint64_t done_below;
    for (;;) {
      struct timespec wait = {0, main_poll_ns};
      ppoll(nullptr, 0, &wait, &open);
      done_below = record_complete_windows();
      if (done_below > pmax || stop_signal_pending())
        break;
      check_timers();
      // A checkpoint at the start of the range would be taken for none,
      // and the factors recorded after it would be found and written again.
      if (done_below == pmin)
        take_service_event(save_event);
      if (service_pending)
        periodic_service(done_below);
    }
    stop_workers(workers, threads);
    done_below = record_up_to_the_cut();
    if (done_below > pmax)
      break;
    // The stop report at the point where every thread stood, after which
    // the signal ends the process.
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    periodic_service(done_below);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  free(workers);
  stop_worker(&probe);
  run_owner = nullptr;
  free(running_hits.hits);
  running_hits = {};
  report_stop("range is complete", pmax);
  unshare_large_windows();
  fini_prime_sieve();
}
