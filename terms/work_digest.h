// The digest of the work: a 64-bit value of what a range sieved, so that a
// BOINC project can tell two honest results of one work unit (equal
// digests) from a result that skipped primes or terms.
//
// Definition, the same on every path, build and thread count: over the
// real terms of the range's input (after known factors, before any factor
// of the range; dummies never), in one order (sign -1 then +1, each by
// ascending n), every prime p of the range chooses at most one term by a
// hash of p alone, and the digest is the sum modulo 2^64 of a mix of every
// prime and, for the chosen terms, of the term's residue n*b^n mod p and p. A sum does not depend on the order
// in which the primes are tested, so threads, windows, stops and resumes
// all give the digest of an uninterrupted run: the checkpoint carries the
// sum so far, and each part of it travels with the count of the primes it
// was taken from (a window's hand-ins, the recorder).
//
// What it proves: the residues are those of the very primes of the range,
// so a result whose range was cut short, which skipped a stretch of
// primes, or which dropped terms (the input's fingerprint names them) has
// another digest, and so does a host whose modular arithmetic is broken.
// What it costs to forge: every prime of the range must be enumerated and,
// for the sampled ones, a power computed. That is the whole cost of the
// prime generator plus about 1/100 of the walk (base/tuning.h,
// digest_sample_terms); the walk itself can be skipped by a host that
// computes the samples directly. Taking the samples from residues that the
// walks already hold (the AVX2 walk's block starts, the residues saved for
// redo) would let many more samples per prime be taken at no cost to the
// honest walk and raise the forger's cost to that of the walk: the hook
// for that is this module's `digest_of_primes`, which a path may replace.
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
