// The SSE2 code path: each sign's list is walked in four quarters, the
// integer parts of four products per step formed in SSE2 registers.
#pragma once

// Sieves the range pmin..pmax completely and makes the stop report.
void run_sieve_sse2();
