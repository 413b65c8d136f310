#include "core/sieve_sse2.h"

#include "app/messages.h"

void run_sieve_sse2() { error("The SSE2 code path is not built yet: run with --no-sse2."); }
