/*
 * Moves hits, prime counts and digests from the windows into the run's totals, lowest window
 * first. A window remembers how much of it was recorded, so a later pass adds only the difference.
 * Recording complete windows takes the lock and can go on beside the workers; the final cut edits
 * the list without it and needs them stopped.
 */
#include "driver/thread_recorder.h"

#include <pthread.h>

#include "driver/sieve_driver.h"
#include "progress/service.h"
#include "terms/work_digest.h"

// The rest of a window that is no longer handed in to.
static void record_window(threaded_run &run, window *w)
{
  record_hits(w->hits + w->recorded, w->hit_count - w->recorded);
  run.recorded_primes += w->primes - w->recorded_primes;
  work_digest += w->digest - w->recorded_digest;
  free_window(w);
}

uint64_t record_complete_windows(threaded_run &run)
{
  for (;;) {
    pthread_mutex_lock(&run.lock);
    window *w = take_done_window(run.dealer);
    if (w == nullptr) {
      w = run.dealer.lowest;
      // With the list empty, every window dealt is recorded, so all below next_lo is done.
      uint64_t done_below = run.dealer.next_lo;
      run.running_hits.count = 0;
      if (w != nullptr) {
        done_below = w->tested_below;
        // Copied because the worker's next hand-in may reallocate w->hits once the lock is
        // released.
        keep_hits(&run.running_hits, w->hits + w->recorded, w->hit_count - w->recorded);
        w->recorded = w->hit_count;
        run.recorded_primes += w->primes - w->recorded_primes;
        w->recorded_primes = w->primes;
        work_digest += w->digest - w->recorded_digest;
        w->recorded_digest = w->digest;
      }
      pthread_mutex_unlock(&run.lock);
      record_hits(run.running_hits.hits, run.running_hits.count);
      primes_done = static_cast<uint32_t>(run.recorded_primes);   // the rates of the progress line
      return done_below;
    }
    pthread_mutex_unlock(&run.lock);
    // Off the list and given up by its worker, w needs no lock.
    record_window(run, w);
  }
}

uint64_t record_up_to_the_cut(threaded_run &run)
{
  window_dealer &d = run.dealer;
  uint64_t done_below = record_complete_windows(run);
  if (d.lowest != nullptr && d.lowest->state == window_state::cut) {
    done_below = d.lowest->cut_at;
    window *w = d.lowest;
    // highest is left alone here, as drop_windows clears it below.
    d.lowest = w->next;
    record_window(run, w);
    primes_done = static_cast<uint32_t>(run.recorded_primes);
  }
  drop_windows(d);
  d.next_lo = done_below;
  return done_below;
}
