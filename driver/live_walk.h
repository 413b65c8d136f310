// The walk follows the terms still in play: once enough of the walked terms
// are factored that a shorter walk pays for its rebuild, the driver tests
// every prime handed over so far, records its hits, and rebuilds the lists
// and the code path's tables from the live terms before the next prime.
// The decision is this file's; the drivers own the moment. Main thread only.
#pragma once

#include <cstdint>

// What the lists walked held when they were built.
struct live_walk {
  uint32_t walked;         // terms in play then
  uint32_t entries;        // list entries then, dummies included
  uint32_t factors_then;   // factor_count then
  uint32_t forced_next;    // the next of forced_rebuilds not yet reached
};

// Test-only: when not null, the lists are rebuilt before the first prime at
// or above each of these (ascending, ended by 0) and at no other point.
extern const uint64_t *forced_rebuilds;
// Rebuilds made by the runs of this process.
extern uint32_t rebuilds_made;

// The walk as the lists stand: at a run's start and after each rebuild.
void note_walk(live_walk *walk);

// Whether the lists should be rebuilt before prime p is tested. A restart
// of the run's threads costs about `restart_primes` tested primes (0 for
// the one-thread driver).
bool rebuild_due(const live_walk *walk, uint64_t p, double restart_primes);

// The first prime above p at which a forced rebuild comes; 0: none.
uint64_t next_forced_rebuild(const live_walk *walk, uint64_t p);

// Rebuilds the lists from the live terms (no code path may hold them) and
// notes the new walk.
void rebuild_walk(live_walk *walk, uint64_t p);
