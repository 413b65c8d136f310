#include "driver/sieve_driver.h"

#include <algorithm>
#include <cstdlib>

#include "base/messages.h"
#include "driver/live_walk.h"
#include "driver/prefetch_choice.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "arith/modmath.h"
#include "base/tables.h"
#include "factors/factors.h"
#include "primes/prime_sieve.h"
#include "progress/reports.h"
#include "progress/service.h"
#include "terms/term_list.h"
#include "terms/work_digest.h"

void start_worker(sieve_worker *worker, const sieve_path &path, const term_tables *terms,
                  const sieve_worker *owner)
{
  worker->path = &path;
  worker->state = {};
  if (owner != nullptr && path.share != nullptr)
    path.share(&worker->state, &owner->state);
  else
    path.setup(&worker->state, terms);
  worker->primes = static_cast<uint64_t *>(aligned_table(path.batch, sizeof(uint64_t), "a batch of primes"));
  worker->waiting = 0;
  worker->hits = static_cast<sieve_hit *>(aligned_table(hit_capacity(*terms, path.batch), sizeof(sieve_hit), "a batch's hits"));
}

void stop_worker(sieve_worker *worker)
{
  worker->path->release(&worker->state);
  free(worker->primes);
  free(worker->hits);
  worker->primes = nullptr;
  worker->hits = nullptr;
}

void record_hits(sieve_hit *hits, uint32_t count)
{
  // factor_found checks each factor inside the modular context of its prime.
  for (uint32_t i = 0; i < count;) {
    uint64_t p = hits[i].p;
    uint32_t end = i;
    while (end < count && hits[end].p == p)
      end++;
    // Each path walks its lists in an order of its own: the lines of one
    // prime are written by sign, then by exponent, so that two honest
    // results of one range are the same bytes on every path.
    std::sort(hits + i, hits + end, [](const sieve_hit &a, const sieve_hit &b) {
      return a.sign != b.sign ? a.sign < b.sign : a.position < b.position;
    });
    mod_init(p);
    for (; i < end; i++)
      factor_found(hits[i].position, hits[i].sign, p);
    mod_fini();
  }
}

void flush_batch(sieve_worker *worker)
{
  if (worker->waiting == 0)
    return;
  uint32_t found = worker->path->test(&worker->state, worker->primes, worker->waiting, worker->hits);
  work_digest += digest_of_primes(worker->primes, worker->waiting);
  worker->waiting = 0;
  if (found != 0)
    record_hits(worker->hits, found);
}

void take_prime(sieve_worker *worker, uint64_t p)
{
  worker->primes[worker->waiting++] = p;
  if (worker->waiting == worker->path->batch)
    flush_batch(worker);
}

static void take_primes(sieve_worker *worker, const uint64_t *p, uint32_t n)
{
  queue_primes(worker, p, n, [worker] { flush_batch(worker); });
}

static void primes_hook(void *context, const uint64_t *p, uint32_t n)
{
  take_primes(static_cast<sieve_worker *>(context), p, n);
}

static void service_hook(void *context, uint64_t p)
{
  flush_batch(static_cast<sieve_worker *>(context));
  periodic_service(p);
}

static void check_hook(void *)
{
  check_timers();
}

prime_hooks worker_hooks(sieve_worker *worker)
{
  return {primes_hook, service_hook, check_hook, &service_pending, worker};
}

uint32_t sieve_bitmap_bits_for(uint32_t threads)
{
  uint32_t bits = bitmap_bits_for_l2(l2_cache_kb);
  return threads > 1 ? std::max(bits / thread_segment_share, min_segment_bits) : bits;
}

void choose_sieve_bitmap(uint32_t threads)
{
  if (sieve_bitmap_bits != 0)
    return;
  sieve_bitmap_bits = sieve_bitmap_bits_for(threads);
  if (verbose >= 1)
    print_line(1, "Using %uKb for the Sieve of Eratosthenes bitmap.", sieve_bitmap_bits / 8192);
}

