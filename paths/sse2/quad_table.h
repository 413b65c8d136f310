// The tables of the SSE2 path's walk: per sign, the four quarters of the
// term list side by side, one 32-byte record per group of four terms, so
// that one step reads one record and moves four residues.
#pragma once

#include <cstdint>

#include "paths/walk_lists.h"

struct quad_record {
  uint32_t exponent[4];   // the target of entry k*q + c of group c, lane k (walk_target)
  uint32_t gap[4];        // the row from that entry to the next
};
static_assert(sizeof(quad_record) == 32, "two records to a cache line");

// The table of a sign's list, q + 1 records (q = length / 4), or null for
// a sign without terms; adds its size in bytes to *bytes. Freed with free().
// Group c is record c + 1; record 0 is never written nor read. The walk's
// four running residues are the walking state's own, so that threads
// share the table.
quad_record *build_quad_table(const sign_list &list, uint64_t *bytes);
