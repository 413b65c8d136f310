// The tables of the SSE2 path's walk: per sign, the four quarters of the
// term list side by side, one 32-bit record per group of four terms, so
// that one step reads one record and moves four residues.
#pragma once

#include <cstdint>

#include "core/sieve_types.h"

struct quad_record {
  uint32_t exponent[4];   // T[k*q + c] of group c, lane k
  uint32_t gap[4];        // gap_list[k*q + c]: from that term to the next
};
static_assert(sizeof(quad_record) == 32, "two records to a cache line");

// Record 0 of each table holds the four running residues, lane 0 to 3.
struct quad_header {
  uint64_t residue[4];
};
static_assert(sizeof(quad_header) == sizeof(quad_record), "the header fills record 0");

inline quad_header *header_of(quad_record *table)
{
  return reinterpret_cast<quad_header *>(table);
}

// The table of sign s, q + 1 records (q = length / 4), or null for a sign
// without terms; adds its size in bytes to *bytes. Freed with free().
quad_record *build_quad_table(const term_tables &terms, sign_index s, uint64_t *bytes);
