// Writes the terms still in the sieve as an ABC file whose header records
// the sieve position, so that it can be fed back as the input of a later run.
#pragma once

#include <cstdint>

using term_printer = void (*)(uint32_t n, int32_t c, void *context);

// Calls `printer` for every term whose bit is clear: sign -1 first, then
// +1, each by ascending position. Returns the number of calls.
uint32_t for_each_surviving_term(term_printer printer, void *context);

// 0, or the highest position a header may record: a range that starts
// above the input's own position leaves a gap, and the output must not
// claim the primes of the gap as sieved.
extern uint64_t abc_position_limit;

// Writes the survivors to `path` (nothing when it is null) with position p
// (at most `abc_position_limit`).
// full_line: the closing message as a complete line (1) or a transient one.
// False when the file could not be written whole (it was warned about, and
// any old file of that name is left as it was).
bool write_abc_file(int full_line, uint64_t p, const char *path);
