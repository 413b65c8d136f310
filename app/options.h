// The command line: options into settings, the banner, the help text, and
// the checks that span several settings.
#pragma once

#include <cstdint>

#include "base/program.h"

// First word left over after the options (getopt_long moves such words
// behind the options), or null.
extern const char *unparsed_argument;

// Reads all options into the settings, prints the banner (and the build
// stamp at -v), and the help text, after which it exits with status 0.
// Returns 1 when getopt_long rejected an option (its message is on
// standard output and standard error), otherwise -1: the run goes on.
int parse_options(int argc, char **argv);

// The value of the option being parsed as an unsigned number up to
// `maximum`: decimal, 0x hexadecimal or 0 octal, optionally followed by
// e and a decimal exponent (25e9). Bad values end the run.
uint64_t parse_number_arg(const char *value, uint64_t maximum);

// Ends the run unless 2 <= P0 < P1 < 2^62.
void check_sieve_range(uint64_t p0, uint64_t p1);
