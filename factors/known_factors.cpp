#include "factors/known_factors.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "base/files.h"
#include "base/messages.h"
#include "base/bitmap.h"
#include "factors/factor_line.h"
#include "factors/divides_term.h"
#include "terms/abc_reader.h"
#include "terms/term_list.h"

namespace {

struct free_bitmap {
  void operator()(uint32_t *bitmap) const { free(bitmap); }
};

// One entry per term of a sign, sorted by exponent, so that each factor
// line finds its term without scanning the whole list. Owned, so that a
// harness which survives a fatal factor line (the program itself ends
// there) leaks nothing.
struct term_index {
  std::vector<uint64_t, or_die<uint64_t>> keys{or_die<uint64_t>("the known factors' index")};   // exponent << 32 | position
  std::unique_ptr<uint32_t[], free_bitmap> removed;  // bitmap over positions
};

}  // namespace

// Every factor a line can carry (2 <= p < 2^64) is checked exactly before
// its term is removed: a wrong one would lose a candidate for good.
static void check_factor(const factor_line &f, sign_index s, const char *line)
{
  if (!divides_term_exact(f.n, s, f.p))
    error("Factor does not divide: %s", line);
}

static term_index index_sign(sign_index s)
{
  term_index index;
  index.keys.resize(term_count[s]);
  for (uint32_t j = 0; j < term_count[s]; j++)
    index.keys[j] = uint64_t{term_list[s][j]} << 32 | j;
  std::sort(index.keys.begin(), index.keys.end());
  index.removed.reset(alloc_bitmap(term_count[s], "known factors"));
  return index;
}

// Marks every entry of exponent n not yet marked; returns how many.
static uint32_t mark_term(term_index &index, uint32_t n)
{
  uint32_t marked = 0;
  auto first = std::lower_bound(index.keys.begin(), index.keys.end(), uint64_t{n} << 32);
  for (auto it = first; it != index.keys.end() && (*it >> 32) == n; ++it) {
    uint32_t j = static_cast<uint32_t>(*it);
    if (!bit_is_set(index.removed.get(), j)) {
      set_bit(index.removed.get(), j);
      marked++;
    }
  }
  return marked;
}

// Moves the unmarked entries to the front, keeping their order.
static void squeeze(sign_index s, const term_index &index)
{
  uint32_t kept = 0;
  for (uint32_t j = 0; j < term_count[s]; j++)
    if (!bit_is_set(index.removed.get(), j))
      term_list[s][kept++] = term_list[s][j];
  term_count[s] = kept;
}

void remove_known_factors(const char *path)
{
  if (path == nullptr)
    return;
  FILE *file = open_or_report(path, "r", error);
  term_index index[2] = {index_sign(0), index_sign(1)};
  uint32_t removed = 0;

  for (const char *line; (line = read_line(file)) != nullptr;) {
    if (!is_whole_line(line)) {
      warning("Ignoring cut last line: %s", line);
      continue;
    }
    factor_line f;
    if (!parse_factor_line(line, &f) || !names_a_term_of_this_sieve(f)) {
      warning("Ignoring unparsed line: %s", line);
      continue;
    }
    sign_index s = f.c == 1 ? 1 : 0;
    check_factor(f, s, line);
    if (term_count[s] > 0)
      removed += mark_term(index[s], f.n);
  }
  for (sign_index s = 0; s < 2; s++)
    squeeze(s, index[s]);
  if (ferror(file))
    error("While reading factors from `%s'", path);
  fclose(file);
  print_line(1, "Removed %u term%s with factors in `%s'.", removed, removed == 1 ? "" : "s", path);
}
