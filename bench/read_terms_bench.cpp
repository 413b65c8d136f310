// Time and peak memory of reading and preparing a large sieve file.
//
//   read_terms_bench [TERMS]   (default 10^7)
//
// Writes sieve files of TERMS terms to a temporary directory, then reads and
// prepares each in a child process of its own, so that every peak resident
// size (getrusage ru_maxrss) belongs to one file alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/settings.h"
#include "terms/abc_reader.h"
#include "terms/term_list.h"

namespace {

double now_seconds()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

long peak_kb()
{
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct term {
  uint32_t n;
  int c;
};

// Survivors of a sieve: exponents from 10^6 up with small random gaps, each
// exponent with one or both signs.
std::vector<term> make_terms(uint32_t count, bool shuffled)
{
  std::mt19937 random(12345);
  std::vector<term> terms;
  terms.reserve(count);
  uint32_t n = 1000000;
  while (terms.size() < count) {
    n += 1 + random() % 6;
    int signs = 1 + random() % 3;   // 1: -1, 2: +1, 3: both
    if (signs & 1)
      terms.push_back({n, -1});
    if ((signs & 2) && terms.size() < count)
      terms.push_back({n, +1});
  }
  if (shuffled)
    std::shuffle(terms.begin(), terms.end(), random);
  return terms;
}

// Form 3, as the writer leaves it: "n c" on each line.
void write_signed_file(const std::string &path, const std::vector<term> &terms)
{
  FILE *file = fopen(path.c_str(), "w");
  fprintf(file, "ABC $a*3^$a$b // Sieved to 1000000000 with kelvarin\n");
  for (const term &t : terms)
    fprintf(file, "%u %+d\n", t.n, t.c);
  fclose(file);
}

// Form 2: one exponent a line, one sign, the same kind of gaps.
void write_exponent_file(const std::string &path, uint32_t count)
{
  std::mt19937 random(12345);
  FILE *file = fopen(path.c_str(), "w");
  fprintf(file, "ABC $a*3^$a+1 // Sieved to 1000000000 with kelvarin\n");
  uint32_t n = 1000000;
  for (uint32_t i = 0; i < count; i++)
    fprintf(file, "%u\n", n += 1 + random() % 6);
  fclose(file);
}

long file_bytes(const std::string &path)
{
  FILE *file = fopen(path.c_str(), "r");
  fseek(file, 0, SEEK_END);
  long bytes = ftell(file);
  fclose(file);
  return bytes;
}

void measure(const char *what, const std::string &path, uint32_t dummy)
{
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    set_default_settings();
    cullen = woodall = 1;
    dummy_threshold = dummy;
    long before_kb = peak_kb();
    double t0 = now_seconds();
    read_abc_file(path.c_str());
    double t1 = now_seconds();
    prepare_terms();
    double t2 = now_seconds();
    long after_kb = peak_kb();
    uint64_t entries = uint64_t(list_length[0]) + list_length[1];
    uint32_t terms = term_count[0] + term_count[1];
    printf("%s: %u terms, %" PRIu64 " entries, %.1f MB file\n"
           "  read %.3f s, prepare %.3f s, peak %.1f MB (%.1f MB above the start, %.2f bytes/entry)\n",
           what, terms, entries, file_bytes(path) / 1e6, t1 - t0, t2 - t1, after_kb / 1024.0,
           (after_kb - before_kb) / 1024.0, (after_kb - before_kb) * 1024.0 / double(entries));
    exit(0);
  }
  int status;
  waitpid(child, &status, 0);
}

}   // namespace

int main(int argc, char **argv)
{
  uint32_t count = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 0)) : 10000000;
  char pattern[] = "/tmp/kelvarin-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string signed_path = dir + "/signed.txt", shuffled_path = dir + "/shuffled.txt",
              exponent_path = dir + "/exponents.txt";

  write_signed_file(signed_path, make_terms(count, false));
  write_signed_file(shuffled_path, make_terms(count, true));
  write_exponent_file(exponent_path, count);

  measure("n c lines, ascending", signed_path, 0);
  measure("n c lines, ascending, --dummy 2", signed_path, 2);
  measure("n c lines, shuffled", shuffled_path, 0);
  measure("n lines (one sign), ascending", exponent_path, 0);

  remove(signed_path.c_str());
  remove(shuffled_path.c_str());
  remove(exponent_path.c_str());
  rmdir(dir.c_str());
  return 0;
}
