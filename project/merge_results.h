// Merging the returned results of a project's work units: the factors
// files of parts of one range of one input, in any order and overlapping,
// become one factors file and the survivors of the part of the range that
// the results cover without a gap from the input's position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One returned result: the range its work unit sieved (P0 <= p <= P1, as
// its -p and -P) and its factors file.
struct result_part {
  uint64_t from;
  uint64_t to;
  std::string factors_path;
};

struct merge_outcome {
  uint64_t covered_to = 0;   // every prime up to here is done; the survivors' position
  // The parts above covered_to that no result holds: from < p < to
  // (to = 0: none). Open on the left as on the right: their ends are done.
  std::vector<std::pair<uint64_t, uint64_t>> missing;
  uint32_t factors_written = 0;
  uint32_t factors_above = 0;   // verified factors past a gap, kept for a later merge
};

// The parts as a sieve position `start` (the input's header, or -p) and the
// ranges cover it. Pure: no terms needed.
merge_outcome cover_of(uint64_t start, std::vector<result_part> parts);

// With the input's terms read and prepared (terms/term_list.h): checks
// every line of every factors file, ends the run through `error` on a line
// it cannot verify (not whole, not a factor line, another base, a term not
// in the input, p outside its result's range, p above 2^62, or p not
// dividing the term by an exact modular power), and writes each term's
// smallest factor up to the covered end once, in increasing order of p
// (equal p: sign -1 first, then n), to `factors_out` ("no factors" when
// there is none), and the survivors with that position to `survivors_out`.
merge_outcome merge_results(uint64_t start, const std::vector<result_part> &parts, const char *factors_out,
                            const char *survivors_out);
