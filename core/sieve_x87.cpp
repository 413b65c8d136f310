// Setup and run driver of the generic path.
#include "core/sieve_x87.h"

#include "app/settings.h"
#include "core/pair_table.h"
#include "core/prefetch_choice.h"
#include "core/x87_tables.h"
#include "primes/prime_sieve.h"
#include "progress/reports.h"
#include "terms/term_list.h"

// One split serves the whole range: setup sizes it, test_prime_x87 rewrites its gap powers per
// prime, and it is released after the sieve returns.
gap_split x87_tables;

void setup_sieve_x87()
{
  setup_gap_split(&x87_tables);
  uint64_t working_set = (uint64_t{gmax} + 4) * sizeof(uint64_t) + build_pair_tables();
  // Comes last because the test passed in walks both the gap split and the pair tables.
  decide_prefetch(working_set, test_prime_x87);
}

void run_sieve_x87()
{
  setup_sieve_x87();
  init_prime_sieve(pmax);
  report_start();
  prime_sieve(pmin, pmax, test_prime_x87);
  report_stop("range is complete", pmax);
  fini_prime_sieve();
  free_gap_split(&x87_tables);
  free_pair_tables();
}
