#include "factors/factor_line.h"

#include <cstdio>
#include <cstring>

#include "terms/term_list.h"

bool parse_factor_line(const char *line, factor_line *f)
{
  unsigned k, b, n;
  int c;
  unsigned long long p;
  // The plain form is tried only when the MultiSieve one reads nothing.
  int got = sscanf(line, "(%u*%u^%u%d)%%%llu", &k, &b, &n, &c, &p);
  if (got <= 0)
    got = sscanf(line, "%llu | %u*%u^%u%d", &p, &k, &b, &n, &c);
  if (got != 5)
    return false;
  *f = {p, k, b, n, c};
  return true;
}

bool names_a_term_of_this_sieve(const factor_line &f)
{
  // A p of 0 or 1 names no factor at all.
  return f.k >= 2 && f.k == f.n && f.b == base && (f.c == 1 || f.c == -1) && f.p >= 2;
}

bool is_whole_line(const char *line)
{
  size_t length = strlen(line);
  return length > 0 && line[length - 1] == '\n';
}
