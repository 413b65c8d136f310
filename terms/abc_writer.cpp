#include "terms/abc_writer.h"

#include <cinttypes>
#include <cstdio>

#include "base/files.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "terms/term_list.h"

uint32_t for_each_surviving_term(term_printer printer, void *context)
{
  uint32_t written = 0;
  for (sign_index s = 0; s < 2; s++) {
    if (term_count[s] == 0)
      continue;
    const uint32_t *terms = term_list[s];
    const uint32_t *eliminated = eliminated_terms[s];
    for (uint32_t j = 0; j < list_length[s]; j++) {
      if (!bit_is_set(eliminated, j)) {
        printer(terms[j], sign_value[s], context);
        written++;
      }
    }
  }
  return written;
}

static void print_base_and_sign(uint32_t n, int32_t c, void *file)
{
  fprintf(static_cast<FILE *>(file), "%u %u %+d\n", n, base, c);
}

static void print_exponent(uint32_t n, int32_t, void *file)
{
  fprintf(static_cast<FILE *>(file), "%u\n", n);
}

static void print_exponent_and_sign(uint32_t n, int32_t c, void *file)
{
  fprintf(static_cast<FILE *>(file), "%u %+d\n", n, c);
}

// "+1", "-1" or "+/-1": the signs that entered the sieve.
static const char *sign_text()
{
  return term_count[0] == 0 ? "+1" : term_count[1] == 0 ? "-1" : "+/-1";
}

uint64_t abc_position_limit;

bool write_abc_file(int full_line, uint64_t p, const char *path)
{
  if (path == nullptr)
    return true;
  if (abc_position_limit != 0 && p > abc_position_limit)
    p = abc_position_limit;
  // Often the input itself (-i and -o the same file): it is replaced whole,
  // so that a crash mid-write never destroys the only copy of the sieve.
  FILE *file = open_replacement(path, warning);
  if (file == nullptr)
    return false;

  // The header keeps the form of the signs that entered the sieve, even when
  // every term of one sign is gone.
  term_printer printer;
  if (multisieve) {
    fprintf(file, "ABC $a*$b^$a$c // CW Sieved to: %" PRIu64 "\n", p);
    printer = print_base_and_sign;
  } else if (term_count[0] == 0 || term_count[1] == 0) {
    fprintf(file, "ABC $a*%u^$a%+d // Sieved to %" PRIu64 " with kelvarin\n", base, term_count[0] == 0 ? 1 : -1, p);
    printer = print_exponent;
  } else {
    fprintf(file, "ABC $a*%u^$a$b // Sieved to %" PRIu64 " with kelvarin\n", base, p);
    printer = print_exponent_and_sign;
  }
  uint32_t written = for_each_surviving_term(printer, file);
  if (!commit_replacement(file, path))
    return false;
  print_line(full_line, "Wrote %u term%s n*%u^n%s to ABC file `%s'.", written, written == 1 ? "" : "s", base,
             sign_text(), path);
  return true;
}
