// The threads' hooks for tests, all of them (defined in
// driver/sieve_threads.cpp). A run never sets them.
#pragma once

#include <atomic>
#include <cstdint>

// For tests, so that windows are split whatever the timing (off by
// default): every split pays, and the worker of a run's first window waits
// at its first prime until another thread asks it for a split, which one
// does once it has nothing else to run. That window needs two numbers or
// more, or nobody would ask.
extern bool certain_splits;
// The new end of the run's first window once certain_splits has split it at
// its first prime; 0 before.
extern std::atomic<uint64_t> first_window_split_end;
// The workers were told to stop: a test holding one waits for it.
bool sieve_threads_stopping();
