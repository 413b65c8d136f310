// Dropping terms whose factors are already known, before the sieve starts.
// Main thread only.
#pragma once

// Verifies each factor line of `path` and removes its term from the lists;
// does nothing when path is null.
void remove_known_factors(const char *path);
