// The ABC reader on any file: every header form, every data line.
#include "base/settings.h"
#include "terms/abc_reader.h"
#include "terms/term_list.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_setup();
  clear_terms();
  set_default_settings();
  cullen = woodall = 1;
  const char *path = fuzz_input("sieve.txt", data, size);
  if (survives_fatal([&] { read_abc_file(path); })) {
    for (sign_index s = 0; s < 2; s++)
      for (uint32_t j = 0; j < term_count[s]; j++)
        if (term_list[s][j] < 2)
          fuzz_fail("a term with n < 2 entered the sieve");
  }
  clear_terms();
  return 0;
}
