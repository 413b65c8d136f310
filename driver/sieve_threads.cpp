#include "driver/sieve_threads.h"

#include <boinc_api.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/memory.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "base/tuning.h"
#include "driver/live_walk.h"
#include "driver/prefetch_choice.h"
#include "driver/sieve_driver.h"
#include "driver/thread_recorder.h"
#include "driver/thread_worker.h"
#include "driver/threaded_run.h"
#include "primes/prime_sieve.h"
#include "primes/shared_windows.h"
#include "progress/reports.h"
#include "progress/service.h"
#include "terms/term_list.h"

// The test-only hooks of the threads (driver/thread_test_hooks.h).
bool certain_splits = false;
std::atomic<uint64_t> first_window_split_end;
// The run whose workers a test may wait on; main thread only but for the
// read of its stop flag.
static std::atomic<threaded_run *> running_run;

bool sieve_threads_stopping()
{
  threaded_run *run = running_run.load();
  return run != nullptr && run->stopping.load();
}

// With `hold_at` (0: none), no window is dealt from there on.
static void start_workers(threaded_run &run, uint64_t hold_at)
{
  run.stopping = false;
  restart_dealing(run.dealer);
  if (hold_at != 0)
    hold_dealing_at(run.dealer, hold_at);
  for (uint32_t i = 0; i < run.threads; i++) {
    worker_thread &t = run.workers[i];
    t.run = &run;
    t.current = nullptr;
    t.granted = nullptr;
    t.asked_of = nullptr;
    t.split_for.store(nullptr);
  }
  for (uint32_t i = 0; i < run.threads; i++)
    if (pthread_create(&run.workers[i].id, nullptr, run_worker, &run.workers[i]) != 0)
      error("Cannot start sieve thread %u of %u.", i + 1, run.threads);
}

static void stop_workers(threaded_run &run)
{
  pthread_mutex_lock(&run.lock);
  run.stopping = true;
  for (uint32_t i = 0; i < run.threads; i++)
    if (run.workers[i].current != nullptr)
      run.workers[i].abandon.store(1, std::memory_order_relaxed);
  pthread_cond_broadcast(&run.change);   // a thread waiting for a split waits no more
  pthread_mutex_unlock(&run.lock);
  for (uint32_t i = 0; i < run.threads; i++)
    pthread_join(run.workers[i].id, nullptr);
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

// The tested primes that a restart of the threads costs: each thread starts
// a window, and the threads end the windows below the rebuild unevenly, by
// about the split that balances them.
static double restart_primes(threaded_run &run)
{
  pthread_mutex_lock(&run.lock);
  const window_dealer &d = run.dealer;
  const double ns_each = d.ns_per_prime > 0 ? d.ns_per_prime : d.probe_ns;
  double primes = run.threads * (1 + split_setup_multiple) * d.setup_ns / ns_each;
  pthread_mutex_unlock(&run.lock);
  return primes;
}

// Where a rebuild that is due comes: at the first window not yet dealt
// (on the grid of the shared windows, where they are shared, so that every
// thread leaves its grid window whole), from which no window is dealt
// until the threads restart. 0: nothing is left to deal.
static uint64_t rebuild_point(threaded_run &run)
{
  pthread_mutex_lock(&run.lock);
  window_dealer &d = run.dealer;
  uint64_t at = d.next_lo;
  if (shared_window_numbers() != 0 && !at_shared_window_start(at))
    at = shared_window_end(at);
  if (at > d.range_end)
    at = 0;
  else
    hold_dealing_at(d, at);
  pthread_mutex_unlock(&run.lock);
  return at;
}

// Once every window below `at` is done and the threads have stopped: the
// main thread's state (whose walk tables the workers walk) over the live
// terms, and the first windows sized by its time per prime.
static void rebuild_probe(threaded_run &run, sieve_worker *probe, term_tables *terms, live_walk *walk, uint64_t at)
{
  const sieve_path &path = *probe->path;
  stop_worker(probe);
  rebuild_walk(walk, at);
  *terms = prepared_term_tables();
  start_worker(probe, path, terms);
  probe->state.prefetch = run.prefetch;
  run.dealer.probe_ns = test_ns(*probe);
  run.dealer.ns_per_prime = 0;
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
  threaded_run run;
  run.prefetch = probe.state.prefetch;
  const double probe_ns = test_ns(probe);
  run.path = &path;
  run.terms = &terms;
  run.owner = &probe;
  run.threads = threads;
  const uint64_t p0 = current_range.p0, p1 = current_range.p1;
  uint64_t bound = small_prime_bound(terms);
  run.small_top = p0 <= bound ? bound : 0;

  choose_sieve_bitmap(threads);
  init_prime_sieve(p1);   // the main thread generates no primes: the workers do
  if (threads > 1 && large_sieve_root != 0)
    share_large_windows(p0, shared_window_slots);
  report_start();

  // BOINC's timer signal (suspend, resume, quit) and the stop signals reach
  // the main thread, and only while it waits: never while it writes a file,
  // and never a worker.
  sigset_t blocked, open;
  sigemptyset(&blocked);
  for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&blocked, sig);
  pthread_sigmask(SIG_BLOCK, &blocked, &open);

  run.workers = static_cast<worker_thread *>(memalign_or_die(alignof(worker_thread), threads * sizeof(worker_thread), "the threads"));
  run.dealer = make_window_dealer(p0, p1, threads, probe_ns, certain_splits);
  first_window_split_end = 0;
  running_run = &run;
  live_walk walk{};
  note_walk(&walk);
  for (;;) {
    // A forced rebuild comes exactly at its prime.
    uint64_t rebuild_at = next_forced_rebuild(&walk, run.dealer.next_lo - 1);
    if (rebuild_at > p1)
      rebuild_at = 0;
    start_workers(run, rebuild_at);
    uint64_t done_below;
    for (;;) {
      struct timespec wait = {0, main_poll_ns};
      ppoll(nullptr, 0, &wait, &open);
      done_below = record_complete_windows(run);
      if (done_below > p1 || stop_signal_pending() || (rebuild_at != 0 && done_below >= rebuild_at))
        break;
      if (rebuild_at == 0 && forced_rebuilds == nullptr && rebuild_due(&walk, done_below, restart_primes(run)))
        rebuild_at = rebuild_point(run);
      check_timers();
      // A checkpoint at the start of the range would be taken for none,
      // and the factors recorded after it would be found and written again.
      if (done_below == p0)
        take_service_event(save_event);
      if (service_pending)
        periodic_service(done_below);
    }
    stop_workers(run);
    done_below = record_up_to_the_cut(run);
    if (done_below > p1)
      break;
    if (rebuild_at != 0 && done_below == rebuild_at && !stop_signal_pending()) {
      rebuild_probe(run, &probe, &terms, &walk, rebuild_at);
      continue;
    }
    // The stop report at the point where every thread stood, after which
    // the signal ends the process.
    pthread_sigmask(SIG_SETMASK, &open, nullptr);
    periodic_service(done_below);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  running_run = nullptr;
  free(run.workers);
  stop_worker(&probe);
  free(run.running_hits.hits);
  report_stop("range is complete", p1);
  unshare_large_windows();
  fini_prime_sieve();
}
