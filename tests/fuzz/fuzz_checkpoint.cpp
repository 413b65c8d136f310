// The checkpoint reader: one line of key=value fields, or anything else.
#include "base/settings.h"
#include "base/sieve_range.h"
#include "factors/factors.h"
#include "progress/checkpoint.h"
#include "tests/fuzz/fuzz_support.h"

// Loads each input as the checkpoint of a range from 1000 to 2^40 and demands a start with p0 <=
// start < p1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  set_default_settings();
  current_range = {1000, 1000, UINT64_C(1) << 40};
  reset_factors();
  checkpoint_file = fuzz_input("checkpoint.txt", data, size);
  uint64_t start = 0;
  // A fatal load leaves start at 0, so the && must skip the check.
  if (survives_fatal([&] { start = load_checkpoint(); }) && (start < current_range.p0 || start >= current_range.p1))
    fuzz_fail("resumes outside the range");
  checkpoint_file = nullptr;
  return 0;
}
