// Process priority and CPU binding. Refusals by the system are ignored.
#pragma once

// Nice value from -z/-Z: -2 and below 20, -1 10, 1 -10, 2 and above -20.
void set_priority(int level);

// Binds the process to CPU n, for 0 <= n <= 1023; any other n is ignored.
void set_affinity(long n);
