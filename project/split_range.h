// Cutting a range of primes into work units of about equal cost. For one
// input every part sieves the same live terms, so equal cost is an equal
// number of primes: the parts' ends are where the logarithmic integral
// li(x), the estimate of the primes below x, is spaced evenly.
#pragma once

#include <cstdint>
#include <vector>

// li(x) = the integral of 1/ln t from 0 to x (principal value), x >= 2.
long double logarithmic_integral(uint64_t x);

// The estimated number of primes from <= p <= to.
double primes_between(uint64_t from, uint64_t to);

// The ends of `parts` parts of from..to: ends[0] = from, ends[parts] = to,
// increasing, part i sieving -p ends[i] -P ends[i+1] (a part starts where
// the last ended, as a run goes on from a header's position). Fewer parts
// when the range has too few numbers for them.
std::vector<uint64_t> equal_cost_ends(uint64_t from, uint64_t to, uint32_t parts);

// The floating-point operations BOINC's estimate of a work unit takes:
// primes * terms * seconds per term and prime on a host * that host's
// floating-point operations per second.
double fpops_estimate(double primes, uint64_t terms, double seconds_per_term_prime, double host_flops);
