// The self-test: every code path that this processor offers runs on
// built-in cases whose factors are known (worked out once with exact
// integer arithmetic), so that a host with broken arithmetic, a broken
// compiler or unstable hardware stops instead of returning "no factors".
#pragma once

// Runs the cases on every path of this processor (`short_form`: only the
// chosen path and the small-prime paths beside it), prints one line per
// path, and returns true when every path found exactly the known factors.
// A failure is also written to standard error (stderr.txt under BOINC).
bool run_self_test(bool short_form);

// Test hook: the kernels are handed a wrong first term, as a broken kernel
// would walk one, so that the self-test must fail on every path.
extern bool self_test_fault;
