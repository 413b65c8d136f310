// One line of a factors file: "p | k*b^n+c", or the MultiSieve form
// "(k*b^n+c)%p".
#pragma once

#include <cstdint>

struct factor_line {
  uint64_t p;
  uint32_t k, b, n;
  int32_t c;
};

// Reads either form; false when the line holds neither.
bool parse_factor_line(const char *line, factor_line *f);

// The line names a prime (p >= 2) and a term n*b^n+-1 of the run's base.
bool names_a_term_of_this_sieve(const factor_line &f);

// The line read ends in a line feed. A factors file's last line without
// one is what is left of a write that failed: it is never taken for a
// factor, whatever it reads as (a cut "(k*b^n+c)%p" still names some p).
bool is_whole_line(const char *line);
