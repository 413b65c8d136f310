// The body of a worker thread of a threaded run (driver/threaded_run.h):
// it takes windows from the dealer, generates their primes itself, tests
// them on its own path state and hands in its hits and progress.
#pragma once

#include "driver/thread_test_hooks.h"
#include "driver/threaded_run.h"

// The thread's start routine; `context` is its worker_thread.
void *run_worker(void *context);

// Seconds of the monotonic clock.
double now_seconds();
