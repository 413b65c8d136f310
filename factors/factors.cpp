#include "factors/factors.h"

#include <cinttypes>
#include <cstdio>

#include "base/messages.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "base/service_requests.h"
#include "factors/divides_term.h"
#include "factors/factors_file.h"
#include "factors/recorded_factors.h"

static uint32_t factors_recorded;
const uint32_t &factor_count = factors_recorded;

void reset_factors()
{
  factors_recorded = 0;
}

void restore_factor_count(uint32_t count)
{
  factors_recorded = count;
}

// Appends the factor line. It must be on disk before the sieve goes on: a
// factor whose term is eliminated but whose line is lost would be lost for
// good, so a failed write is fatal (the range then resumes from its last
// checkpoint and finds the factor again).
static void append_factor_line(uint64_t p, const char *text)
{
  char line[longest_factors_line];
  if (multisieve)
    snprintf(line, sizeof line, "(%s)%%%" PRIu64 "\n", text, p);
  else
    snprintf(line, sizeof line, "%" PRIu64 " | %s\n", p, text);
  append_to_factors_file(line);
}

// The marker is written the way a factor line is, and as fatal when it fails.
void record_no_factors()
{
  append_to_factors_file("no factors\n");
}

static void report_factor(uint32_t n, sign_index s, uint64_t p)
{
  const char *text = term_text(n, s);
  if (!divides_term(n, s, p))
    error("%" PRIu64 " DOES NOT DIVIDE %s.", p, text);
  factors_recorded++;
  if (factors_file != nullptr && !factor_already_recorded(p, n, s))
    append_factor_line(p, text);
  if (quiet > 0)
    return;
  print_line(1, "%" PRIu64 " | %s", p, text);
  raise_service_event(factor_shown_event);
}

void factor_found(uint32_t pos, sign_index s, uint64_t p)
{
  // Dummy terms and terms already factored: one load and one test.
  if (bit_is_set(eliminated_terms[s], pos))
    return;
  uint32_t n = term_list[s][pos];
  // Above n = 63 a term exceeds every prime the sieve can test.
  if (n <= 63 && term_equals_p(n, s, p)) {
    log_printf(1, "%s is prime.", term_text(n, s));
    return;
  }
  set_bit(eliminated_terms[s], pos);
  report_factor(n, s, p);
}
