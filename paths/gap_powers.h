// The gap-power table of one code path: its split, settled once per range,
// and its fill, for every prime.
//
// For a prime p, gap_powers[k] = b^((k+1)*gmul) mod p moves a residue
// across a gap of gap-list value k. Entries up to `lmin` are filled
// contiguously, in blocks of four; above it only the gap values that occur
// are filled, one `ladder` step each, so that a few large gaps do not make
// every prime pay for all values up to gmax.
//
// A table indexed by value has gmax + 4 entries. A compact table (the
// generic and SSE2 paths' rows, paths/walk_lists.h) keeps the rows above
// lmin one after another instead: the ladder's rows lmin + 1 .. lmin + llen,
// then the powered ones; its walk lists name rows, not gap values.
#pragma once

#include <cstdint>

#include "base/sieve_types.h"

struct gap_split {
  uint64_t *gap_powers;   // gmax + 4 entries, or `rows`: the block fill may write 3 past lmin
  uint32_t lmin;
  uint32_t llen;          // number of ladder entries; 0: no ladder
  // The row each ladder entry multiplies by gap_powers[lmin]: the offset
  // v - lmin - 1 of an occurring v > lmin, or in a compact table any row
  // before its own (a chain of giant steps, each lmin + 1 values further).
  uint32_t *ladder;
  // Without a ladder, the few occurring values far above a small lmin are
  // each formed as a power of gap_powers[0] (large gaps split by dummy
  // terms: a handful of values near gmax, which a ladder would reach only
  // from lmin >= gmax / 2).
  uint32_t plen;          // number of such values; 0: none
  uint32_t *powered;      // the values v > lmin, ascending
  bool compact;           // rows above lmin one after another
  uint32_t rows;          // a compact table's entries: lmin + 4 + llen + plen
};

// Chooses lmin and counts llen from the occurrence map occurs[0..top]
// of the gap values up to the largest, top.
void choose_lmin(const uint8_t *occurs, uint32_t top, uint32_t *lmin, uint32_t *llen);

// The cheaper split when the occurring values are few and far apart: lmin
// over the dense low values, and the number of values above it, each a
// power; plen 0 when the ladder's split (lmin, llen) costs no more.
void choose_powered(const uint8_t *occurs, uint32_t top, uint32_t ladder_lmin, uint32_t llen, uint32_t *lmin,
                    uint32_t *plen);

// Builds the table and the split from the gap lists of both signs.
void setup_gap_split(gap_split *split, const term_tables &terms);
// The split alone (no table), for a table indexed by value.
void choose_gap_split(gap_split *split, const term_tables &terms);
// A compact table with the split `from` (copied), its own gap powers.
void setup_compact_gap_split(gap_split *split, const gap_split &from);
void free_gap_split(gap_split *split);

// The fill for one prime: b^((k+1)*gmul) mod p for every k up to lmin, and
// for every ladder value above it. gap_powers[0] must hold b^gmul mod p and
// the context for p be open.
void build_gap_powers(const gap_split &split, uint64_t p);

// The SSE2 path's fill: the same products in the same order, the
// remainders of each block of four formed in SSE2 lanes.
void build_gap_powers_sse2(const gap_split &split, uint64_t p);

// The parts both fills share: G[1..3] from G[0], and the ladder or the
// powered values above lmin.
void fill_first_gap_powers(uint64_t *gap_powers, uint64_t p);
void fill_ladder_gap_powers(const gap_split &split, uint64_t p);
void fill_powered_gap_powers(const gap_split &split, uint64_t p);
