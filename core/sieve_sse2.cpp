// Setup and run driver of the SSE2 path.
#include "core/sieve_sse2.h"

#include "app/settings.h"
#include "core/prefetch_choice.h"
#include "core/quad_table.h"
#include "core/sse2_tables.h"
#include "primes/prime_sieve.h"
#include "progress/reports.h"
#include "terms/term_list.h"

// Builds the tables, sieves pmin..pmax and frees them in that order, because test_prime_sse2
// refills this split's gap powers for each prime.
gap_split sse2_tables;

void setup_sieve_sse2()
{
  setup_gap_split(&sse2_tables);
  // gmax is widened first, so the sum is formed in 64 bits; gmax 1000 gives 8032 bytes plus the
  // quad tables.
  uint64_t working_set = (uint64_t{gmax} + 4) * sizeof(uint64_t) + build_quad_tables();
  decide_prefetch(working_set, test_prime_sse2);
}

void run_sieve_sse2()
{
  setup_sieve_sse2();
  init_prime_sieve(pmax);
  report_start();
  prime_sieve(pmin, pmax, test_prime_sse2);
  report_stop("range is complete", pmax);
  fini_prime_sieve();
  free_gap_split(&sse2_tables);
  free_quad_tables();
}
