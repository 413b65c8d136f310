/*
 * Checks the options and the size of the list before opening the output, so a refused request
 * writes nothing. The header decides how the reader parses the data lines, so the two must agree:
 * a single sign stands in the header, while two signs stand on the lines. Success is reported only
 * after commit_replacement has succeeded.
 */
#include "terms/new_sieve.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"
#include "terms/term_list.h"

static constexpr uint32_t lowest_exponent = 2;

void write_new_sieve(const char *path)
{
  if (base_option == 0)
    error("--create needs the base: -b --base B.");
  // UINT32_MAX here means that no largest exponent was given.
  if (nmax == UINT32_MAX)
    error("--create needs the largest exponent: -N --nmax N1.");
  // The reader takes n >= 2 only (1*b^1+c is no term of a sieve).
  uint32_t first = nmin > lowest_exponent ? nmin : lowest_exponent;
  if (nmax < first)
    error("-n --nmin N0 and -N --nmax N1 must satisfy N0 < N1.");
  // Both ends count: nmin 0 and nmax 10 give first = 2 and 9 terms per sign.
  uint64_t per_sign = uint64_t{nmax} - first + 1;
  if (per_sign > max_list_length)
    error("Sieve has %llu terms of each sign, maximum is %u", static_cast<unsigned long long>(per_sign),
          max_list_length);
  // A list of years' work is not replaced by a fresh one without a word.
  if (access(path, F_OK) == 0)
    error("--create would replace `%s'; remove it first, or name another file with -i.", path);

  FILE *file = open_replacement(path, error);
  bool both = cullen && woodall;
  if (both)
    fprintf(file, "ABC $a*%u^$a$b\n", base_option);
  else
    fprintf(file, "ABC $a*%u^$a%+d\n", base_option, cullen ? 1 : -1);
  // Every -1 term precedes the +1 terms, the same order for_each_surviving_term uses.
  for (int c : {-1, +1}) {
    if (!(c > 0 ? cullen : woodall))
      continue;
    for (uint64_t n = first; n <= nmax; n++) {
      if (both)
        fprintf(file, "%u %+d\n", static_cast<uint32_t>(n), c);
      else
        fprintf(file, "%u\n", static_cast<uint32_t>(n));
    }
  }
  if (!commit_replacement(file, path))
    error("Could not write ABC file `%s'.", path);
  uint64_t written = per_sign * (both ? 2 : 1);
  print_line(1, "Wrote %llu term%s n*%u^n%s to ABC file `%s'.", static_cast<unsigned long long>(written),
             written == 1 ? "" : "s", base_option, both ? "+/-1" : cullen ? "+1" : "-1", path);
}
