// The digest of the work: a 64-bit value of what a range sieved, so that a
// BOINC project can tell two honest results of one work unit (equal
// digests) from a result that skipped primes or terms.
//
// Definition, the same on every path, build and thread count: over the
// real terms of the range's input (after known factors, before any factor
// of the range; dummies never), in one order (sign -1 then +1, each by
// ascending n), every prime p of the range chooses at most one term by a
// hash of p alone, and the digest is the sum modulo 2^64 of a mix of every
// prime and, for the chosen terms, of the term's residue n*b^n mod p and
// p. A sum does not depend on the order in which the primes are tested, so
// threads, windows, stops and resumes all give the digest of an
// uninterrupted run: the checkpoint carries the sum so far, and each part
// of it travels with the count of the primes it was taken from (a window's
// hand-ins, the recorder). The lists the walks follow, rebuilt from the
// live terms or not, play no part in it.
//
// What it proves: the residues are those of the very primes of the range,
// so a result whose range was cut short, which skipped a stretch of
// primes, or which dropped terms (the input's fingerprint names them) has
// another digest, and so does a host whose modular arithmetic is broken.
// What it costs to forge: every prime of the range must be enumerated and,
// for the sampled ones, a power computed. That is the whole cost of the
// prime generator plus about 1/100 of the walk (base/tuning.h,
// digest_sample_terms); the walk itself can be skipped by a host that
// computes the samples directly.
//
// Why samples taken inside the walks raise that cost far less than their
// number suggests: a forger does not need the walk to reach a sample, only
// the residue of the sample before it and b^-gap for the gap between them.
// With tables of b^-j and b^-(j*L) for j below L, L the square root of the
// largest such gap, each sample costs it one or two products, however far
// apart the samples lie, so a forger pays 1/k to 2/k of the walk for a
// sample every k entries, on any path's arithmetic. A sum of the residues
// modulo p would cost it less still (the sum of b^-n over a set of n is a
// sparse polynomial in b^-1, evaluated with about 2*sqrt(nmax) products by
// baby and giant steps); a sum over the integers of the residues reduced
// to [0, p) has no such shortcut, since its carries past p need every
// residue. What the honest walks pay for a sample, measured with
// bench/sieve_bench (200 primes near 10^12, 10^5 terms of base 3, one
// pinned core of a loaded AMD EPYC, cycles per term and prime, 2-3 runs;
// in parentheses the same walk without):
//   x87, a masked add of every entry                 12.2-12.9 (12.2-12.5)
//   SSE2, the same                                   9.7-10.1 (8.6-8.9)
//   AVX-512 fma, a masked add of every entry         0.133 (0.094)
//   AVX-512 int, the same                            0.239-0.241 (0.220-0.225)
//   AVX-512 fma, the residues of every block start   0.094-0.095, blocks of 16
//                                                    0.096 of 8, 0.098 of 4
//   AVX-512 int, the same, blocks of 16              0.226-0.235 (0.225-0.234)
//   AVX2 fma, the residues of every block start      0.201-0.202 (0.198-0.201)
// So within a few per cent the vector walks can give only the residues they
// already hold at their block starts, one sample every 4 to 16 entries,
// which a forger then reaches for 1/16 to 1/2 of the walk; and the block
// starts are places in a path's own list (its dummies, its merged signs,
// its segments, a rebuild of the live terms), which every other path would
// have to reach as well for the digest to stay one value.
#pragma once

#include <cstdint>

// The version of the digest's definition above, which the digest file
// names (progress/digest_file.h): digests of two definitions never compare
// equal, and a validator says so. Raised with every change of the value.
inline constexpr uint32_t work_digest_version = 1;

// The digest of the primes tested so far in this range. Owner: the thread
// that records factors (the main thread); workers compute parts with
// `digest_of_primes` and hand them in with their primes.
extern uint64_t work_digest;

// Takes the sample's terms from the prepared lists: call after
// prepare_terms and before any factor of the range is marked.
void prepare_work_digest();

// The digest's part of primes[0..count) (each 2 <= p < 2^62). Any thread;
// opens and closes its own modular contexts, so none may be open.
uint64_t digest_of_primes(const uint64_t *primes, uint32_t count);

// The range's input as the digest names it: its real terms, counted and
// hashed (base, n and sign of each, in the sample's order).
struct input_fingerprint {
  uint32_t terms;
  uint64_t hash;
};
input_fingerprint work_input_fingerprint();

// The hash of a term set in the fingerprint's form: base, then n << 1 | s
// of each term in the sample's order (sign 0 first, each ascending).
uint64_t fingerprint_hash_start(uint32_t b);
uint64_t fingerprint_hash_add(uint64_t hash, uint32_t n, int sign);
