#include "factors/recorded_factors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "base/memory.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/bitmap.h"
#include "arith/modmath.h"
#include "factors/factor_line.h"
#include "factors/divides_term.h"
#include "factors/factors_file.h"
#include "terms/abc_reader.h"

namespace {

struct recorded {
  uint64_t p;
  uint32_t n;
  sign_index s;
  bool operator<(const recorded &o) const { return std::tie(p, n, s) < std::tie(o.p, o.n, o.s); }
  bool operator==(const recorded &o) const = default;
};

// Sorted, for a binary search on the rare occasion of a factor.
std::vector<recorded, or_die<recorded>> ahead{or_die<recorded>("the factors recorded ahead")};

// The position of exponent n in the prepared, ascending list; or none.
bool position_of(uint32_t n, sign_index s, uint32_t *position)
{
  const uint32_t *first = term_list[s], *last = first + list_length[s];
  const uint32_t *at = std::lower_bound(first, last, n);
  if (at == last || *at != n)
    return false;
  *position = static_cast<uint32_t>(at - first);
  return true;
}

// A term factored before the checkpoint leaves the sieve, once its factor
// is checked: a damaged line must not remove a term.
void eliminate(const factor_line &f, sign_index s, const char *line)
{
  uint32_t position;
  if (term_count[s] == 0 || !position_of(f.n, s, &position) || bit_is_set(eliminated_terms[s], position))
    return;
  mod_init(f.p);
  bool divides = divides_term(f.n, s, f.p);
  mod_fini();
  if (!divides) {
    warning("Factor does not divide: %s", line);
    return;
  }
  set_bit(eliminated_terms[s], position);
}

// The next line of at most longest_factors_line characters, without its
// leading white space; longer lines cannot be factor lines and are passed
// over without being held (a factors file may hold anything, and this runs
// at the start of every range). Null at the end of the file.
const char *next_short_line(FILE *file)
{
  static char line[longest_factors_line + 1];
  while (fgets(line, sizeof line, file) != nullptr) {
    size_t length = strlen(line);
    if (length == sizeof line - 1 && line[length - 1] != '\n') {
      // Byte by byte: the rest may hold null bytes, which would hide its
      // line feed from a string function.
      int c;
      while ((c = getc(file)) != EOF && c != '\n') {
      }
      continue;
    }
    const char *text = line;
    while (*text == ' ' || *text == '\t')
      text++;
    return text;
  }
  return nullptr;
}

}  // namespace

static uint32_t before_resume;

uint32_t factors_recorded_before_resume()
{
  return before_resume;
}

void load_recorded_factors(uint64_t from, uint64_t to, uint64_t resume_from)
{
  ahead.clear();
  before_resume = 0;
  FILE *file = factors_file != nullptr ? fopen(factors_file, "r") : nullptr;
  if (file == nullptr)
    return;   // nothing recorded yet
  // Large reads: a file appended to for years is read whole at every start.
  // A small file gets a buffer of its own size, not the whole megabyte.
  struct stat st;
  size_t size = fstat(fileno(file), &st) == 0 && st.st_size >= 0 ? static_cast<size_t>(st.st_size) : 0;
  std::vector<char, or_die<char>> buffer(std::clamp<size_t>(size + 1, 4096, 1 << 20), or_die<char>("the factors file's buffer"));
  setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  for (const char *line; (line = next_short_line(file)) != nullptr;) {
    factor_line f;
    if (!is_whole_line(line) || !parse_factor_line(line, &f) || !names_a_term_of_this_sieve(f) || f.p < from || f.p > to)
      continue;
    sign_index s = f.c > 0 ? 1 : 0;
    if (f.p < resume_from) {
      before_resume++;
      eliminate(f, s, line);
    }
    else
      ahead.push_back({f.p, f.n, s});
  }
  fclose(file);
  std::sort(ahead.begin(), ahead.end());
}

bool factor_already_recorded(uint64_t p, uint32_t n, sign_index s)
{
  return !ahead.empty() && std::binary_search(ahead.begin(), ahead.end(), recorded{p, n, s});
}
