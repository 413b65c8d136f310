/*
 * Checks one finished result, or two against each other, and prints a single line with the
 * outcome. run_result_checks picks the check; check_one sorts the files by their first words,
 * parses them into a result and rebuilds the input list from the survivors and the factored terms.
 * compare_two runs check_one on both halves of its file list before it compares the parsed
 * results. The first failure ends the work, and its verdict travels back up to be printed.
 * check_one stores the base in the shared `base` before it calls divides_term, whose arguments
 * carry none.
 */
#include "app/result_check.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "arith/modmath.h"
#include "factors/divides_term.h"
#include "progress/digest_file.h"
#include "terms/term_list.h"
#include "terms/work_digest.h"

namespace {

using term_key = std::pair<uint32_t, int>;   // n, sign index

// Ordered by p, then n, then sign index, so a walk over the factors goes up through the primes.
// One term may appear under several primes; the same prime with the same term counts as a
// duplicate.
struct factor_key {
  uint64_t p;
  term_key term;
  auto operator<=>(const factor_key &) const = default;
};

// One result as the checks read it.
struct result {
  digest_record digest;
  // 0 means not known yet: the first multisieve term line, or failing that the first factor line,
  // then supplies it.
  uint32_t base = 0;
  uint64_t sieved_to = 0;              // the ABC output's header position
  // A vector, so that a term listed twice is still there for check_one to find.
  std::vector<term_key> survivors;     // as listed
  std::set<factor_key> factors;
  bool no_factors_marker = false;
};

// The outcome of a check: a status and the one line that says why.
struct verdict {
  // One of the exit statuses of result_check.h; run_result_checks returns it unchanged.
  int status;
  std::string why;
};

// Builds the verdict of a success too, despite its name. The attribute makes the compiler check
// the arguments against the format, which is the second parameter.
verdict failed(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
verdict failed(int status, const char *fmt, ...)
{
  // A longer message is cut to 399 characters by vsnprintf, never written past the end.
  char text[400];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return {status, text};
}

// The whole text of a file; a file that cannot be opened or read is one
// that cannot be read now (a missing one is a result without it).
bool read_whole(const char *path, std::string *text, verdict *why)
{
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    *why = failed(errno == ENOENT ? result_invalid : result_unreadable_now, "cannot read `%s': %s", path,
                  strerror(errno));
    return false;
  }
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
    text->append(buffer, got);
  bool bad = ferror(file) != 0;
  // Saved before fclose, which may set errno itself and so hide the reason the read failed.
  int saved = errno;
  fclose(file);
  if (bad) {
    *why = failed(result_unreadable_now, "cannot read `%s': %s", path, strerror(saved));
    return false;
  }
  return true;
}

// Splits at newlines and drops them. `whole` is only ever set to false, so the caller must start
// it as true. "a\nb" gives two lines and clears it; "a\n" gives one line and leaves it; an empty
// text gives no lines and leaves it as well.
std::vector<std::string> lines_of(const std::string &text, bool *whole)
{
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      *whole = false;   // a cut last line
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The ABC output in the three header forms the program writes.
bool read_survivors(const char *path, const std::string &text, result *r, verdict *why)
{
  bool whole = true;
  std::vector<std::string> lines = lines_of(text, &whole);
  if (!whole || lines.empty())
    return *why = failed(result_invalid, "`%s' is cut short", path), false;
  const char *header = lines[0].c_str();
  unsigned long long to = 0;
  unsigned b = 0;
  // one_sign is 0 when each term line carries its own sign, 1 when the header fixes it as -1, and
  // 2 when it fixes it as +1.
  int end = -1, one_sign = 0;
  bool multisieve = false;
  if (sscanf(header, "ABC $a*$b^$a$c // CW Sieved to: %llu%n", &to, &end) == 1 && header[end] == '\0') {
    multisieve = true;
  } else if (end = -1; sscanf(header, "ABC $a*%u^$a$b // Sieved to %llu with kelvarin%n", &b, &to, &end) == 2 &&
                       header[end] == '\0') {
  } else if (char sign = 0; end = -1, sscanf(header, "ABC $a*%u^$a%c1 // Sieved to %llu with kelvarin%n", &b, &sign,
                                              &to, &end) == 3 && header[end] == '\0' && (sign == '+' || sign == '-')) {
    one_sign = sign == '+' ? 2 : 1;
  } else {
    return *why = failed(result_invalid, "`%s' has no ABC header of this program", path), false;
  }
  r->sieved_to = to;
  // Still 0 after the multisieve header, which names no base; the term lines below bring it.
  r->base = b;
  for (size_t i = 1; i < lines.size(); i++) {
    const char *line = lines[i].c_str();
    unsigned n = 0, lb = 0;
    int c = 0;
    end = -1;
    // The header decides what a term line holds. For 5*3^5+1 it is "5 3 1" in the multisieve form,
    // "5 1" when the header gives the base, and plain "5" when it gives base and sign. In the
    // multisieve form the first line sets the base and the later ones must repeat it.
    bool ok = multisieve  ? sscanf(line, "%u %u %d%n", &n, &lb, &c, &end) == 3 && (r->base == 0 || lb == r->base)
              : one_sign ? sscanf(line, "%u%n", &n, &end) == 1
                         : sscanf(line, "%u %d%n", &n, &c, &end) == 2;
    if (one_sign)
      c = one_sign == 2 ? 1 : -1;
    // %n stored where the scan stopped, so anything left on the line makes it invalid. The `ok`
    // test comes first because `end` is usable only after a full match.
    if (!ok || line[end] != '\0' || (c != 1 && c != -1) || n < 1)
      return *why = failed(result_invalid, "`%s' line %zu is not a term", path, i + 1), false;
    if (multisieve)
      r->base = lb;
    // The sign is kept as an index from here on: 1 for +1, 0 for -1.
    r->survivors.push_back({n, c > 0 ? 1 : 0});
  }
  return true;
}

// Must run after read_survivors, so that a base from the ABC output is what the factor lines are
// held to. An empty file passes here with neither factors nor marker; check_one turns it down.
bool read_factors(const char *path, const std::string &text, result *r, verdict *why)
{
  bool whole = true;
  std::vector<std::string> lines = lines_of(text, &whole);
  if (!whole)
    return *why = failed(result_invalid, "`%s' is cut short", path), false;
  for (size_t i = 0; i < lines.size(); i++) {
    const char *line = lines[i].c_str();
    if (lines[i] == "no factors") {
      if (r->no_factors_marker)
        return *why = failed(result_invalid, "`%s' has \"no factors\" twice", path), false;
      r->no_factors_marker = true;
      continue;
    }
    unsigned long long p = 0;
    unsigned k = 0, b = 0, n = 0;
    int c = 0, end = -1;
    // Two spellings of one fact are accepted: "17 | 2*3^2-1" and "(2*3^2-1)%17" both give p = 17,
    // k = 2, b = 3, n = 2 and c = -1. The sign is read as part of the number by %d.
    bool ok = (sscanf(line, "%llu | %u*%u^%u%d%n", &p, &k, &b, &n, &c, &end) == 5 ||
               (end = -1, sscanf(line, "(%u*%u^%u%d)%%%llu%n", &k, &b, &n, &c, &p, &end) == 5)) &&
              line[end] == '\0';
    // The terms are n*b^n+-1, so the multiplier must equal the exponent.
    if (!ok || k != n || (c != 1 && c != -1))
      return *why = failed(result_invalid, "`%s' line %zu is not a factor line", path, i + 1), false;
    if (r->base == 0)
      r->base = b;
    if (b != r->base)
      return *why = failed(result_invalid, "`%s' line %zu is of base %u, not %u", path, i + 1, b, r->base), false;
    if (!r->factors.insert({p, {n, c > 0 ? 1 : 0}}).second)
      return *why = failed(result_invalid, "`%s' line %zu is there twice", path, i + 1), false;
  }
  return true;
}

// Deterministic below 2^64 with these seven bases (Sinclair); the moduli
// here are below 2^62, as the arithmetic needs.
bool is_prime(uint64_t p)
{
  if (p < 4)
    return p >= 2;
  if (p % 2 == 0)
    return false;
  // Writes p - 1 as d * 2^s with d odd. For p = 13 that is 3 * 2^2.
  uint64_t d = p - 1;
  int s = 0;
  while (d % 2 == 0) {
    d /= 2;
    s++;
  }
  bool prime = true;
  mod_init(p);
  for (uint64_t a : {UINT64_C(2), UINT64_C(325), UINT64_C(9375), UINT64_C(28178), UINT64_C(450775),
                     UINT64_C(9780504), UINT64_C(1795265022)}) {
    a %= p;
    if (a == 0)
      continue;
    // A prime needs a^d to be 1 or p - 1, or one of the next s - 1 squarings to reach p - 1. With
    // p = 13 and a = 2, 2^3 = 8 is neither, but 8^2 = 64 leaves 12 = p - 1, so this base raises no
    // objection.
    uint64_t x = powmod(a, d, p);
    if (x == 1 || x == p - 1)
      continue;
    int i = 1;
    for (; i < s; i++) {
      x = mulmod(x, x, p);
      if (x == p - 1)
        break;
    }
    // The squarings ran out without meeting p - 1, so p is composite. The loops are left by break,
    // not return, so that mod_fini below still runs.
    if (i == s) {
      prime = false;
      break;
    }
  }
  mod_fini();
  return prime;
}

// Returns a static buffer that the next call overwrites: use it once per message and format it at
// once, as `failed` does. Base 3 with the key {2, 0} reads "2*3^2-1".
const char *term_name(uint32_t b, term_key t)
{
  static char text[64];
  snprintf(text, sizeof text, "%u*%u^%u%+d", t.first, b, t.first, t.second == 1 ? 1 : -1);
  return text;
}

// Reads one result's files and checks it on its own.
verdict check_one(char **paths, int count, result *r)
{
  const char *digest_path = nullptr, *abc_path = nullptr, *factors_path = nullptr;
  std::string digest_text, abc_text, factors_text;
  for (int i = 0; i < count; i++) {
    std::string text;
    verdict why;
    if (!read_whole(paths[i], &text, &why))
      return why;
    // A reference to whichever pointer fits, so the assignment below fills that one. Whatever
    // starts with neither prefix, an empty file included, is taken for the factors file.
    const char *&slot = text.rfind("kelvarin digest ", 0) == 0 ? digest_path
                        : text.rfind("ABC ", 0) == 0           ? abc_path
                                                               : factors_path;
    if (slot != nullptr)
      return failed(result_invalid, "`%s' and `%s' are the same kind of file", slot, paths[i]);
    slot = paths[i];
    (slot == digest_path ? digest_text : slot == abc_path ? abc_text : factors_text) = std::move(text);
  }
  if (digest_path == nullptr || abc_path == nullptr || factors_path == nullptr)
    return failed(result_invalid, "a result is a factors file, an ABC output and a digest file: %s missing",
                  digest_path == nullptr ? "the digest" : abc_path == nullptr ? "the ABC output" : "the factors file");
  if (!parse_digest_record(digest_text.c_str(), &r->digest))
    return failed(result_invalid, "`%s' is not a digest line of this program", digest_path);
  verdict why{};
  if (!read_survivors(abc_path, abc_text, r, &why) || !read_factors(factors_path, factors_text, r, &why))
    return why;
  const digest_record &d = r->digest;
  // An input sieved only to below the range's start keeps its own position:
  // the primes between were not sieved, and the header claims none of them.
  if (r->sieved_to != d.p1 && r->sieved_to >= d.p0)
    return failed(result_invalid, "`%s' is sieved to %" PRIu64 ", the range ends at %" PRIu64, abc_path, r->sieved_to,
                  d.p1);
  // Must come before the factor loop: the modular arithmetic there needs moduli below 2^62, and p1
  // bounds the factors it takes.
  if (r->base < 2 || d.p0 < 2 || d.p0 >= d.p1 || d.p1 >= (UINT64_C(1) << 62))
    return failed(result_invalid, "no range or base to check against");
  // Exactly one of the two must hold: some factors, or the marker that there are none.
  if (r->factors.empty() != r->no_factors_marker)
    return failed(result_invalid, r->no_factors_marker ? "\"no factors\" beside factors"
                                                       : "neither factors nor \"no factors\"");

  // Each factor: a prime of the range that divides its term, one power each.
  base = r->base;
  // A set, since a term with two prime factors is still one term of the input.
  std::set<term_key> factored;
  for (const factor_key &f : r->factors) {
    if (f.p < d.p0 || f.p > d.p1)
      return failed(result_invalid, "%" PRIu64 " | %s is outside the range", f.p, term_name(base, f.term));
    if (!is_prime(f.p))
      return failed(result_invalid, "%" PRIu64 " | %s: %" PRIu64 " is not prime", f.p, term_name(base, f.term), f.p);
    bool divides;
    // 2 is tested without mod_init, just as is_prime returns for even numbers before reaching it.
    if (f.p == 2) {
      divides = divides_term(f.term.first, f.term.second, 2);
    } else {
      mod_init(f.p);
      divides = divides_term(f.term.first, f.term.second, f.p);
      mod_fini();
    }
    if (!divides)
      return failed(result_invalid, "%" PRIu64 " does not divide %s", f.p, term_name(base, f.term));
    factored.insert(f.term);
  }
  // The input is the survivors and the factored terms, each once: the
  // digest file's fingerprint of it must match.
  std::set<term_key> input(factored);
  // Survivors and factored terms must not overlap, and no survivor may repeat; otherwise the count
  // and hash below would describe another list.
  for (term_key t : r->survivors) {
    if (factored.count(t))
      return failed(result_invalid, "%s survives with a factor", term_name(base, t));
    if (!input.insert(t).second)
      return failed(result_invalid, "%s survives twice", term_name(base, t));
  }
  // Hashes the terms with sign index 0 first and then those with 1, each by rising n, whatever
  // order the files list them in. Terms 2+, 5- and 3- are added as 3-, 5-, 2+.
  uint64_t hash = fingerprint_hash_start(base);
  for (int s = 0; s < 2; s++)
    for (term_key t : input)
      if (t.second == s)
        hash = fingerprint_hash_add(hash, t.first, s);
  if (input.size() != d.input_terms || hash != d.input_hash)
    return failed(result_invalid, "the survivors and the factored terms (%zu) are not the input the digest names (%u)",
                  input.size(), d.input_terms);
  return failed(result_valid, "valid: %zu factor%s, %zu survivor%s, %" PRIu64 " <= p <= %" PRIu64, r->factors.size(),
                r->factors.size() == 1 ? "" : "s", r->survivors.size(), r->survivors.size() == 1 ? "" : "s", d.p0,
                d.p1);
}

// The first half of the paths is one result, the second half the other, so six files split three
// and three. A failed check keeps its own status, so a file that cannot be read now still asks for
// another try.
verdict compare_two(char **paths, int count)
{
  if (count == 0 || count % 2 != 0)
    return failed(result_invalid, "two results of as many files each are compared, not %d files", count);
  result a, b;
  verdict first = check_one(paths, count / 2, &a);
  if (first.status != result_valid)
    return {first.status, "first result: " + first.why};
  verdict second = check_one(paths + count / 2, count / 2, &b);
  if (second.status != result_valid)
    return {second.status, "second result: " + second.why};
  // The checks above hold for a digest of any version; two versions never
  // agree, and the line says why.
  if (a.digest.version != b.digest.version)
    return failed(result_invalid, "digests of two versions of their definition: %u and %u (results of different"
                  " program versions)", a.digest.version, b.digest.version);
  // The hint names the range first and the input only when the ranges agree, as another range
  // alone already explains the difference.
  if (!(a.digest == b.digest))
    return failed(result_invalid, "different digests: %016" PRIx64 " and %016" PRIx64 "%s", a.digest.digest,
                  b.digest.digest,
                  a.digest.p0 != b.digest.p0 || a.digest.p1 != b.digest.p1 ? " (other ranges)"
                  : a.digest.input_hash != b.digest.input_hash             ? " (other inputs)"
                                                                           : "");
  if (a.factors != b.factors)
    return failed(result_invalid, "different factors: %zu and %zu", a.factors.size(), b.factors.size());
  // Compared as sets, so the order of the lines does not matter. No duplicate is lost by this,
  // because check_one has already refused repeated survivors.
  if (std::set<term_key>(a.survivors.begin(), a.survivors.end()) !=
          std::set<term_key>(b.survivors.begin(), b.survivors.end()) ||
      a.base != b.base)
    return failed(result_invalid, "different survivors");
  return failed(result_valid, "equivalent: %zu factor%s, digest %016" PRIx64, a.factors.size(),
                a.factors.size() == 1 ? "" : "s", a.digest.digest);
}

}  // namespace

// Returns -1 when no check is asked for, which no verdict's status equals; run_kelvarin goes on
// with a normal run on it.
int run_result_checks(int argc, char **argv)
{
  if (argc < 1)
    return -1;
  const char *name = strrchr(argv[0], '/');
  name = name != nullptr ? name + 1 : argv[0];
  bool check = strcmp(name, "kelvarin_check") == 0, compare = strcmp(name, "kelvarin_compare") == 0;
  // Index of the first file. Under one of the two link names the files start at argv[1]; otherwise
  // argv[1] must be the option itself and they start at argv[2].
  int first = 1;
  if (!check && !compare && argc >= 2) {
    check = strcmp(argv[1], "--check-result") == 0;
    compare = strcmp(argv[1], "--compare-results") == 0;
    first = 2;
  }
  if (!check && !compare)
    return -1;
  verdict v;
  if (check) {
    result r;
    v = argc > first ? check_one(argv + first, argc - first, &r) : failed(result_invalid, "no files to check");
  } else {
    v = compare_two(argv + first, argc - first);
  }
  printf("%s\n", v.why.c_str());
  return v.status;
}