// A range that starts at or below the small-prime bound: the primes up to
// it go to a worker on the small-prime path beside the path, the others to
// the path's worker. All primes up to the bound come before the first above
// it, and the small worker's last batch is tested before that one is
// taken, so the hits are still recorded in increasing order of their
// primes.
struct routed_workers {
  sieve_worker *small;   // null when no prime of the range is small
  sieve_worker *main;
  uint64_t small_top;    // 0 when `small` is null
  const prime_generator *generator;
  uint32_t beside_generator;   // primes handed over by the driver itself: 2
  const sieve_path *path;
  term_tables *terms;    // the lists both workers walk
  live_walk walk;
};

// Before prime p: every prime handed over is tested and its hits are
// recorded, then both workers walk the live terms.
static void rebuild_workers(routed_workers *run, uint64_t p)
{
  if (run->small != nullptr)
    flush_batch(run->small);
  flush_batch(run->main);
  const bool prefetch = run->main->state.prefetch;
  if (run->small != nullptr)
    stop_worker(run->small);
  stop_worker(run->main);
  rebuild_walk(&run->walk, p);
  *run->terms = prepared_term_tables();
  start_worker(run->main, *run->path, run->terms);
  run->main->state.prefetch = prefetch;
  if (run->small != nullptr)
    start_worker(run->small, small_primes_beside(*run->path), run->terms);
}

static void take_routed_primes(routed_workers *run, const uint64_t *p, uint32_t n)
{
  if (run->small != nullptr) {
    uint32_t small = primes_up_to(p, n, run->small_top);
    take_primes(run->small, p, small);
    if (small == n)
      return;
    flush_batch(run->small);
    p += small;
    n -= small;
  }
  take_primes(run->main, p, n);
}

// The rebuild is looked at once per run of primes; a forced one comes
// exactly before its prime.
static void routed_primes_hook(void *context, const uint64_t *p, uint32_t n)
{
  routed_workers *run = static_cast<routed_workers *>(context);
  if (rebuild_due(&run->walk, p[0], 0))
    rebuild_workers(run, p[0]);
  if (uint64_t forced = next_forced_rebuild(&run->walk, p[0]); forced != 0 && forced <= p[n - 1]) {
    uint32_t below = primes_up_to(p, n, forced - 1);
    take_routed_primes(run, p, below);
    rebuild_workers(run, forced);
    p += below;
    n -= below;
  }
  take_routed_primes(run, p, n);
}

static void routed_service_hook(void *context, uint64_t p)
{
  routed_workers *run = static_cast<routed_workers *>(context);
  if (run->small != nullptr)
    flush_batch(run->small);
  flush_batch(run->main);
  primes_done = run->generator->prime_count + run->beside_generator;
  periodic_service(p);
}

void run_sieve(const sieve_path &path)
{
  term_tables terms = prepared_term_tables();
  sieve_worker worker, small;
  start_worker(&worker, path, &terms);
  if (verbose >= 2)
    print_line(1, "gmax=%u,gmul=%u,lmin=%u,llen=%u", terms.gmax, terms.gmul, worker.state.split.lmin,
               worker.state.split.llen);
  decide_prefetch(path, &worker.state);
  choose_sieve_bitmap(1);
  routed_workers run = {nullptr, &worker, 0, nullptr, 0, &path, &terms, {}};
  note_walk(&run.walk);
  uint64_t bound = small_prime_bound(terms);
  const uint64_t p0 = current_range.p0, p1 = current_range.p1;
  if (p0 <= bound) {
    start_worker(&small, small_primes_beside(path), &terms);
    run.small = &small;
    run.small_top = bound;
  }
  const prime_hooks hooks = {routed_primes_hook, routed_service_hook, check_hook, &service_pending, &run};
  init_prime_sieve(p1);
  prime_generator generator;
  run.generator = &generator;
  report_start();
  if (p0 <= 2 && 2 <= p1) {
    // The generator hands out odd primes only: 2 goes first, the same way.
    if (service_pending)
      routed_service_hook(&run, 2);
    const uint64_t two = 2;
    routed_primes_hook(&run, &two, 1);
    run.beside_generator++;
  }
  prime_sieve(generator, p0, p1, hooks);
  if (run.small != nullptr)
    flush_batch(run.small);
  flush_batch(&worker);
  report_stop("range is complete", p1);
  fini_prime_sieve();
  if (run.small != nullptr)
    stop_worker(run.small);
  stop_worker(&worker);
}
