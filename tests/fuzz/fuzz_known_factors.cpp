// The known-factors reader (-k): every line is parsed, and a line that
// names a term of the sieve is checked by direct computation.
#include "factors/known_factors.h"
#include "tests/fuzz/fuzz_sieve_terms.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  make_fuzz_sieve();
  const uint32_t before = term_count[0] + term_count[1];
  const char *path = fuzz_input("known.txt", data, size);
  if (survives_fatal([&] { remove_known_factors(path); }) && term_count[0] + term_count[1] > before)
    fuzz_fail("terms were added");
  clear_terms();
  return 0;
}
