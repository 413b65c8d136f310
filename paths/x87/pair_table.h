// The tables of the generic path's walk: per sign, the lower half of the
// term list beside the upper half, one 16-byte record per pair, so that
// one step of the walk reads one record and moves two residues.
#pragma once

#include <cstdint>

#include "paths/walk_lists.h"

struct pair_record {
  uint32_t lower_exponent;   // the target of entry r - 1 (walk_target)
  uint32_t upper_exponent;   // the target of entry m + r - 1
  uint32_t lower_gap;        // the row from the lower entry to the next
  uint32_t upper_gap;        // the row from the upper entry to the next
};
static_assert(sizeof(pair_record) == 16, "four records to a cache line");

// The table of a sign's list, m + 1 records (m = length / 2), or null for
// a sign without terms; adds its size in bytes to *bytes. Freed with free().
// Pair i is record i + 1; record 0 is never written nor read. The walk's
// two running residues are the walking state's own, so that threads share
// the table.
pair_record *build_pair_table(const sign_list &list, uint64_t *bytes);
