// What every libFuzzer harness shares. A fatal input error is the normal
// answer to bad input: `error` leaves the input through the hook set here
// instead of ending the process, and the streams the input left open are
// closed. Each process writes its inputs in a private directory of its
// own, so that harnesses run side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Once per process: silences standard output (the program's messages),
// sets the hook and makes the private directory.
void fuzz_setup();

// Writes the input to `name` in the private directory; returns its path.
const char *fuzz_input(const char *name, const uint8_t *data, size_t size);

// Runs body; false when it ended by `error`.
bool survives_fatal(const std::function<void()> &body);

// A finding of the harness's own check: reported as a crash.
[[noreturn]] void fuzz_fail(const char *what);
