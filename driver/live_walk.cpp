#include "driver/live_walk.h"

#include <cinttypes>
#include <cmath>

#include "base/messages.h"
#include "base/settings.h"
#include "base/sieve_range.h"
#include "base/tuning.h"
#include "factors/factors.h"
#include "terms/term_list.h"

const uint64_t *forced_rebuilds = nullptr;
uint32_t rebuilds_made = 0;

void note_walk(live_walk *walk)
{
  uint32_t forced_next = walk->forced_next;
  *walk = {live_terms(), list_length[0] + list_length[1], factor_count, forced_next};
}

// The entries a rebuild would drop are about the dead terms' share of the
// list (the dummies thin out with the terms). Over the primes left they are
// entries the walk need not visit; the rebuild costs a set-up of the path's
// tables per entry, and a restart of the threads a walk of the list per
// prime it costs. A rebuild also waits for a good share of the list to be
// dead, so that the rebuilds of a long run stay few.
bool rebuild_due(const live_walk *walk, uint64_t p, double restart_primes)
{
  if (forced_rebuilds != nullptr) {
    const uint64_t at = forced_rebuilds[walk->forced_next];
    return at != 0 && p >= at;
  }
  const uint32_t dead = factor_count - walk->factors_then;
  if (dead == 0 || uint64_t{dead} * rebuild_dead_share_inverse < walk->walked || p >= current_range.p1)
    return false;
  const double dropped = static_cast<double>(walk->entries) * dead / walk->walked;
  const double primes_left = static_cast<double>(current_range.p1 - p) / std::log(static_cast<double>(p | 2));
  const double cost = static_cast<double>(walk->entries) * (rebuild_setup_walks + restart_primes);
  return dropped * primes_left >= rebuild_payback * cost;
}

uint64_t next_forced_rebuild(const live_walk *walk, uint64_t p)
{
  if (forced_rebuilds == nullptr)
    return 0;
  for (uint32_t i = walk->forced_next; forced_rebuilds[i] != 0; i++)
    if (forced_rebuilds[i] > p)
      return forced_rebuilds[i];
  return 0;
}

void rebuild_walk(live_walk *walk, uint64_t p)
{
  if (forced_rebuilds != nullptr)
    while (forced_rebuilds[walk->forced_next] != 0 && forced_rebuilds[walk->forced_next] <= p)
      walk->forced_next++;
  const uint32_t entries = walk->entries;
  rebuild_live_terms();
  note_walk(walk);
  rebuilds_made++;
  if (verbose >= 2)
    print_line(1, "At p=%" PRIu64 " the walk of %u entries became one of %u (%u terms).", p, entries,
               walk->entries, walk->walked);
}
