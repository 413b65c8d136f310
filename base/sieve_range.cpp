/*
 * Holds the process's one current range, all zero at program start.
 */
#include "base/sieve_range.h"

sieve_range current_range;
