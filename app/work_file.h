// The work file: a queue of ranges of primes in units of 10^9, one per
// line ("1000-2000"), consumed one line per completed run.
#pragma once

#include <cstdint>

// Reads the first item into a..b (units of 10^9). Returns false when the
// file holds no more work; a malformed item or a bad range ends the run.
bool read_work_item(const char *path, uint64_t *a, uint64_t *b);

// Removes the line that `read_work_item` consumed (with any blank lines
// before it), keeping every later byte. The file is replaced whole, never
// rewritten in place, so that a crash leaves the queue as it was.
void remove_work_item(const char *path);
