// The ABC sieve file: a header naming the terms in one of three forms, with
// an optional sieve position, then one data line per term.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads the whole file into the term lists through `add_term`, fixes
// `base`, and takes the header's sieve position as `pmin` unless --pmin was
// given. Any syntax error ends the run with its line number.
void read_abc_file(const char *path);

// The next significant line of `file` (blank lines and lines starting with
// "#" are skipped), from its first non-white character; null at the end of
// the file or on a read error. Counts physical lines in `line_number`. The
// text stays valid until the next call.
const char *read_line(FILE *file);
