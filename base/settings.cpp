/*
 * Defines the run's global settings and gives them their defaults. All but the two cache sizes
 * start out zero or null, so set_default_settings must run before the options are read; calling it
 * later discards what they set.
 */
#include "base/settings.h"

#include "base/sieve_range.h"

uint64_t pmin;
uint64_t pmax;
uint32_t nmin;
uint32_t nmax;
uint32_t base_option;
int cullen;
int woodall;
int create_sieve;

const char *input_file;
const char *output_file;
const char *factors_file;
const char *work_file;
const char *checkpoint_file;
const char *known_file;
const char *digest_file;
int self_test_requested;
const char *log_file;
const char *uid;

uint32_t save_interval;
int save_interval_given;
uint32_t dummy_threshold;
int multisieve;
int report_primes;
uint32_t l1_cache_option;
uint32_t l2_cache_option;
// Initialized here as well, so that the two sizes are usable even before set_default_settings
// runs.
uint32_t l1_cache_kb = default_l1_cache_kb;
uint32_t l2_cache_kb = default_l2_cache_kb;
code_path_id code_path;
int avx2_allowed;
int avx512_allowed;
int prefetch_mode;
int priority_level;
int quiet;
int verbose;
int64_t thread_option;

void set_default_settings()
{
  pmin = 0;
  pmax = 0;
  nmin = 0;
  // The largest 32-bit value, so that no exponent is cut off until a limit is given.
  nmax = 4294967295u;
  base_option = 0;
  cullen = 0;
  woodall = 0;
  create_sieve = 0;
  // A string literal, so the default name must not be freed.
  input_file = "sieve.txt";
  output_file = nullptr;
  factors_file = nullptr;
  work_file = nullptr;
  checkpoint_file = nullptr;
  known_file = nullptr;
  digest_file = nullptr;
  self_test_requested = 0;
  log_file = nullptr;
  uid = nullptr;
  save_interval = 5;
  save_interval_given = 0;
  dummy_threshold = 0;
  multisieve = 0;
  report_primes = 0;
  l1_cache_option = 0;
  l2_cache_option = 0;
  code_path = auto_path;
  avx2_allowed = 1;
  avx512_allowed = 1;
  prefetch_mode = 0;
  priority_level = 0;
  quiet = 0;
  verbose = 0;
  thread_option = -1;
  // Defined outside this file, but it starts from the options, so it is zeroed together with them.
  current_range = {};
  l1_cache_kb = default_l1_cache_kb;
  l2_cache_kb = default_l2_cache_kb;
}
