/*
 * Settles an undecided prefetch_mode of 0 to 1 or -1, by table size or else by timing; a nonzero
 * mode is kept and only reported.
 */
#include "core/prefetch_choice.h"

#include <cinttypes>

#include "app/cpu.h"
#include "app/messages.h"
#include "app/settings.h"
#include "core/modmath.h"

int timing_trial = 0;

// The best of ten timed calls after ten untimed ones, in TSC cycles.
static uint64_t best_time(void (*test_prime)(uint64_t p))
{
  // Untimed pass first, so that cold caches do not count against the variant being timed.
  for (uint64_t p : timing_moduli)
    test_prime(p);
  uint64_t best = UINT64_MAX;
  for (uint64_t p : timing_moduli) {
    uint64_t start = read_tsc();
    test_prime(p);
    uint64_t cycles = read_tsc() - start;
    if (cycles < best)
      best = cycles;
  }
  return best;
}

void decide_prefetch(uint64_t working_set, void (*test_prime)(uint64_t p))
{
  // With a 256 KB cache, working sets up to 262144 - 1024 = 261120 bytes skip the timing.
  if (prefetch_mode == 0 && working_set + 1024 <= uint64_t{l2_cache_kb} * 1024) {
    prefetch_mode = -1;   // the tables stay in the cache: nothing to fetch ahead
  } else if (prefetch_mode == 0) {
    timing_trial = 1;
    uint64_t best[2];
    for (int with = 0; with < 2; with++) {
      prefetch_mode = with;
      best[with] = best_time(test_prime);
      if (verbose >= 2)
        print_line(1, "Best time with%s software prefetch: %" PRIu64 ".", with ? "" : "out", best[with]);
    }
    // A tie gives -1; the mode is never left at 0, so later calls do not time again.
    prefetch_mode = best[0] > best[1] ? 1 : -1;
    timing_trial = 0;
  }
  if (verbose >= 1)
    print_line(1, "%s software prefetch.", prefetch_mode > 0 ? "Using" : "Not using");
}
