/*
 * Works out how far the results reach without a gap, checks each factor line against the input's
 * terms, and keeps the smallest factor per term. Factors up to the covered end are written out and
 * their terms marked in eliminated_terms; those past a gap are only counted. The lists must be
 * sorted and prepared first, and the bitmaps stay changed afterwards.
 */
#include "project/merge_results.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "arith/modmath.h"
#include "base/files.h"
#include "base/messages.h"
#include "factors/divides_term.h"
#include "factors/factor_line.h"
#include "factors/factors.h"
#include "terms/abc_reader.h"
#include "terms/abc_writer.h"
#include "terms/term_list.h"

// The parts are taken by value, so sorting them leaves the caller's order alone.
merge_outcome cover_of(uint64_t start, std::vector<result_part> parts)
{
  std::sort(parts.begin(), parts.end(),
            [](const result_part &a, const result_part &b) { return a.from < b.from; });
  merge_outcome outcome;
  uint64_t done = start;
  size_t i = 0;
  // A part that starts at or below the next prime to do extends the cover.
  for (; i < parts.size() && parts[i].from <= done + 1; i++)
    done = std::max(done, parts[i].to);
  // With start 100 and parts 100-200, 150-300 and 400-500, the cover ends at 300 and the loop
  // below records the gap (300, 400).
  outcome.covered_to = done;
  for (; i < parts.size(); i++) {
    if (parts[i].from > done + 1)
      outcome.missing.push_back({done, parts[i].from});
    // A part can end inside a longer earlier one; the maximum keeps the done end from moving back.
    done = std::max(done, parts[i].to);
  }
  return outcome;
}

// The position of n in the sorted list of sign s, or -1 when the input has
// no such term (dummy entries, set in the bitmap from the start, are none).
static int64_t position_of(uint32_t n, sign_index s)
{
  const uint32_t *begin = term_list[s], *end = term_list[s] + list_length[s];
  const uint32_t *at = std::lower_bound(begin, end, n);
  if (at == end || *at != n)
    return -1;
  uint32_t position = static_cast<uint32_t>(at - begin);
  if (eliminated_terms[s][position / 32] & (1u << (position % 32)))
    return -1;
  return position;
}

// For p other than 2 the test runs between mod_init and mod_fini, and its answer is held so that
// mod_fini comes before the return.
static bool factor_divides(uint32_t n, sign_index s, uint64_t p)
{
  if (p == 2)
    return divides_term(n, s, p);
  mod_init(p);
  bool divides = divides_term(n, s, p);
  mod_fini();
  return divides;
}

using term_key = std::pair<sign_index, uint32_t>;   // (sign, n)

merge_outcome merge_results(uint64_t start, const std::vector<result_part> &parts, const char *factors_out,
                            const char *survivors_out)
{
  merge_outcome outcome = cover_of(start, parts);
  std::map<term_key, uint64_t> smallest;   // each term's smallest factor up to the cover's end
  std::map<term_key, uint64_t> above;
  for (const result_part &part : parts) {
    FILE *file = open_or_report(part.factors_path.c_str(), "r", error);
    char line[256];
    for (int number = 1; fgets(line, sizeof line, file) != nullptr; number++) {
      const char *where = part.factors_path.c_str();
      if (!is_whole_line(line))
        error("%s line %d: the line is not whole.", where, number);
      if (strcmp(line, "no factors\n") == 0)
        continue;
      factor_line f;
      if (!parse_factor_line(line, &f) || !names_a_term_of_this_sieve(f))
        error("%s line %d: not a factor of a term n*%u^n+/-1: %.60s", where, number, base, line);
      sign_index s = f.c == 1 ? 1 : 0;
      if (f.p < part.from || f.p > part.to)
        error("%s line %d: p=%" PRIu64 " lies outside the result's range %" PRIu64 "-%" PRIu64 ".", where,
              number, f.p, part.from, part.to);
      if (position_of(f.n, s) < 0)
        error("%s line %d: %s is not a term of the input.", where, number, term_text(f.n, s));
      // The size check comes first, so no p of 2^62 or more reaches the modular arithmetic.
      if (f.p >= (uint64_t{1} << 62) || !factor_divides(f.n, s, f.p))
        error("%s line %d: %" PRIu64 " does not divide %s.", where, number, f.p, term_text(f.n, s));
      std::map<term_key, uint64_t> &kept = f.p <= outcome.covered_to ? smallest : above;
      // insert leaves an existing entry as it is, so when overlapping results name a term twice,
      // the smaller p is put in by hand.
      auto [at, fresh] = kept.insert({{s, f.n}, f.p});
      if (!fresh && f.p < at->second)
        at->second = f.p;
    }
    close_or_warn(file, part.factors_path.c_str());
  }
  // Counts terms, not lines, and skips those already removed by a factor within the cover.
  for (const auto &[term, p] : above)
    if (smallest.count(term) == 0)
      outcome.factors_above++;

  std::vector<std::tuple<uint64_t, sign_index, uint32_t>> lines;
  for (const auto &[term, p] : smallest) {
    lines.push_back({p, term.first, term.second});
    // The term passed this lookup when its line was read and occurs once in the map, so the
    // position is valid. Marking bits only now matters: done while reading, it would make a second
    // line for the same term fail as unknown.
    uint32_t position = static_cast<uint32_t>(position_of(term.second, term.first));
    eliminated_terms[term.first][position / 32] |= 1u << (position % 32);
  }
  std::sort(lines.begin(), lines.end());
  FILE *out = open_replacement(factors_out, error);
  for (const auto &[p, s, n] : lines)
    fprintf(out, "%" PRIu64 " | %s\n", p, term_text(n, s));
  if (lines.empty())
    fputs("no factors\n", out);
  if (!commit_replacement(out, factors_out))
    error("Failed to write `%s'.", factors_out);
  outcome.factors_written = static_cast<uint32_t>(lines.size());
  // The survivors leave out the terms marked above, so the factors file that accounts for them is
  // committed first.
  if (!write_abc_file(1, outcome.covered_to, survivors_out))
    error("Failed to write `%s'.", survivors_out);
  return outcome;
}
