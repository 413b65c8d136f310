/*
 * Fills state->prefetch from the first source that answers: the forced mode, the remembered
 * decision, the table size against the L2 cache, or a timing of both loops. The timing flips
 * state->prefetch and runs the path's own test, so the final assignment must come after it.
 */
#include "driver/prefetch_choice.h"

#include <cinttypes>
#include <cstdlib>

#include "base/messages.h"
#include "base/settings.h"
#include "arith/modmath.h"
#include "base/tables.h"
#include "base/tuning.h"

// The best of ten timed calls after ten untimed ones, in TSC cycles.
static uint64_t best_time(const sieve_path &path, path_state *state, sieve_hit *hits)
{
  for (const uint64_t &p : timing_moduli)
    path.test(state, &p, 1, hits);
  // The minimum is kept, not the mean, so an interrupt during one call cannot tip the choice.
  uint64_t best = UINT64_MAX;
  for (const uint64_t &p : timing_moduli) {
    uint64_t start = read_tsc();
    path.test(state, &p, 1, hits);
    uint64_t cycles = read_tsc() - start;
    if (cycles < best)
      best = cycles;
  }
  return best;
}

// The timed decision, once made: -1 or 1; 0 before. Main thread only.
static int decided_prefetch;

int prefetch_decision()
{
  return decided_prefetch;
}

void reset_prefetch_choice()
{
  decided_prefetch = 0;
}

void decide_prefetch(const sieve_path &path, path_state *state)
{
  int mode = prefetch_mode != 0 ? prefetch_mode : decided_prefetch;
  if (mode == 0 && state->working_set + prefetch_l2_slack_bytes <= uint64_t{l2_cache_kb} * 1024) {
    mode = -1;   // the tables stay in the cache: nothing to fetch ahead
  } else if (mode == 0) {
    // Room for one prime's hits is enough, as best_time passes one modulus per call.
    void *room = aligned_table(hit_capacity(*state->terms, 1), sizeof(sieve_hit), "the prefetch timing's hits");
    sieve_hit *hits = static_cast<sieve_hit *>(room);
    uint64_t best[2];
    for (int with = 0; with < 2; with++) {
      state->prefetch = with != 0;
      best[with] = best_time(path, state, hits);
      if (verbose >= 2)
        print_line(1, "Best time with%s software prefetch: %" PRIu64 ".", with ? "" : "out", best[with]);
    }
    // A tie keeps the plain loop: 900 against 880 cycles gives 1, 900 against 900 gives -1.
    mode = best[0] > best[1] ? 1 : -1;
    free(hits);
  }
  // A forced mode is not remembered, so it cannot pass for a measured decision later.
  if (prefetch_mode == 0)
    decided_prefetch = mode;
  state->prefetch = mode > 0;
  if (verbose >= 1)
    print_line(1, "%s software prefetch.", mode > 0 ? "Using" : "Not using");
}
