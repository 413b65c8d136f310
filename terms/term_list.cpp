/*
 * Holds the term lists shared by reader, preparation and writers, indexed by sign: 0 for -1, 1 for
 * +1. add_term collects exponents in input order; prepare_terms must then sort them and build the
 * bitmaps and gaps before prepared_term_tables is called. clear_terms releases it all for another
 * list.
 */
#include "terms/term_list.h"

#include <cstdio>
#include <cstdlib>

#include "base/messages.h"
#include "base/settings.h"
#include "base/memory.h"
#include "base/tuning.h"

uint32_t base;
uint32_t *term_list[2];
// Terms accepted from the input; list_length also counts dummies and padding.
uint32_t term_count[2];
uint32_t list_capacity[2];
uint32_t list_length[2];
uint32_t *eliminated_terms[2];
uint32_t *dummy_terms[2];
// Holds (difference / gmul) - 1 per neighbouring pair: exponents 10, 16, 28 with gmul 6 give 0, 1.
uint32_t *gap_list[2];
uint32_t gmul;
uint32_t gmax;
uint32_t term_nmin, term_nmax;


void add_term(uint32_t n, int32_t c)
{
  if (n < nmin || n > nmax)
    return;
  sign_index s = c > 0 ? 1 : 0;
  if (!(s == 1 ? cullen : woodall))
    return;
  if (term_count[s] == list_capacity[s]) {
    // Unreachable in practice (16 GB of exponents), but the count must not wrap.
    if (list_capacity[s] > UINT32_MAX - list_growth)
      error("Sieve has %u `%+d' terms, maximum is %u", term_count[s], sign_value[s], max_list_length);
    list_capacity[s] += list_growth;
    term_list[s] = static_cast<uint32_t *>(
        realloc_or_die(term_list[s], static_cast<size_t>(list_capacity[s]) * sizeof(uint32_t), "a term list"));
  }
  term_list[s][term_count[s]++] = n;
}

const char *term_text(uint32_t n, sign_index s)
{
  // The next call overwrites this buffer, so use the text before then.
  static char text[40];   // three ten-digit numbers and the sign: 34 characters
  snprintf(text, sizeof text, "%u*%u^%u%+d", n, base, n, sign_value[s]);
  return text;
}

term_tables prepared_term_tables()
{
  // Pointers are borrowed: rebuild_live_terms or clear_terms invalidates them. A sign without
  // terms keeps length 0 and null pointers.
  term_tables terms = {base, gmul, gmax, {0, 0}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
  for (sign_index s = 0; s < 2; s++)
    if (term_count[s] > 0) {
      terms.length[s] = list_length[s];
      terms.exponents[s] = term_list[s];
      terms.gaps[s] = gap_list[s];
      terms.dummies[s] = dummy_terms[s];
    }
  return terms;
}

void clear_terms()
{
  for (sign_index s = 0; s < 2; s++) {
    free(term_list[s]);
    free(eliminated_terms[s]);
    free(dummy_terms[s]);
    free(gap_list[s]);
    term_list[s] = eliminated_terms[s] = dummy_terms[s] = gap_list[s] = nullptr;
    // Zero capacity makes the next add_term allocate afresh.
    term_count[s] = list_capacity[s] = list_length[s] = 0;
  }
  base = 0;
  gmul = 0;
  gmax = 0;
  term_nmin = term_nmax = 0;
}
