// Numbers on the command lines of the project tools.
#pragma once

#include <cstdint>

// An unsigned decimal number, optionally followed by e and a decimal
// exponent (25e9), below 2^62; false for anything else.
bool read_number(const char *text, uint64_t *value);

// "A-B" with A <= B, both as read_number takes them.
bool read_range(const char *text, uint64_t *from, uint64_t *to);
