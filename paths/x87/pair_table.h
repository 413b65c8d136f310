// The tables of the generic path's walk: per sign, the lower half of the
// term list beside the upper half, one 16-byte record per pair, so that
// one step of the walk reads one record and moves two residues.
#pragma once

#include <cstdint>

#include "base/sieve_types.h"

struct pair_record {
  uint32_t lower_exponent;   // T[r - 1]
  uint32_t upper_exponent;   // T[m + r - 1]
  uint32_t lower_gap;        // gap_list[r - 1]: from the lower term to the next
  uint32_t upper_gap;        // gap_list[m + r - 1]
};
static_assert(sizeof(pair_record) == 16, "four records to a cache line");

// The table of sign s, m + 1 records (m = length / 2), or null for a sign
// without terms; adds its size in bytes to *bytes. Freed with free().
// Pair i is record i + 1; record 0 is never written nor read. The walk's
// two running residues are the walking state's own, so that threads share
// the table.
pair_record *build_pair_table(const term_tables &terms, sign_index s, uint64_t *bytes);
