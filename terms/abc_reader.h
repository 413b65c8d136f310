// The ABC sieve file: a header naming the terms in one of three forms, with
// an optional sieve position, then one data line per term.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads the whole file into the term lists through `add_term`, fixes
// `base`, and takes the header's sieve position as current_range.p0 unless
// --pmin was given. Any syntax error ends the run with its line number.
void read_abc_file(const char *path);

// The next significant line of `file` (blank lines and lines starting with
// "#" are skipped), from its first non-white character; null at the end of
// the file or on a read error. Lines of any length are read whole, and
// `line_number` counts the physical lines. The text stays valid until the
// next call.
const char *read_line(FILE *file);

// White space as the C locale's isspace sees it: space, \t \n \v \f \r.
inline bool is_white(char ch)
{
  return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// Ends the run with the line error "|c| != 1 in n*b^n+c" unless c is +1
// or -1.
void check_c(int32_t c, const char *path);

// The sieve position of the header read last; 0 when it had none.
extern uint64_t header_position;

// The header's sieve position p becomes current_range.p0 when --pmin was
// not given; a different --pmin wins with a warning.
void pmin_from_header(uint64_t p, const char *path);
