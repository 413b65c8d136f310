#include "base/assertions.h"

#include <cstdio>
#include <cstdlib>

#if defined(KELVARIN_ASSERTIONS) && KELVARIN_ASSERTIONS
// On both streams: standard error is BOINC's stderr.txt, and the console
// should show it too. abort, not the fatal-error routine: a broken
// precondition is a fault of the program, and a core dump or the
// sanitizer's report says more than a message.
void assertion_failed(const char *condition, const char *file, int line)
{
  fflush(stdout);
  printf("Assertion failed: %s (%s:%d)\n", condition, file, line);
  fflush(stdout);
  fprintf(stderr, "Assertion failed: %s (%s:%d)\n", condition, file, line);
  abort();
}
#endif
