// The generic code path: each sign's list is walked in two halves, two
// residues per step, with x87 quotient estimates.
#pragma once

// Sieves the range pmin..pmax completely and makes the stop report.
void run_sieve_x87();
