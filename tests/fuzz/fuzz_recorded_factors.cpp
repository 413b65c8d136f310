// The read-back of the factors file when a range resumes: lines below the
// resume point remove their terms once checked, the others are remembered
// so that they are not appended twice.
#include "factors/recorded_factors.h"
#include "tests/fuzz/fuzz_sieve_terms.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  make_fuzz_sieve();
  survives_fatal([&] {
    prepare_terms();
    factors_file = fuzz_input("factors.txt", data, size);
    load_recorded_factors(200, UINT64_C(1) << 62, 1u << 20);
    factor_already_recorded(1u << 21, 50, 1);
  });
  factors_file = nullptr;
  clear_terms();
  return 0;
}
